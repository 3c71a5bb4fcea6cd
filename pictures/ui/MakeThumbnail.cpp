#include "MakeThumbnail.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace velmora {

int NaturalCompare(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Runs of digits compare by value: leading zeros dropped, then length, then digits.
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            qsizetype si = i, sj = j;
            while (si + 1 < ei && a[si].digitValue() == 0) ++si;
            while (sj + 1 < ej && b[sj].digitValue() == 0) ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj)
                if (a[si].digitValue() != b[sj].digitValue()) return a[si].digitValue() < b[sj].digitValue() ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

std::vector<ThumbnailEntry> ListPictureFiles(const QString& folder, qint64* totalSize, const std::atomic<bool>* stop) {
    std::vector<ThumbnailEntry> entries;
    qint64 total = 0;
    if (totalSize) *totalSize = 0;
    // No folder lists nothing, rather than whatever the process's working folder holds.
    if (folder.isEmpty()) return entries;
    const QByteArray path = QFile::encodeName(folder);
    // opendir opens with O_DIRECTORY, so a pipe named like the folder never blocks it.
    DIR* dir = opendir(path.constData());
    if (!dir) return entries;
    const int fd = dirfd(dir);
    size_t seen = 0;
    while (const dirent* e = readdir(dir)) {
        if ((++seen & 1023) == 0 && stop && stop->load()) break;
        switch (e->d_type) {
        case DT_REG:
        case DT_UNKNOWN:
            break;
        default:
            continue;  // folders, links, pipes, sockets, devices
        }
        const QString name = QFile::decodeName(e->d_name);
        if (!IsPictureFile(name)) continue;
        // The entry itself, never what a link points to; nothing is opened.
        struct stat st {};
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        entries.push_back({name, qint64(st.st_size)});
        total += qint64(st.st_size);
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const ThumbnailEntry& a, const ThumbnailEntry& b) {
        const int c = NaturalCompare(a.FileName, b.FileName);
        return c != 0 ? c < 0 : a.FileName < b.FileName;
    });
    if (totalSize) *totalSize = total;
    return entries;
}

QImage ToImage(const PictureBitmap& bitmap) {
    if (bitmap.empty()) return {};
    QImage image(bitmap.width, bitmap.height, QImage::Format_BGR888);
    if (image.isNull()) return {};
    for (int32_t y = 0; y < bitmap.height; ++y) std::memcpy(image.scanLine(y), bitmap.row(y), bitmap.stride());
    return image;
}

TMakeThumbnailThread::TMakeThumbnailThread(std::shared_ptr<PostBox> box, const QString& folder, quint64 id,
                                           ThumbnailRenderer renderer)
    : box_(std::move(box)), folder_(folder), id_(id), render_(std::move(renderer)) {
    if (!render_) {
        render_ = [](const QString& path, PictureBitmap& destination, const ScaleProgress& scale,
                     const DecoderProgress& decoder) {
            return RenderThumbnail(path, destination, ThumbBoxWidth, ThumbBoxHeight, scale, decoder);
        };
    }
}

std::shared_ptr<TMakeThumbnailThread> TMakeThumbnailThread::Start(std::shared_ptr<PostBox> box, const QString& folder,
                                                                  quint64 id, ThumbnailRenderer renderer) {
    std::shared_ptr<TMakeThumbnailThread> worker(
        new TMakeThumbnailThread(std::move(box), folder, id, std::move(renderer)));
    try {
        std::thread([worker] { worker->Run(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: report an empty folder that has ended, so the browser goes on.
        worker->Post(std::make_unique<ThumbnailNotice>(ThumbnailNotice::Scanned, id));
        worker->Post(std::make_unique<ThumbnailNotice>(ThumbnailNotice::Ended, id));
    }
    return worker;
}

void TMakeThumbnailThread::SetVisibleRange(int32_t first, int32_t last) {
    firstVisible_.store(std::max(first, 0));
    lastVisible_.store(last);
}

void TMakeThumbnailThread::Terminate() { terminated_.store(true); }

void TMakeThumbnailThread::SetIdlePriority(bool idle) { idle_.store(idle); }

bool TMakeThumbnailThread::Continue() const {
    if (idle_.load(std::memory_order_relaxed) && !terminated_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !terminated_.load();
}

void TMakeThumbnailThread::Run() {
    auto scanned = std::make_unique<ThumbnailNotice>(ThumbnailNotice::Scanned, id_);
    scanned->entries = ListPictureFiles(folder_, &scanned->totalSize, &terminated_);
    std::vector<QString> paths;
    paths.reserve(scanned->entries.size());
    for (const ThumbnailEntry& e : scanned->entries) paths.push_back(folder_ + e.FileName);
    const int32_t n = int32_t(paths.size());
    Post(std::move(scanned));

    const ScaleProgress scale = [this](int) { return Continue(); };
    const DecoderProgress decoder = [this](int, RowSpan) { return Continue(); };
    std::vector<char> done(size_t(n), 0);
    // The visible cells first, then onwards from the first item not yet passed in order (d).
    int32_t j = firstVisible_.load();
    int32_t seenFirst = 0;
    int32_t d = -1;
    int64_t attempts = 0;
    while (n > 0 && d != n - 1) {
        const int32_t first = firstVisible_.load();
        if (first != seenFirst) {
            j = first;
            seenFirst = first;
        }
        if (j >= 0 && j < n && !done[size_t(j)]) {
            ++attempts;
            if (terminated_.load()) break;
            PictureBitmap bitmap;
            const RenderResult r = render_(paths[size_t(j)], bitmap, scale, decoder);
            // A render cut short holds part of a picture: it is never handed over.
            if (terminated_.load()) break;
            if (r.ok) {
                QImage image = ToImage(bitmap);
                if (!image.isNull()) {
                    done[size_t(j)] = 1;
                    auto made = std::make_unique<ThumbnailNotice>(ThumbnailNotice::Made, id_);
                    made->index = j;
                    made->thumbnail = std::move(image);
                    made->pictureWidth = r.width;
                    made->pictureHeight = r.height;
                    made->bitsPerPixel = r.bitsPerPixel;
                    made->percent = int(attempts * 100 / n);
                    Post(std::move(made));
                }
            }
        }
        if (terminated_.load()) break;
        if (j == d + 1) d = j;
        ++j;
        if (j > lastVisible_.load() || j > n - 1) j = d + 1;
    }
    Post(std::make_unique<ThumbnailNotice>(ThumbnailNotice::Ended, id_));
}

}  // namespace velmora
