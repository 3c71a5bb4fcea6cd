#include "PreviewSocket.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora {

namespace {

bool isPrivateFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool fillAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

// The bound socket's identity, so that a card leaving does not remove a newer card's socket.
struct BoundSocket {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};
BoundSocket g_bound;

}  // namespace

std::string CardSocketDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        std::string dir(runtime);
        if (!dir.empty() && dir[0] == '/' && isPrivateFolder(dir)) return dir;
    }
    const std::string dir = "/tmp/velmora-cards-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return isPrivateFolder(dir) ? dir : std::string();
}

std::string CardSocketPath(const std::string& title) {
    const std::string dir = CardSocketDirectory();
    if (dir.empty()) return {};
    // FNV-1a over the title's bytes: any title, even a long or odd one, gives a short name.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : title) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[48];
    std::snprintf(name, sizeof name, "/velmora-card-%016llx.sock", static_cast<unsigned long long>(h));
    return dir + name;
}

bool RequestCardClose(const std::string& title) {
    sockaddr_un addr;
    if (!fillAddress(CardSocketPath(title), &addr)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool sent = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        static const char request[] = "close\n";
        sent = send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1);
    }
    close(fd);
    return sent;
}

int ListenCardSocket(const std::string& title) {
    const std::string path = CardSocketPath(title);
    sockaddr_un addr;
    if (!fillAddress(path, &addr)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // A socket file left by a card that ended, or served by an older card of the same title:
    // either way the newest card answers to the title from now on.
    struct stat old {};
    if (lstat(path.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) unlink(path.c_str());
    const mode_t mask = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    umask(mask);
    if (!bound || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        g_bound.fd = fd;
        g_bound.dev = st.st_dev;
        g_bound.ino = st.st_ino;
    }
    return fd;
}

bool AcceptCloseRequest(int listenFd) {
    const int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    bool closeAsked = false;
    ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid()) {
        // The maker writes its request right after connecting; give it a moment, no more.
        pollfd p{c, POLLIN, 0};
        char buf[16] = {};
        if (poll(&p, 1, 200) == 1) {
            const ssize_t n = recv(c, buf, sizeof buf - 1, MSG_DONTWAIT);
            closeAsked = n >= 5 && std::memcmp(buf, "close", 5) == 0;
        }
    }
    close(c);
    return closeAsked;
}

void CloseCardSocket(int listenFd, const std::string& title) {
    if (listenFd < 0) return;
    const std::string path = CardSocketPath(title);
    struct stat st {};
    if (listenFd == g_bound.fd && lstat(path.c_str(), &st) == 0 && st.st_dev == g_bound.dev && st.st_ino == g_bound.ino)
        unlink(path.c_str());
    close(listenFd);
    if (listenFd == g_bound.fd) g_bound.fd = -1;
}

}  // namespace velmora
