#include "Viewer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace velmora {

class ViewerSurface : public QWidget {
public:
    explicit ViewerSurface(TViewer* owner) : QWidget(owner), owner_(owner) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        owner_->Paint(painter, event->rect());
    }
    void mousePressEvent(QMouseEvent* event) override { owner_->MousePress(event); }
    void mouseMoveEvent(QMouseEvent* event) override { owner_->MouseMove(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { owner_->MouseRelease(event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        owner_->MousePress(event);
        if (event->button() == Qt::LeftButton) emit owner_->OnDblClick(owner_->currentFile_);
    }

private:
    TViewer* owner_;
};

namespace {

QImage ImageOf(const PictureBitmap& bitmap) {
    return QImage(bitmap.pixels.data(), bitmap.width, bitmap.height, qsizetype(bitmap.stride()), QImage::Format_BGR888);
}

}  // namespace

QString TViewer::CannotShowText() { return QStringLiteral("This picture cannot be shown."); }

TViewer::TViewer(QWidget* parent) : QWidget(parent) {
    surface_ = new ViewerSurface(this);
    frameTimer_ = new QTimer(this);
    frameTimer_->setSingleShot(true);
    frameTimer_->setTimerType(Qt::PreciseTimer);
    connect(frameTimer_, &QTimer::timeout, this, [this] {
        if (animating_) AnimationStep();
    });
    postBox_ = std::make_shared<PostBox>(this);
}

TViewer::~TViewer() {
    postBox_->Close();
    if (worker_) worker_->Terminate();
}

QWidget* TViewer::Surface() const { return surface_; }

// The surface fills the viewer; the viewer's own size is current even before it is shown.
QSize TViewer::SurfaceSize() const { return size(); }

uint32_t TViewer::Colour() const {
    const QColor c = palette().color(backgroundRole());
    return uint32_t(c.blue()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.red());
}

const PictureBitmap* TViewer::Shown() const {
    if (animating_ && playback_) return &playback_->Shown();
    if (running_) return nullptr;
    return pictureBuffer_.get();
}

QSize TViewer::BufferSize() const {
    if (const PictureBitmap* b = Shown()) return QSize(b->width, b->height);
    if (running_) return renderSize_;
    return QSize(0, 0);
}

// ---- requests ----

void TViewer::ShowPicture(const QString& path) {
    requestedFile_ = path;
    if (path.trimmed().isEmpty()) return;
    if (path != currentFile_) {
        RequestRender();
        return;
    }
    if (!fullSize_) {
        if (running_) {
            // Already on its way (or playing) for this surface.
            if (animating_ || renderBox_ == SurfaceSize()) return;
            TerminateWorker();
            return;
        }
        const QSize surface = SurfaceSize();
        const FittedSize fit = FitSize(pictureWidth_, pictureHeight_, surface.width(), surface.height());
        if (pictureBuffer_ && pictureBuffer_->width == fit.width && pictureBuffer_->height == fit.height) return;
        RequestRender();
        return;
    }
    // The same file at full size: it is shown, or its rendering will report when done.
    if (!running_) emit OnStopped();
}

void TViewer::RequestRender() {
    if (running_)
        TerminateWorker();  // the end handling goes on with RequestedFile
    else
        StartRendering(requestedFile_);
}

void TViewer::StartRendering(const QString& path) {
    drawOffset_ = QPoint(0, 0);
    currentFile_ = path;
    StopAnimation();
    pictureBuffer_.reset();
    screen_ = QImage();
    renderSize_ = QSize(0, 0);
    pictureWidth_ = pictureHeight_ = 0;
    failed_ = false;
    const QSize surface = SurfaceSize();
    renderBox_ = surface;
    TMakePreviewThread::Request request;
    request.path = path;
    request.boxWidth = std::max(surface.width(), 1);
    request.boxHeight = std::max(surface.height(), 1);
    request.fullSize = fullSize_;
    request.background = Colour();
    ++workerId_;
    ++rendersStarted_;
    terminateRequested_ = false;
    running_ = true;
    worker_ = TMakePreviewThread::Start(postBox_, request, workerId_);
    ComputeFullSizeView(true);
    surface_->update();
}

void TViewer::TerminateWorker() {
    if (!running_ || terminateRequested_) return;
    terminateRequested_ = true;
    if (animating_) {
        // The animation runs here; it ends now, and its end is handled like a worker's.
        StopAnimation();
        const quint64 id = workerId_;
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (id == workerId_ && running_) EndHandling(true);
            },
            Qt::QueuedConnection);
        return;
    }
    if (worker_) worker_->Terminate();
}

void TViewer::Stop() {
    closing_ = true;
    if (running_) {
        TerminateWorker();
        return;
    }
    closing_ = false;
    emit OnStopped();
}

