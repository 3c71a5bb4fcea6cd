#pragma once
// The background worker behind one picture viewer: renders one picture, fitted or at full
// size, into a buffer of its own. Progress travels in posted notices (with the rows a full-size
// view can already show), and the finished buffer is handed over whole when the worker ends.

#include "core/Definition.h"
#include "pictures/Render.h"
#include "core/PostBox.h"

#include <QEvent>
#include <QImage>
#include <QString>
#include <atomic>
#include <memory>

namespace velmora {

// WM_PREVIEW_PROGRESS and the worker's end, in the order posted: Progress any number of
// times, then Ended as the worker's very last act.
class PreviewNotice : public QEvent {
public:
    static constexpr QEvent::Type Kind = QEvent::Type(QEvent::User + WM_PREVIEW_PROGRESS);
    enum What { Progress, Ended };

    PreviewNotice(What what, quint64 worker) : QEvent(Kind), what(what), worker(worker) {}

    What what;
    quint64 worker;
    // Progress: percent done (negative while a bottom-up file fills from the bottom). In
    // full-size mode, the rows just finished that a view at the picture's top-left corner
    // shows, as a copy starting at buffer row bandTop; null otherwise.
    int percent = 0;
    QImage band;
    int bandTop = 0;
    int32_t bufferWidth = 0;
    int32_t bufferHeight = 0;
    // Ended: stopped when the worker was told to end before it finished (the buffer is then
    // dropped); ok with the finished buffer, and every frame of an animated GIF.
    bool ok = false;
    bool stopped = false;
    std::shared_ptr<PictureBitmap> buffer;
    std::shared_ptr<GifAnimation> gif;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
};

class TMakePreviewThread {
public:
    struct Request {
        QString path;
        int32_t boxWidth = 1;
        int32_t boxHeight = 1;
        bool fullSize = false;
        uint32_t background = White;  // 0x00BBGGRR
    };

    // Starts the worker at once on a thread of its own, which holds it until it ends.
    static std::shared_ptr<TMakePreviewThread> Start(std::shared_ptr<PostBox> box, const Request& request, quint64 id);

    // A request: the render stops at the decoder's or the scaler's next progress call.
    void Terminate() { terminated_.store(true); }
    bool TerminateRequested() const { return terminated_.load(); }
    quint64 Id() const { return id_; }

private:
    TMakePreviewThread(std::shared_ptr<PostBox> box, const Request& request, quint64 id)
        : box_(std::move(box)), request_(request), id_(id) {}
    void Run();
    void Post(std::unique_ptr<PreviewNotice> notice) const { box_->Post(std::move(notice)); }

    std::shared_ptr<PostBox> box_;
    Request request_;
    quint64 id_;
    std::atomic<bool> terminated_{false};
};

}  // namespace velmora
