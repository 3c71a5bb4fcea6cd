#pragma once
// The player's test mode: load, decode and validate every block of a card without a display
// or a sound server, print one line per block, and exit with a status that says what failed.

#include "CardSource.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace card {

enum CheckStatus {
    CheckOk = 0,
    CheckNotACard = 1,     // no card trailer: a plain player, or another file
    CheckMalformed = 2,    // sizes, offsets or flags that do not add up
    CheckBadBlock = 3,     // a picture, the text or the music does not decode
    CheckNoVoice = 4,      // everything plays except the voice greeting (damaged voice or module)
};

struct CheckSettings {
    bool runModule = true;  // run the voice module (the fuzz targets do not start processes)
    std::array<uint8_t, 32> moduleDigest{};
    bool voiceNeedsModule = true;  // false where the system's own decoder plays the voice
    double musicSeconds = 20;  // how much of the tune to play through the synthesizer
};

// Checks an already loaded card; report gets the per-block lines (may be null).
int CheckCard(const LoadedCard& card, const CheckSettings& settings, FILE* report);

// Reads bytes as a card and checks it: the whole test mode in one call.
int CheckCardBytes(std::vector<unsigned char> bytes, const CheckSettings& settings, FILE* report);

}  // namespace card
