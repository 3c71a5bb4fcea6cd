#include "FileRead.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

FileReadResult ReadWholeFile(const QString& path, qint64 cap) {
    FileReadResult result;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) return result;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return result;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        result.status = ReadStatus::ReadError;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        result.status = ReadStatus::NotRegular;
        return result;
    }
    if (st.st_size > cap) {
        ::close(fd);
        result.status = ReadStatus::TooLarge;
        return result;
    }
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qint64 have = 0;
    for (;;) {
        if (have == bytes.size()) {
            // The file may have grown since fstat: look for more, but never past the cap.
            if (have >= cap + 1) break;
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(cap + 1, std::max<qint64>(have * 2, have + 65536))));
        }
        const ssize_t n = ::read(fd, bytes.data() + have, static_cast<size_t>(bytes.size() - have));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            result.status = ReadStatus::ReadError;
            return result;
        }
        if (n == 0) break;
        have += n;
    }
    ::close(fd);
    if (have > cap) {
        result.status = ReadStatus::TooLarge;
        return result;
    }
    bytes.resize(static_cast<qsizetype>(have));
    result.bytes = std::move(bytes);
    result.status = ReadStatus::Ok;
    return result;
}

bool IsRegularFile(const QString& path) {
    struct stat st {};
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace velmora
