#pragma once
// Which files the music step lists: audio types by extension, and the entries of a folder that
// are plain files.

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QThread>
#include <atomic>

namespace velmora {

// "WAV", "MP3", "WMA", "OGG" or "MID" for those extensions in any letter case; otherwise "".
QString GetAudioType(const QString& path);

// A plain file that may be listed: not a folder, link, device, pipe or socket.
bool IsListableFile(const QFileInfo& info);

struct MusicEntry {
    QString name;
    qint64 size = 0;
};

// The MIDI files of a folder in the order the file system gives them.
QList<MusicEntry> ListMusicFolder(const QString& folder);

// Lists a folder's MIDI files, in the order the file system gives them, on a thread of its own,
// and reports them in small batches as it goes; a slow or huge folder never holds up the
// caller. Stop() asks it to end early. It deletes itself once it has ended and its reports
// have been sent.
class MusicListJob : public QThread {
    Q_OBJECT
public:
    MusicListJob(const QString& folder, quint64 generation);
    void Stop() { stop_ = true; }

signals:
    void Found(quint64 generation, const QList<velmora::MusicEntry>& batch);
    void Listed(quint64 generation);

protected:
    void run() override;

private:
    const QString folder_;
    const quint64 generation_;
    std::atomic<bool> stop_{false};
};

}  // namespace velmora
