// velmora-tool thumbnail FILE OUT.ppm: the browser cell's picture (box 140 x 92); prints the
// picture's stored size and colour depth.

#include "Command.h"
#include "PictureOutput.h"
#include "pictures/Render.h"

#include <cstdio>

namespace velmora::tool {
namespace {

int thumbnail(const QStringList& args) {
    ParsedArgs a;
    if (!ParseArgs(args, {}, {}, a) || a.positional.size() != 2) return ExitUsage;
    const QString file = a.positional[0];
    if (!IsPictureFile(file)) return Fail(file + QStringLiteral(": not a picture file name"));
    PictureBitmap bitmap;
    const RenderResult r = RenderThumbnail(file, bitmap, 140, 92);
    if (!r.ok) return Fail(file + QStringLiteral(": cannot decode"));
    QString error;
    if (!WritePpm(bitmap, a.positional[1], &error)) return Fail(error);
    std::printf("%d %d %d\n", r.width, r.height, int(r.bitsPerPixel));
    return ExitOk;
}

}  // namespace

VELMORA_TOOL_COMMAND(thumbnail, "thumbnail", "FILE OUT.ppm  (box 140x92; prints stored WIDTH HEIGHT DEPTH)", thumbnail);

}  // namespace velmora::tool
