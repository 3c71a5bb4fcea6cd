#pragma once
// The card's link line. Only web and mail addresses are opened, through the desktop's opener
// with an argument vector: the card's text never reaches a shell.

#include <string>

namespace card {

// Whether the link may be opened: http, https or mailto, with no spaces or control characters.
bool IsOpenableLink(const std::string& link);

// Opens the link in the background with xdg-open. Returns the opener's process id for the
// caller to reap, or -1 when the link is not openable or the opener cannot start.
int OpenLink(const std::string& link);

}  // namespace card
