// One decoder per target, chosen by FUZZ_PICTURE_TYPE: the whole decode, the thumbnail path and,
// for the streaming types, a reduced preview, all from memory.

#include "pictures/Metafile.h"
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
    bool decoded = false;
    if (type == QLatin1String("WMF")) {
        // libwmf's own drawing can take minutes on one record of a large canvas (a wide pen
        // stamped along a long outline); the program bounds that by the helper's time limit.
        // Small canvases keep the fuzzer on our reading of the file instead of the library's
        // rasterizer.
        static const bool small = (SetPictureMemoryLimit(size_t(1) << 20), true);
        (void)small;
        // The player itself, in this process: a helper program per input would leave the fuzzer
        // mostly waiting for process starts, and one input at a time on one thread is exactly
        // where playing in-process is safe.
        const DecoderProgress none;
        FullBitmapReceiver sink(out, none);
        decoded = PlayMetafile(data, size, sink, info) && !out.empty();
    } else {
        decoded = DecodePicture(source, type, options, out, info);
    }
    if (decoded) {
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
