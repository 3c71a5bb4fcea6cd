#pragma once
// One way to read a whole file of ours or the user's: only regular files, never more than a cap,
// and never blocking on a pipe, device or socket that carries a file's name.

#include <QByteArray>
#include <QString>

namespace velmora {

enum class ReadStatus {
    Ok,
    Missing,      // no such file, or it cannot be opened
    NotRegular,   // a pipe, device, socket or folder: refused without reading
    TooLarge,     // bigger than the cap: refused, nothing returned
    ReadError,
};

struct FileReadResult {
    ReadStatus status = ReadStatus::Missing;
    QByteArray bytes;
    bool ok() const { return status == ReadStatus::Ok; }
};

// Reads the whole file when it is a regular file of at most cap bytes. A file that grows past
// the cap while it is read is refused too; one that shrinks gives what was there.
FileReadResult ReadWholeFile(const QString& path, qint64 cap);

// Reads what a descriptor handed to us gives until its end, at most cap bytes (a helper's
// standard input, say). Blocks like read() does; the descriptor stays open.
FileReadResult ReadWholeDescriptor(int fd, qint64 cap);

// True when path names a regular file (links followed), checked without opening it.
bool IsRegularFile(const QString& path);

// A sentence for a message that says why a file was not read; empty for Ok.
QString ReadStatusText(ReadStatus status);

}  // namespace velmora
