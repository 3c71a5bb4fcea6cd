#include "MusicList.h"

#include <QDirIterator>
#include <QElapsedTimer>

namespace velmora {

QString GetAudioType(const QString& path) {
    // The extension is what follows the last dot of the file name, not of a folder name.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    const QString ext = name.mid(dot + 1).toUpper();
    for (const char* type : {"WAV", "MP3", "WMA", "OGG", "MID"})
        if (ext == QLatin1String(type)) return ext;
    return {};
}

bool IsListableFile(const QFileInfo& info) {
    // Links stand in for reparse points and are passed over like them; anything but a regular
    // file (a pipe above all) could block or mislead a reader.
    return info.isFile() && !info.isSymLink();
}

QList<MusicEntry> ListMusicFolder(const QString& folder) {
    QList<MusicEntry> rows;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        if (IsListableFile(info) && GetAudioType(info.fileName()) == QLatin1String("MID"))
            rows.append({info.fileName(), info.size()});
    }
    return rows;
}

}  // namespace velmora

namespace velmora {

MusicListJob::MusicListJob(const QString& folder, quint64 generation) : folder_(folder), generation_(generation) {
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void MusicListJob::run() {
    QList<MusicEntry> batch;
    QElapsedTimer sinceReport;
    sinceReport.start();
    QDirIterator it(folder_, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext() && !stop_) {
        const QFileInfo info = it.nextFileInfo();
        if (IsListableFile(info) && GetAudioType(info.fileName()) == QLatin1String("MID"))
            batch.append({info.fileName(), info.size()});
        // Rows appear while a large folder is still being read.
        if (batch.size() >= 256 || (!batch.isEmpty() && sinceReport.elapsed() >= 50)) {
            emit Found(generation_, batch);
            batch.clear();
            sinceReport.restart();
        }
    }
    if (!batch.isEmpty() && !stop_) emit Found(generation_, batch);
    emit Listed(generation_);
}

}  // namespace velmora
