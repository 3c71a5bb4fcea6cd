#pragma once
// Pictures in the player: 32-bit pixels 0xAARRGGBB (alpha used only while composing), which is
// also the byte order an X server wants for 24-bit TrueColor at 32 bits a pixel.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace card {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> px;

    Image() = default;
    Image(int w, int h, uint32_t fill = 0xFF000000u) : width(w), height(h), px(size_t(w) * size_t(h), fill) {}
    bool empty() const { return width <= 0 || height <= 0; }
    uint32_t* row(int y) { return px.data() + size_t(y) * size_t(width); }
    const uint32_t* row(int y) const { return px.data() + size_t(y) * size_t(width); }
};

struct Size {
    int width = 0;
    int height = 0;
};

// The largest size of w:h proportions that fits in maxW x maxH (may enlarge), at least 1x1.
Size FitInto(int w, int h, int maxW, int maxH);

// Resamples to exactly w x h: area averaging where it shrinks, bilinear where it grows.
Image Resize(const Image& src, int w, int h);

// Fills w x h with the picture scaled to cover it, cropped evenly on the long side.
Image ResizeToFill(const Image& src, int w, int h);

// Drawing helpers for the card's own decorations.
uint32_t Blend(uint32_t under, uint32_t over, int alpha);  // alpha 0..255 of "over"
void FillRoundedRect(Image& img, int x, int y, int w, int h, int radius, uint32_t rgb, int alpha);
// A soft shadow below and around a rounded rectangle.
void DropShadow(Image& img, int x, int y, int w, int h, int radius, int spread, int alpha);
// Mixes b into a by t (0..256), whole pictures of equal size.
void CrossFade(const Image& a, const Image& b, int t, Image* out);

}  // namespace card
