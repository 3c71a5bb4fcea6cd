#pragma once
// The viewer's GIF animation: frames are drawn one after another onto an accumulated picture,
// and each frame's disposal decides what the next one is drawn on. Plain logic, so that the
// user-interface thread can step it from a timer.

#include "Render.h"

#include <memory>

namespace velmora {

class GifPlayback {
public:
    explicit GifPlayback(std::shared_ptr<const GifAnimation> animation);

    // False when the animation's size cannot be held; Step then shows nothing.
    bool ok() const { return ok_; }
    // Draws the next frame that has pixels, wrapping to frame 0 after the last one, and
    // returns how long it stays: it must be shown for more than that many milliseconds. -1
    // when no frame has anything to draw.
    int Step();
    // The picture now shown, the GIF's own size.
    const PictureBitmap& Shown() const { return shown_; }
    // Index of the frame Step drew last.
    size_t LastFrame() const { return last_; }
    const GifAnimation& Animation() const { return *anim_; }

    // How long a frame stays, in milliseconds it must exceed: very short delays are raised to
    // about 30 frames a second, and a frame without a control extension gets a tenth of a second.
    static int FrameWait(const GifFrame& frame);

private:
    void Draw(PictureBitmap& canvas, const GifFrame& frame, int transparent) const;
    void RestoreRect(const GifFrame& frame);

    std::shared_ptr<const GifAnimation> anim_;
    bool ok_ = false;
    PictureBitmap shown_;        // what the viewer paints
    PictureBitmap accumulated_;  // every frame kept so far
    PictureBitmap saved_;        // scratch for frames drawn over a restored picture
    PictureBitmap start_;        // the background the animation starts from
    size_t next_ = 0;
    size_t last_ = 0;
    int previousDisposal_ = 1;
    // A frame without a control extension keeps the disposal and transparency before it.
    int disposal_ = 0;
    int transparent_ = -1;
};

}  // namespace velmora
