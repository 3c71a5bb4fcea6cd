#include "FileRead.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// read() that retries on EINTR; -1 on a real error.
ssize_t readSome(int fd, char* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Reads to the end of fd. Starts with a buffer of expected bytes; a file that shrinks meanwhile
// (truncated by someone else) simply ends early with what was there.
FileReadResult readAll(int fd, qint64 expected, qint64 cap) {
    FileReadResult result;
    QByteArray bytes(static_cast<qsizetype>(expected), Qt::Uninitialized);
    qint64 have = 0;
    while (have < bytes.size()) {
        const ssize_t n = readSome(fd, bytes.data() + have, static_cast<size_t>(bytes.size() - have));
        if (n < 0) {
            result.status = ReadStatus::ReadError;
            return result;
        }
        if (n == 0) break;
        have += n;
    }
    if (have == bytes.size()) {
        // It may have grown since fstat: take the rest, but never past the cap. A file that is
        // still being written ends up refused rather than cut at some arbitrary point.
        char chunk[16384];
        for (;;) {
            const ssize_t n = readSome(fd, chunk, sizeof chunk);
            if (n < 0) {
                result.status = ReadStatus::ReadError;
                return result;
            }
            if (n == 0) break;
            if (n > cap - have) {
                result.status = ReadStatus::TooLarge;
                return result;
            }
            bytes.append(chunk, n);
            have += n;
        }
    }
    bytes.truncate(static_cast<qsizetype>(have));
    result.bytes = std::move(bytes);
    result.status = ReadStatus::Ok;
    return result;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

FileReadResult ReadWholeFile(const QString& path, qint64 cap) {
    FileReadResult result;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) return result;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const Fd file{::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) return result;
    struct stat st {};
    if (fstat(file.fd, &st) != 0) {
        result.status = ReadStatus::ReadError;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = ReadStatus::NotRegular;
        return result;
    }
    if (cap < 0 || st.st_size > cap) {
        result.status = ReadStatus::TooLarge;
        return result;
    }

    return readAll(file.fd, st.st_size, cap);
}

FileReadResult ReadWholeDescriptor(int fd, qint64 cap) {
    if (fd < 0 || cap < 0) return {};
    return readAll(fd, 0, cap);
}

bool IsRegularFile(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString ReadStatusText(ReadStatus status) {
    switch (status) {
    case ReadStatus::Ok: return {};
    case ReadStatus::Missing: return QStringLiteral("The file does not exist or cannot be opened.");
    case ReadStatus::NotRegular: return QStringLiteral("It is not a regular file.");
    case ReadStatus::TooLarge: return QStringLiteral("The file is too large.");
    case ReadStatus::ReadError: return QStringLiteral("The file cannot be read.");
    }
    return {};
}

}  // namespace velmora
