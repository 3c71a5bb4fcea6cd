#pragma once
// One way to replace a file of ours or the user's: the new content goes to a fresh file beside
// the target and is renamed over it only once it is whole. The target is then either the old
// file or the whole new one, whatever fails (a full disk, a kill), and a symbolic link standing
// at the target's name is itself replaced, never written through.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace velmora {

class ReplacementFile {
public:
    // The temporary file is folder-of-target + "/" + prefix + six random characters + suffix,
    // created owner-only. Hidden prefixes keep half-written files out of the user's sight.
    ReplacementFile(const QString& target, const QString& prefix, const QString& suffix = {});
    ~ReplacementFile();  // removes the temporary file unless it was committed
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Every byte or false; a short write (a full disk) is a failure, never a success.
    bool write(const char* data, qsizetype size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // Gives the file mode, forces it to disk when asked, closes it (a failed close is a failed
    // write on some file systems) and renames it over the target.
    bool commit(mode_t mode, bool syncToDisk);
    // Why the last step failed, as the system says it.
    QString errorString() const { return error_; }

private:
    bool fail();

    QByteArray target_;
    QByteArray temp_;
    int fd_ = -1;
    bool created_ = false;
    bool committed_ = false;
    QString error_;
};

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask();

}  // namespace velmora
