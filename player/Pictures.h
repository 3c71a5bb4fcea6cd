#pragma once
// The card's pictures: a JPEG (cover or background) or an animated GIF cover, decoded from the
// card's bytes with hard limits, so that a hostile picture gives an error, never a crash, a hang
// or a runaway allocation.

#include "Image.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace card {

using Bytes = std::span<const unsigned char>;

// Pictures larger than this are refused unread (about 20000 x 20000).
constexpr int64_t MaxSourcePixels = 400'000'000;

// The JPEG's size from its header; false with a reason when it is no JPEG or too large.
bool JpegSize(Bytes data, Size* size, std::string* error);

// Decodes a JPEG at the smallest of its built-in reductions (1/8 .. 1/1) that still covers
// atLeast in both directions (0 x 0: full size). The result may be larger than atLeast; it is
// never larger than the picture itself.
bool DecodeJpeg(Bytes data, Size atLeast, Image* out, std::string* error);

// An animated (or still) GIF: its frames already composed on the logical screen, as a viewer
// shows them, but kept as palette indexes until they are shown so that long animations stay small.
class GifAnimation {
public:
    bool load(Bytes data, std::string* error);
    int width() const { return width_; }
    int height() const { return height_; }
    int frameCount() const { return int(frames_.size()); }
    // Milliseconds that frame i stays up (at least 20; 0 in the file reads as 100).
    int delayMs(int i) const;
    // Times the animation runs through; 0 is for ever.
    int loops() const { return loops_; }
    // Composes frames from the start up to and including i onto canvas (sized width x height on
    // the first call). Calling it with i one past the last call's i does one step.
    void composeUpTo(int i, Image* canvas);

private:
    struct Frame {
        int x = 0, y = 0, w = 0, h = 0;
        int delayCs = 0;
        int disposal = 0;
        int transparent = -1;
        std::vector<uint32_t> palette;  // 256 entries
        std::vector<uint8_t> index;     // w * h
    };
    void apply(const Frame& f, Image* canvas);

    int width_ = 0;
    int height_ = 0;
    int loops_ = 0;
    uint32_t background_ = 0xFF000000u;
    std::vector<Frame> frames_;
    // Playback state of composeUpTo.
    int composed_ = -1;
    std::vector<uint32_t> restore_;  // saved area for disposal 3
};

// Either kind of cover, decoded for showing at about want (0 x 0: full size).
struct CoverPicture {
    bool animated = false;
    Image still;
    GifAnimation gif;
};
bool DecodeCover(Bytes data, int pictureType, Size want, CoverPicture* out, std::string* error);

// Whether the bytes begin like a GIF.
bool LooksLikeGif(Bytes data);

}  // namespace card
