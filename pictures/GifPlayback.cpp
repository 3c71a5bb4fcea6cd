#include "GifPlayback.h"

#include <cstring>

namespace velmora {

GifPlayback::GifPlayback(std::shared_ptr<const GifAnimation> animation) : anim_(std::move(animation)) {
    if (!anim_) return;
    ok_ = shown_.reset(anim_->width, anim_->height, anim_->background) &&
          accumulated_.reset(anim_->width, anim_->height, anim_->background) &&
          start_.reset(anim_->width, anim_->height, anim_->background);
    if (!ok_) {
        shown_.clear();
        accumulated_.clear();
        start_.clear();
    }
}

int GifPlayback::FrameWait(const GifFrame& frame) {
    if (!frame.hasControl) return 110;
    const int t = frame.delayCs;
    if (t <= 2) return 33;
    if (t <= 1000) return 11 * t;
    return 11000;
}

void GifPlayback::Draw(PictureBitmap& canvas, const GifFrame& f, int transparent) const {
    for (int32_t y = 0; y < f.height; ++y) {
        const uint8_t* idx = f.indexes.data() + size_t(y) * size_t(f.width);
        uint8_t* p = canvas.row(f.top + y) + size_t(f.left) * 3;
        for (int32_t x = 0; x < f.width; ++x, p += 3) {
            const int i = idx[x];
            if (i == transparent) continue;
            const uint32_t c = f.palette[size_t(i)];
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
        }
    }
}

void GifPlayback::RestoreRect(const GifFrame& f) {
    for (int32_t y = 0; y < f.height; ++y)
        std::memcpy(accumulated_.row(f.top + y) + size_t(f.left) * 3, start_.row(f.top + y) + size_t(f.left) * 3,
                    size_t(f.width) * 3);
}

int GifPlayback::Step() {
    if (!ok_) return -1;
    const size_t n = anim_->frames.size();
    for (size_t tries = 0; tries < n; ++tries) {
        const size_t index = next_;
        next_ = (next_ + 1) % n;
        const GifFrame& f = anim_->frames[index];
        if (f.hasControl) {
            disposal_ = f.disposal;
            transparent_ = f.transparentIndex;
        }
        // The decoder clips frames to the picture; one left with no pixels is passed over
        // without being shown or waited for.
        if (f.width <= 0 || f.height <= 0 || f.indexes.size() < size_t(f.width) * size_t(f.height)) continue;
        const int d = disposal_;
        if (index == 0) {
            // Every pass starts from the background again.
            if (transparent_ >= 0)
                RestoreRect(f);
            else
                accumulated_ = start_;
            previousDisposal_ = 1;
        }
        switch (d) {
        case 0:
        case 1:
            Draw(accumulated_, f, transparent_);
            shown_ = accumulated_;
            break;
        case 2:
            Draw(accumulated_, f, transparent_);
            shown_ = accumulated_;
            // Only the frame's own rectangle goes back to the background: what earlier frames
            // left around it stays.
            RestoreRect(f);
            break;
        case 3:
            if (previousDisposal_ < 2) {
                Draw(shown_, f, transparent_);
            } else {
                saved_ = accumulated_;
                Draw(saved_, f, transparent_);
                shown_ = saved_;
            }
            break;
        default:
            break;
        }
        previousDisposal_ = d;
        last_ = index;
        return FrameWait(f);
    }
    return -1;
}

}  // namespace velmora
