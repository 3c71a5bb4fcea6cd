// The card player's music path: a MIDI block parsed and played through the synthesizer.
#include "Midi.h"
#include "Synth.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    card::MidiSong song;
    std::string error;
    if (!card::ParseMidi({data, size}, &song, &error)) return 0;
    for (size_t i = 1; i < song.events.size(); ++i)
        if (!(song.events[i].time >= song.events[i - 1].time)) __builtin_trap();  // time order
    card::Sequencer seq(song, 22050, true);
    std::vector<float> buf(2 * 2048);
    for (int block = 0; block < 6; ++block) {
        seq.render(buf.data(), 2048);
        for (float x : buf)
            if (!std::isfinite(x) || std::fabs(x) > 1.0f) __builtin_trap();
    }
    return 0;
}
