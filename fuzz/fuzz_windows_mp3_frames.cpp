// The Windows player's look at a voice greeting before Windows' MP3 codec decodes it: where the
// frames begin and what they hold, over arbitrary bytes.
#include "Mp3Frames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    card::Mp3Format f;
    if (card::FindMp3Format({data, size}, &f)) {
        // What the codec is told must be a real Layer III stream inside the data.
        if (f.start + 4 > size || f.channels < 1 || f.channels > 2 || f.rate < 8000 || f.rate > 48000 ||
            f.bitrate < 8000 || f.bitrate > 320000 || f.frameBytes < 4 || (f.samplesPerFrame != 1152 && f.samplesPerFrame != 576))
            std::abort();
    }
    return 0;
}
