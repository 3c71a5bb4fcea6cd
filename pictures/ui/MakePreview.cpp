#include "MakePreview.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace velmora {

std::shared_ptr<TMakePreviewThread> TMakePreviewThread::Start(std::shared_ptr<PostBox> box, const Request& request,
                                                              quint64 id) {
    std::shared_ptr<TMakePreviewThread> worker(new TMakePreviewThread(std::move(box), request, id));
    try {
        std::thread([worker] { worker->Run(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the picture cannot be shown, as if it could not be decoded.
        worker->Post(std::make_unique<PreviewNotice>(PreviewNotice::Ended, id));
    }
    return worker;
}

void TMakePreviewThread::Run() {
    if (terminated_.load()) {
        auto ended = std::make_unique<PreviewNotice>(PreviewNotice::Ended, id_);
        ended->stopped = true;
        Post(std::move(ended));
        return;
    }
    auto buffer = std::make_shared<PictureBitmap>();
    auto gif = std::make_shared<GifAnimation>();
    const Request& q = request_;

    int lastPercent = -1000;
    auto progress = [&](int percent) {
        if (percent == lastPercent) return;
        lastPercent = percent;
        auto notice = std::make_unique<PreviewNotice>(PreviewNotice::Progress, id_);
        notice->percent = percent;
        Post(std::move(notice));
    };
    const ScaleProgress scale = [&](int percent) {
        progress(percent);
        return !terminated_.load();
    };
    const DecoderProgress loading = [&](int percent, RowSpan) {
        progress(percent);
        return !terminated_.load();
    };
    // Rows reach the buffer as the file is decoded. The worker alone writes the buffer, so it
    // copies the finished rows a full-size view can show and posts the copy.
    const DecoderProgress streaming = [&](int percent, RowSpan rows) {
        auto notice = std::make_unique<PreviewNotice>(PreviewNotice::Progress, id_);
        notice->percent = percent;
        notice->bufferWidth = buffer->width;
        notice->bufferHeight = buffer->height;
        if (q.fullSize && !buffer->empty()) {
            const int32_t top = std::max(rows.top, 0);
            const int32_t bottom = std::min({rows.bottom, buffer->height, q.boxHeight});
            const int32_t width = std::min(buffer->width, q.boxWidth);
            if (bottom > top && width > 0) {
                QImage band(width, bottom - top, QImage::Format_BGR888);
                if (!band.isNull()) {
                    for (int32_t y = top; y < bottom; ++y)
                        std::memcpy(band.scanLine(y - top), buffer->row(y), size_t(width) * 3);
                    notice->band = std::move(band);
                    notice->bandTop = top;
                }
            }
        }
        lastPercent = percent;
        Post(std::move(notice));
        return !terminated_.load();
    };

    const RenderResult r = RenderPreview(q.path, *buffer, gif.get(), q.background, q.boxWidth, q.boxHeight,
                                         q.fullSize, scale, streaming, loading);
    auto ended = std::make_unique<PreviewNotice>(PreviewNotice::Ended, id_);
    ended->pictureWidth = r.width;
    ended->pictureHeight = r.height;
    if (terminated_.load()) {
        // Part of a picture is never handed over.
        ended->stopped = true;
    } else if (r.ok && !buffer->empty()) {
        ended->ok = true;
        ended->buffer = std::move(buffer);
        if (gif->frames.size() >= 2) ended->gif = std::move(gif);
    }
    Post(std::move(ended));
}

}  // namespace velmora
