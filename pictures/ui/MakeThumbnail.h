#pragma once
// The background worker behind one thumbnail browser: lists a folder's picture files, then
// makes their thumbnails, the cells the user can see first. It shares no item list with the
// browser: the listing and each finished thumbnail travel whole in its notices, so painting
// never meets a half-written item.

#include "core/Definition.h"
#include "pictures/Render.h"
#include "core/PostBox.h"

#include <QEvent>
#include <QImage>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// The thumbnail box inside a cell: 140 x 92.
constexpr int ThumbBoxWidth = CellWidth - 2 * CellMargin - 2;
constexpr int ThumbBoxHeight = CellHeight - 2 * CellMargin - InfoLineHeight - 2;

struct ThumbnailEntry {
    QString FileName;  // without the folder
    qint64 FileSize = 0;
};

// Orders names the way people read them: letter case ignored, runs of digits by their value
// ("img2" before "img10"), the same in every locale.
int NaturalCompare(const QString& a, const QString& b);

// The picture files of a folder as the browser lists them: regular files only (hidden ones
// too) whose names are picture names; folders, links, pipes, sockets and devices are passed
// over without being opened. Sorted by name the way people read them ("img2" before "img10").
// An empty folder path or one that cannot be read lists nothing.
std::vector<ThumbnailEntry> ListPictureFiles(const QString& folder, qint64* totalSize = nullptr,
                                             const std::atomic<bool>* stop = nullptr);

// WM_THUMBNAIL: what the worker posts to its browser, in this order: one Scanned, any number
// of Made, and Ended as the worker's very last act.
class ThumbnailNotice : public QEvent {
public:
    static constexpr QEvent::Type Kind = QEvent::Type(QEvent::User + WM_THUMBNAIL);
    enum What { Scanned = 0, Made = 1, Ended = 2 };

    ThumbnailNotice(What what, quint64 worker) : QEvent(Kind), what(what), worker(worker) {}

    What what;
    quint64 worker;  // which worker posted it; notices of a worker already replaced are dropped
    // Scanned: the folder's list and the total of the file sizes.
    std::vector<ThumbnailEntry> entries;
    qint64 totalSize = 0;
    // Made: the finished thumbnail of one item and attempts * 100 / item count.
    int index = -1;
    QImage thumbnail;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    int bitsPerPixel = 0;
    int percent = 0;
};

// Renders one thumbnail into a 140 x 92 box; tests put their own in place of RenderThumbnail.
using ThumbnailRenderer = std::function<RenderResult(const QString& path, PictureBitmap& destination,
                                                     const ScaleProgress& scale, const DecoderProgress& decoder)>;

class TMakeThumbnailThread : public std::enable_shared_from_this<TMakeThumbnailThread> {
public:
    // Starts the worker at once on a thread of its own; the thread holds the worker until it
    // ends, whatever happens to the browser.
    static std::shared_ptr<TMakeThumbnailThread> Start(std::shared_ptr<PostBox> box, const QString& folder,
                                                       quint64 id, ThumbnailRenderer renderer = {});

    // The cells on screen; read before every item, so a scroll is served at the next one.
    void SetVisibleRange(int32_t first, int32_t last);
    // A request: the worker ends at its next check (before each item, after it, and inside a
    // render at the decoder's or the scaler's next progress call).
    void Terminate();
    bool TerminateRequested() const { return terminated_.load(); }
    // While the mouse is held on the browser the worker yields the processor often, so that
    // dragging and scrolling stay smooth; an unprivileged thread could not get its normal
    // priority back once lowered.
    void SetIdlePriority(bool idle);
    quint64 Id() const { return id_; }

private:
    TMakeThumbnailThread(std::shared_ptr<PostBox> box, const QString& folder, quint64 id, ThumbnailRenderer renderer);
    void Run();
    bool Continue() const;
    void Post(std::unique_ptr<ThumbnailNotice> notice) const { box_->Post(std::move(notice)); }

    std::shared_ptr<PostBox> box_;
    QString folder_;
    quint64 id_;
    ThumbnailRenderer render_;
    std::atomic<int32_t> firstVisible_{0};
    std::atomic<int32_t> lastVisible_{0};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> idle_{false};
};

// A copy of a bitmap as an image the browser can draw.
QImage ToImage(const PictureBitmap& bitmap);

}  // namespace velmora
