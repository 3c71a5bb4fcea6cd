#pragma once
// A running card serves a per-user local socket named after its window title, so that the
// maker can ask the preview card ("CardPreview") to close. Plain C++ and POSIX: the card player
// links no Qt and compiles this file as it is.
//
// The socket lives in $XDG_RUNTIME_DIR, or else in a folder of our own under /tmp that only this
// user can enter; a connecting peer must be the same user. The request is the line "close\n".

#include <string>

namespace velmora {

// The private folder for card sockets, created when missing; empty when no safe one exists.
std::string CardSocketDirectory();

// The socket's path for a window title: fixed length whatever the title holds.
std::string CardSocketPath(const std::string& title);

// Asks a running card with this title to close. Never waits: true when a card was listening
// and took the request, false when none runs.
bool RequestCardClose(const std::string& title);

// Player side. Binds the socket for the title, taking the name over from a card of the same
// title that still runs (the newest card answers). Returns a non-blocking listening descriptor,
// or -1 when no socket can be served (the card then simply cannot be closed remotely).
int ListenCardSocket(const std::string& title);

// Accepts one waiting connection and reads its request. True when a peer of this user asked
// to close. Waits at most 200 ms for the request line, which the maker sends with its connect.
bool AcceptCloseRequest(int listenFd);

// Closes the descriptor and removes the socket file, unless another card has taken the name.
void CloseCardSocket(int listenFd, const std::string& title);

}  // namespace velmora
