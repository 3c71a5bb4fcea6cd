// velmora-bench-pictures: picture work as the program does it, for timing from outside.
//   thumbs FILE...         thumbnails (140 x 92) of every file in one process, as the thumbnail
//                          worker makes them; prints how many succeeded
//   preview FILE WxH       the viewer's fitted preview (streaming where the type allows)
//   encode PICTURE OUT.jpg decodes a picture and writes it as JPEG quality 90

#include "pictures/Render.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

using namespace velmora;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("thumbs")) {
        int done = 0;
        for (const QString& file : args.mid(1)) {
            PictureBitmap thumb;
            if (RenderThumbnail(file, thumb, 140, 92).ok) ++done;
        }
        std::printf("%d of %d\n", done, int(args.size() - 1));
        return done == args.size() - 1 ? 0 : 1;
    }
    if (args.size() == 3 && args[0] == QLatin1String("preview")) {
        const QStringList box = args[2].split(QLatin1Char('x'));
        if (box.size() != 2) return 2;
        PictureBitmap view;
        const RenderResult r = RenderPreview(args[1], view, nullptr, White, box[0].toInt(), box[1].toInt(), false);
        std::printf("%d %d -> %d %d\n", r.width, r.height, view.width, view.height);
        return r.ok ? 0 : 1;
    }
    if (args.size() == 3 && args[0] == QLatin1String("encode")) {
        PictureBitmap picture;
        PictureInfo info;
        if (!DecodePicture(args[1], PictureTypeOf(args[1]), {}, picture, info)) return 1;
        return EncodeJpeg(picture, args[2], 90) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: velmora-bench-pictures thumbs FILE... | preview FILE WxH | encode PICTURE OUT.jpg\n");
    return 2;
}
