// velmora-tool preview FILE OUT.ppm --box WxH [--full] [--background RRGGBB]: the viewer's
// picture, fitted into the box or at full size; prints the picture's stored size.

#include "Command.h"
#include "PictureOutput.h"
#include "pictures/Render.h"

#include <QRegularExpression>
#include <cstdio>

namespace velmora::tool {
namespace {

int preview(const QStringList& args) {
    ParsedArgs a;
    if (!ParseArgs(args, {QStringLiteral("--box"), QStringLiteral("--background")}, {QStringLiteral("--full")}, a) ||
        a.positional.size() != 2 || !a.options.contains(QStringLiteral("--box")))
        return ExitUsage;
    static const QRegularExpression boxForm(QStringLiteral("^([1-9][0-9]{0,5})x([1-9][0-9]{0,5})$"));
    const auto box = boxForm.match(a.options.value(QStringLiteral("--box")));
    if (!box.hasMatch()) return ExitUsage;
    uint32_t background = White;
    if (a.options.contains(QStringLiteral("--background"))) {
        static const QRegularExpression colourForm(QStringLiteral("^[0-9A-Fa-f]{6}$"));
        const QString c = a.options.value(QStringLiteral("--background"));
        if (!colourForm.match(c).hasMatch()) return ExitUsage;
        const uint32_t rgb = c.toUInt(nullptr, 16);
        background = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | rgb >> 16;  // RRGGBB to 0x00BBGGRR
    }
    const QString file = a.positional[0];
    if (!IsPictureFile(file)) return Fail(file + QStringLiteral(": not a picture file name"));
    PictureBitmap bitmap;
    const RenderResult r = RenderPreview(file, bitmap, nullptr, background, box.captured(1).toInt(),
                                         box.captured(2).toInt(), a.options.contains(QStringLiteral("--full")));
    if (!r.ok) return Fail(file + QStringLiteral(": cannot decode"));
    QString error;
    if (!WritePpm(bitmap, a.positional[1], &error)) return Fail(error);
    std::printf("%d %d\n", r.width, r.height);
    return ExitOk;
}

}  // namespace

VELMORA_TOOL_COMMAND(preview, "preview",
                     "FILE OUT.ppm --box WxH [--full] [--background RRGGBB]  (prints stored WIDTH HEIGHT)", preview);

}  // namespace velmora::tool
