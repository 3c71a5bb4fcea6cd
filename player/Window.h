#pragma once
// The card's windows on X11 (native, or XWayland): the card itself, and the short message
// window for a card that cannot be shown or a player started on its own.

#include "CardSource.h"

#include <array>
#include <cstdint>
#include <string>

namespace card {

struct WindowSettings {
    std::string title;                     // the card's file name without extension
    std::array<uint8_t, 32> moduleDigest;  // the voice module this player accepts
};

// Shows and plays the card until the recipient closes it or the maker asks it to close.
// Returns the process exit status.
int RunCardWindow(const LoadedCard& card, const WindowSettings& settings);

// A small window with a heading, a line of detail and an OK button. Falls back to standard
// error where no display can be opened. Returns when it is closed.
void ShowMessageWindow(const std::string& title, const std::string& heading, const std::string& detail);

}  // namespace card