void TViewer::SetFit(bool fit) {
    fullSize_ = !fit;
    ComputeFullSizeView(true);
    if (SurfaceSize() != QSize(pictureWidth_, pictureHeight_)) {
        // The picture is rendered anew for the other mode, but only once control returns: a
        // picture asked for right after (as the full-size window does) takes its place before
        // any work is spent on the old one.
        const QString former = currentFile_;
        currentFile_.clear();
        requestedFile_ = former;
        if (running_) {
            TerminateWorker();
        } else if (!former.trimmed().isEmpty()) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!running_ && currentFile_.isEmpty() && !requestedFile_.trimmed().isEmpty())
                        ShowPicture(requestedFile_);
                },
                Qt::QueuedConnection);
        }
    }
    surface_->update();
}

// ---- worker notices ----

bool TViewer::event(QEvent* event) {
    if (event->type() == PreviewNotice::Kind) {
        HandleNotice(static_cast<PreviewNotice*>(event));
        return true;
    }
    return QWidget::event(event);
}

void TViewer::HandleNotice(PreviewNotice* notice) {
    if (notice->worker != workerId_ || !running_ || animating_) return;
    if (notice->what == PreviewNotice::Progress) {
        if (notice->bufferWidth > 0 && notice->bufferHeight > 0)
            renderSize_ = QSize(notice->bufferWidth, notice->bufferHeight);
        if (fullSize_) {
            ComputeFullSizeView(true);
            if (!notice->band.isNull()) {
                const QSize surface = SurfaceSize();
                if (screen_.size() != surface) {
                    screen_ = QImage(surface, QImage::Format_RGB32);
                    screen_.fill(palette().color(backgroundRole()));
                }
                const QPoint at(drawOffset_.x(), notice->bandTop + drawOffset_.y());
                QPainter painter(&screen_);
                painter.drawImage(at, notice->band);
                painter.end();
                surface_->update(QRect(at, notice->band.size()));
            }
        }
        emit OnProgress(notice->percent);
        return;
    }
    worker_.reset();
    if (terminateRequested_ || notice->stopped) {
        EndHandling(true);
        return;
    }
    pictureWidth_ = notice->pictureWidth;
    pictureHeight_ = notice->pictureHeight;
    if (notice->ok) {
        pictureBuffer_ = std::move(notice->buffer);
        if (notice->gif) {
            StartAnimation(std::move(notice->gif));
            return;
        }
    } else {
        pictureBuffer_.reset();
        failed_ = true;
        emit PictureFailed(currentFile_);
    }
    EndHandling(false);
}

void TViewer::EndHandling(bool stopped) {
    running_ = false;
    worker_.reset();
    StopAnimation();
    screen_ = QImage();
    if (closing_) {
        pictureBuffer_.reset();
        closing_ = false;
        surface_->update();
        emit OnStopped();
        return;
    }
    if (stopped) pictureBuffer_.reset();  // nothing cut short is ever shown
    if (stopped && requestedFile_ == currentFile_ && !requestedFile_.trimmed().isEmpty()) {
        // Stopped for a request that came back to this very file: render it again.
        currentFile_.clear();
        ShowPicture(requestedFile_);
        return;
    }
    if (fullSize_) {
        ComputeFullSizeView(true);
        surface_->update();
        ShowPicture(requestedFile_);
        return;
    }
    surface_->setCursor(Qt::ArrowCursor);
    surface_->update();
    if (requestedFile_ != currentFile_) {
        ShowPicture(requestedFile_);
        return;
    }
    if (currentFile_.isEmpty() || !pictureBuffer_) return;  // could not be rendered
    const QSize surface = SurfaceSize();
    const FittedSize fit = FitSize(pictureWidth_, pictureHeight_, surface.width(), surface.height());
    if (pictureBuffer_->width == fit.width && pictureBuffer_->height == fit.height) {
        emit OnStopped();
        return;
    }
    // Fitted for a surface that has changed size since: fit it again.
    if (renderBox_ != surface) {
        currentFile_.clear();
        ShowPicture(requestedFile_);
    }
}

// ---- animation ----

void TViewer::StartAnimation(std::shared_ptr<GifAnimation> gif) {
    auto playback = std::make_unique<GifPlayback>(gif);
    if (!playback->ok()) {
        EndHandling(false);  // too large to animate: the first frame stays as a still picture
        return;
    }
    gifHolder_ = std::move(gif);
    playback_ = std::move(playback);
    animating_ = true;
    pictureWidth_ = gifHolder_->width;
    pictureHeight_ = gifHolder_->height;
    AnimationStep();
}

void TViewer::AnimationStep() {
    const int wait = playback_ ? playback_->Step() : -1;
    if (wait < 0) {
        // No frame has anything to draw: the rendered first frame stays.
        animating_ = false;
        playback_.reset();
        gifHolder_.reset();
        if (pictureBuffer_) {
            pictureWidth_ = pictureBuffer_->width;
            pictureHeight_ = pictureBuffer_->height;
        }
        EndHandling(false);
        return;
    }
    ComputeFullSizeView(false);
    surface_->update();
    emit FrameShown(int(playback_->LastFrame()));
    // Shown for more than the frame's wait.
    frameTimer_->start(wait + 1);
}

