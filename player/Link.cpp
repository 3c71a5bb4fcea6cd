#include "Link.h"

#include <cctype>
#ifndef _WIN32
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace card {

bool IsOpenableLink(const std::string& link) {
    if (link.empty() || link.size() > 4096) return false;
    for (unsigned char c : link)
        if (c <= 0x20 || c == 0x7F) return false;
    std::string lower;
    for (size_t i = 0; i < link.size() && i < 8; ++i) lower += char(std::tolower(static_cast<unsigned char>(link[i])));
    auto starts = [&](const char* p, size_t n) { return lower.compare(0, n, p) == 0 && link.size() > n; };
    return starts("http://", 7) || starts("https://", 8) || starts("mailto:", 7);
}

#ifndef _WIN32
// The Windows player hands links to the shell (windows/CardWindow.cpp).
int OpenLink(const std::string& link) {
    if (!IsOpenableLink(link)) return -1;
    // A link that looks like an option must not be read as one; the schemes above cannot
    // start with '-', so the address is always the opener's one operand.
    std::string arg = link;
    char prog[] = "xdg-open";
    char* const argv[] = {prog, arg.data(), nullptr};
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The opener outlives nothing of ours: it gets its own process group and default signals.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const int rc = posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? int(pid) : -1;
}

#endif

}  // namespace card
