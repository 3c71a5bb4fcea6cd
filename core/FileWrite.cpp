#include "FileWrite.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

mode_t CurrentUmask() {
    // umask() would have to set it to read it, which races with other threads creating files.
    static const mode_t mask = [] {
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[128];
            unsigned value = 0;
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    std::fclose(f);
                    return mode_t(value);
                }
            std::fclose(f);
        }
        return mode_t(022);
    }();
    return mask;
}

ReplacementFile::ReplacementFile(const QString& target, const QString& prefix, const QString& suffix)
    : target_(QFile::encodeName(target)) {
    const QByteArray encodedSuffix = QFile::encodeName(suffix);
    temp_ = QFile::encodeName(QFileInfo(target).absolutePath() + QLatin1Char('/') + prefix) + "XXXXXX" + encodedSuffix;
    fd_ = mkostemps(temp_.data(), int(encodedSuffix.size()), O_CLOEXEC);
    created_ = fd_ >= 0;
    if (!created_) error_ = QString::fromLocal8Bit(std::strerror(errno));
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !committed_) ::unlink(temp_.constData());
}

bool ReplacementFile::fail() {
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool ReplacementFile::write(const char* data, qsizetype size) {
    if (fd_ < 0) return false;
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail();
        if (n == 0) {
            errno = ENOSPC;
            return fail();
        }
        data += n;
        size -= n;
    }
    return true;
}

bool ReplacementFile::commit(mode_t mode, bool syncToDisk) {
    if (fd_ < 0) return false;
    if (::fchmod(fd_, mode) != 0) return fail();
    if (syncToDisk && ::fsync(fd_) != 0) return fail();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail();
    if (::rename(temp_.constData(), target_.constData()) != 0) return fail();
    committed_ = true;
    return true;
}

}  // namespace velmora
