// One decoder per target, chosen by FUZZ_PICTURE_TYPE: the whole decode, the thumbnail path and,
// for the streaming types, a reduced preview, all from memory.

#include "pictures/Render.h"

#include <cstddef>
#include <cstdint>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool limited = (SetPictureMemoryLimit(size_t(64) << 20), true);
    (void)limited;
    const QString type = QStringLiteral(FUZZ_PICTURE_TYPE);
    const PictureSource source = PictureSource::memory(data, size);

    PictureBitmap out;
    PictureInfo info;
    GifAnimation frames;
    DecodeOptions options;
    options.gifHolder = &frames;
    if (DecodePicture(source, type, options, out, info)) {
        if (out.empty() || out.pixels.size() != size_t(out.width) * size_t(out.height) * 3) __builtin_trap();
        PictureBitmap canvas;
        GifComposer composer(frames, White);
        while (composer.Next(canvas)) {}
    }
    // A metafile's thumbnail is its decode resampled; playing it twice would only halve the pace.
    if (type != QLatin1String("WMF")) {
        PictureBitmap thumb;
        RenderThumbnail(source, type, thumb, 140, 92);
    }
    if (TypeStreams(type)) {
        PictureBitmap view;
        RenderPreview(source, type, view, nullptr, White, 37, 23, false);
    }
    return 0;
}
