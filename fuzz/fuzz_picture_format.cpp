// One of our own picture readers on arbitrary bytes; FUZZ_DECODER names which one.
#include "pictures/decoders/Decoders.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora;
    static const bool limited = (SetPictureMemoryLimit(size_t(64) << 20), true);
    (void)limited;
    PictureBitmap bitmap;
    const DecoderProgress none;
    FullBitmapReceiver rows(bitmap, none);
    PictureInfo info;
    const bool ok = decoders::FUZZ_DECODER(PictureSource::memory(data, size), {}, rows, info);
    // Success without a stop means every row of the picture arrived.
    if (ok && (bitmap.empty() || rows.rowsDone() != bitmap.height || info.width <= 0 || info.height <= 0))
        __builtin_trap();
    return 0;
}
