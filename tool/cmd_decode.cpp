// velmora-tool decode FILE OUT.ppm [--denominator 1|2|4|8]: the decoded picture (reduced for a
// JPEG denominator) as PPM; prints the picture's stored size and colour depth.

#include "Command.h"
#include "PictureOutput.h"
#include "pictures/Picture.h"

#include <cstdio>

namespace velmora::tool {
namespace {

int decode(const QStringList& args) {
    ParsedArgs a;
    if (!ParseArgs(args, {QStringLiteral("--denominator")}, {}, a) || a.positional.size() != 2) return ExitUsage;
    int denominator = 1;
    if (a.options.contains(QStringLiteral("--denominator"))) {
        bool ok = false;
        denominator = a.options.value(QStringLiteral("--denominator")).toInt(&ok);
        if (!ok || (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)) return ExitUsage;
    }
    const QString file = a.positional[0];
    const QString type = PictureTypeOf(file);
    if (type.isEmpty()) return Fail(file + QStringLiteral(": not a picture file name"));
    DecodeOptions options;
    options.denominator = denominator;
    PictureBitmap bitmap;
    PictureInfo info;
    if (!DecodePicture(file, type, options, bitmap, info)) return Fail(file + QStringLiteral(": cannot decode"));
    QString error;
    if (!WritePpm(bitmap, a.positional[1], &error)) return Fail(error);
    std::printf("%d %d %d\n", info.width, info.height, int(BitsPerPixelOf(info)));
    return ExitOk;
}

}  // namespace

VELMORA_TOOL_COMMAND(decode, "decode", "FILE OUT.ppm [--denominator 1|2|4|8]  (prints stored WIDTH HEIGHT DEPTH)",
                     decode);

}  // namespace velmora::tool