void TViewer::StopAnimation() {
    frameTimer_->stop();
    animating_ = false;
    playback_.reset();
    gifHolder_.reset();
}

// ---- full-size view and painting ----

void TViewer::ComputeFullSizeView(bool resetOrigin) {
    if (!fullSize_) {
        surface_->setCursor(Qt::ArrowCursor);
        return;
    }
    const QSize buffer = BufferSize();
    const QSize surface = SurfaceSize();
    const int bw = buffer.width(), bh = buffer.height(), sw = surface.width(), sh = surface.height();
    surface_->setCursor(bw > sw || bh > sh ? Qt::OpenHandCursor : Qt::ArrowCursor);
    if (bw < sw) drawOffset_.setX((sw - bw) / 2);
    if (bh < sh) drawOffset_.setY((sh - bh) / 2);
    if (Shown()) {
        pictureWidth_ = bw;
        pictureHeight_ = bh;
    }
    int left = resetOrigin ? 0 : viewRect_.left();
    int top = resetOrigin ? 0 : viewRect_.top();
    auto place = [](int& origin, int picture, int view) {
        if (view >= picture)
            origin = (picture - view) / 2;  // zero or negative: centred
        else if (origin + view > picture)
            origin = picture - view;
        else if (origin < 0)
            origin = 0;
    };
    place(left, bw, sw);
    place(top, bh, sh);
    viewRect_ = QRect(left, top, sw, sh);
}

void TViewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    surface_->setGeometry(rect());
    ComputeFullSizeView(false);
    surface_->update();
}

void TViewer::Paint(QPainter& painter, const QRect& dirty) {
    painter.fillRect(dirty, palette().color(backgroundRole()));
    const PictureBitmap* shown = Shown();
    if (!shown || shown->empty()) {
        if (running_ && fullSize_ && !screen_.isNull()) painter.drawImage(dirty.topLeft(), screen_, dirty);
        if (CannotShow()) {
            // An empty surface would look like a picture still on its way.
            painter.setPen(palette().color(QPalette::WindowText));
            painter.drawText(QRect(QPoint(0, 0), SurfaceSize()).adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                             CannotShowText());
        }
        return;
    }
    const QImage image = ImageOf(*shown);
    if (!fullSize_) {
        const QSize surface = SurfaceSize();
        const int pw = pictureWidth_ > 0 ? pictureWidth_ : shown->width;
        const int ph = pictureHeight_ > 0 ? pictureHeight_ : shown->height;
        const FittedSize fit = FitSize(pw, ph, std::max(surface.width(), 1), std::max(surface.height(), 1));
        const QRect target((surface.width() - fit.width) / 2, (surface.height() - fit.height) / 2, fit.width,
                           fit.height);
        if (target.size() != image.size()) painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
        return;
    }
    // Only the part of the picture under the dirty area is copied: a pan repaints just the
    // strip it exposes.
    const QRect source = dirty.translated(viewRect_.topLeft()) & image.rect();
    if (!source.isEmpty()) painter.drawImage(source.topLeft() - viewRect_.topLeft(), image, source);
}

void TViewer::MousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    lastPoint_ = event->position().toPoint();
    dragging_ = fullSize_;
    panned_ = false;
}

void TViewer::MouseMove(QMouseEvent* event) {
    if (!dragging_) return;
    const QPoint p = event->position().toPoint();
    const QPoint d = p - lastPoint_;
    lastPoint_ = p;
    const QSize buffer = BufferSize();
    const QSize surface = SurfaceSize();
    int left = viewRect_.left(), top = viewRect_.top();
    // The picture moves with the pointer, but never past its own edges.
    if (buffer.width() > surface.width()) left = std::clamp(left - d.x(), 0, buffer.width() - surface.width());
    if (buffer.height() > surface.height()) top = std::clamp(top - d.y(), 0, buffer.height() - surface.height());
    const int dx = viewRect_.left() - left, dy = viewRect_.top() - top;
    if (dx == 0 && dy == 0) return;
    viewRect_.moveTo(left, top);
    panned_ = true;
    // What is on screen moves along; only the strips it uncovers are painted.
    surface_->scroll(dx, dy);
}

void TViewer::MouseRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = false;
    if (surface_->rect().contains(event->position().toPoint())) emit OnClick(currentFile_);
}

// ---- pictures for the card ----

ViewerRenderJob TViewer::CurrentRenderJob() const {
    ViewerRenderJob job;
    job.path = currentFile_;
    if (!currentFile_.isEmpty() && !running_ && pictureBuffer_ && !pictureBuffer_->empty() &&
        pictureBuffer_->width == pictureWidth_ && pictureBuffer_->height == pictureHeight_)
        job.shown = pictureBuffer_;
    return job;
}

QString TViewer::RenderCurrent(PictureBitmap& bitmap) { return CurrentRenderJob().Render(bitmap); }

}  // namespace velmora
