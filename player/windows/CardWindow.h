#pragma once
// The card's window on Windows, and the short message for a card that cannot be shown or a
// player started on its own.

#include "CardSource.h"

#include <string>

namespace card {

// Shows and plays the card until the recipient closes it. Returns the process exit status.
int RunCardWindow(const LoadedCard& card, const std::string& title);

// Windows' own message box, with a heading and a line of detail (also written to standard
// error when the caller gave one).
void ShowMessageWindow(const std::string& title, const std::string& heading, const std::string& detail, bool error);

}  // namespace card
