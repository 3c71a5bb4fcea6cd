#pragma once
// Standard MIDI Files for the card's music: parsed into one time-ordered list of channel
// messages with their times in seconds, the tempo map already applied. Bounded in every
// direction: a hostile file gives an error or a short tune, never a hang.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace card {

struct MidiEvent {
    double time = 0;  // seconds from the start
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

struct MidiSong {
    int format = 0;
    int tracks = 0;
    std::vector<MidiEvent> events;
    double length = 0;  // time of the last event, End of Track included
    int noteCount = 0;
};

constexpr size_t MaxMidiBytes = 8 * 1024 * 1024;  // real tunes are well below 1 MB
constexpr size_t MaxMidiEvents = 4'000'000;
constexpr double MaxMidiSeconds = 3600;           // events later than an hour are dropped

bool ParseMidi(std::span<const unsigned char> data, MidiSong* song, std::string* error);

}  // namespace card
