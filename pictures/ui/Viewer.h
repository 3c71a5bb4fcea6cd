#pragma once
// TViewer: one picture, fitted into the control or at full size with panning by mouse. A
// worker renders it; an animated GIF is then played here, on the user-interface thread.

#include "MakePreview.h"
#include "pictures/GifPlayback.h"
#include "pictures/ViewerRender.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <memory>

class QPainter;
class QTimer;

namespace velmora {

class TViewer : public QWidget {
    Q_OBJECT
public:
    explicit TViewer(QWidget* parent = nullptr);
    ~TViewer() override;

    // Shows a file: a new one is rendered (after the running worker, if any, has ended); the
    // one already shown fitted to an unchanged surface is left as it is.
    void ShowPicture(const QString& path);
    // true: fit into the control; false: full size with panning.
    void SetFit(bool fit);
    // Ends the worker or the animation; OnStopped follows (at once when nothing runs).
    void Stop();
    // The picture now shown at its own size, rendered anew on this thread when the viewer
    // holds it reduced (a GIF's first frame). Returns CurrentFile; the bitmap is empty when the
    // file cannot be decoded.
    QString RenderCurrent(PictureBitmap& bitmap);
    // The same, taken now and rendered on whatever thread runs the job. Only a finished buffer
    // is ever shared.
    ViewerRenderJob CurrentRenderJob() const;

    QString CurrentFile() const { return currentFile_; }
    // The last rendering of CurrentFile ended without a picture (a damaged or unreadable
    // file); the surface says so.
    bool CannotShow() const { return failed_ && !running_; }
    static QString CannotShowText();
    // True when the last press moved the picture before its release (a pan, not a plain click).
    bool LastPressPanned() const { return panned_; }
    QString RequestedFile() const { return requestedFile_; }
    bool FullSize() const { return fullSize_; }
    bool IsRunning() const { return running_; }
    bool IsAnimating() const { return animating_; }
    int32_t PictureWidth() const { return pictureWidth_; }
    int32_t PictureHeight() const { return pictureHeight_; }
    QPoint DrawOffset() const { return drawOffset_; }
    QRect ViewRect() const { return viewRect_; }
    // What the surface paints: the finished buffer or the animation's current frame; null
    // while a rendering runs.
    const PictureBitmap* Shown() const;
    QWidget* Surface() const;
    // The viewer's colour (its parent's), 0x00BBGGRR: fitted previews are drawn on it.
    uint32_t Colour() const;
    // How many renderings this viewer has started.
    int RendersStarted() const { return rendersStarted_; }

signals:
    void OnStopped();
    void OnClick(const QString& path);
    void OnDblClick(const QString& path);
    void OnProgress(int percent);
    // The rendering of path has ended without a picture.
    void PictureFailed(const QString& path);
    // An animation frame has been composed (its index in the file).
    void FrameShown(int frame);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ViewerSurface;

    void RequestRender();
    void StartRendering(const QString& path);
    void TerminateWorker();
    void HandleNotice(PreviewNotice* notice);
    void EndHandling(bool stopped);
    void StartAnimation(std::shared_ptr<GifAnimation> gif);
    void AnimationStep();
    void StopAnimation();
    void ComputeFullSizeView(bool resetOrigin);
    QSize BufferSize() const;
    QSize SurfaceSize() const;

    void Paint(QPainter& painter, const QRect& dirty);
    void MousePress(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseRelease(QMouseEvent* event);

    QWidget* surface_ = nullptr;
    QTimer* frameTimer_ = nullptr;
    std::shared_ptr<PostBox> postBox_;
    std::shared_ptr<TMakePreviewThread> worker_;
    quint64 workerId_ = 0;
    int rendersStarted_ = 0;
    bool terminateRequested_ = false;
    QSize renderBox_;

    std::shared_ptr<PictureBitmap> pictureBuffer_;  // finished; never written once handed over
    std::shared_ptr<GifAnimation> gifHolder_;
    std::unique_ptr<GifPlayback> playback_;
    QImage screen_;     // full-size mode while rendering: the rows received so far, as shown
    QSize renderSize_;  // the size of the buffer the running worker fills
    int32_t pictureWidth_ = 0;
    int32_t pictureHeight_ = 0;
    QString currentFile_;
    QString requestedFile_;
    bool fullSize_ = false;
    QPoint drawOffset_;
    QRect viewRect_;
    bool dragging_ = false;
    bool panned_ = false;
    QPoint lastPoint_;
    bool running_ = false;
    bool closing_ = false;
    bool animating_ = false;
    bool failed_ = false;
};

}  // namespace velmora
