#pragma once
// Which files the music step lists: audio types by extension, and the entries of a folder that
// are plain files.

#include <QFileInfo>
#include <QList>
#include <QString>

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

}  // namespace velmora
