// The card player's test mode over arbitrary bytes: the layout reader, both picture decoders,
// the text, and the MIDI parser and synthesizer. The voice module is not run here.
#include "Check.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    card::CheckSettings settings;
    settings.runModule = false;
    settings.musicSeconds = 0.5;
    card::CheckCardBytes(std::vector<unsigned char>(data, data + size), settings, nullptr);
    return 0;
}
