#pragma once
// Small integer effects on 24-bit bitmaps: the guide's highlight tint and faded border, and the
// clamps that picture rendering shares.

#include "Picture.h"

#include <cstdint>

namespace velmora {

// 255 above 255, 0 below 0, else v.
constexpr int ClampByte(int v) { return v > 255 ? 255 : (v < 0 ? 0 : v); }
// high above high; else low below low; else v.
constexpr int ClampInt(int v, int low, int high) { return v > high ? high : (v < low ? low : v); }

// Fades a border of n pixels towards white: the outermost ring becomes white, the ring n pixels
// in keeps its colour. n is limited to half the shorter side; corners are faded by both passes.
void FadeEdges(PictureBitmap& bitmap, int n);

// Lays source onto destination with its top-left corner at (x, y), which may lie outside the
// destination; only the overlap is touched. Without a mask level (0 to 100) is the share of the
// destination kept; with a mask each pixel's alpha is the mask's channel (or its green channel
// for all three when perChannel is false) plus level, clamped to a byte. The mask is read at
// the source pixel's place; pixels beyond the mask are left alone.
void BlendBitmaps(PictureBitmap& destination, const PictureBitmap& source, const PictureBitmap* mask, int x, int y,
                  int level, bool perChannel);

}  // namespace velmora
