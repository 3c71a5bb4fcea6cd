#include "BitmapEffects.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

inline void fade(uint8_t* px, int s) {
    for (int k = 0; k < 3; ++k) px[k] = uint8_t((px[k] * s + (255 - s) * 255) / 255);
}

}  // namespace

void FadeEdges(PictureBitmap& bitmap, int n) {
    if (n < 1 || bitmap.empty()) return;
    n = std::min(n, std::min(bitmap.width, bitmap.height) / 2);
    // A bitmap one pixel thin has no border to fade (and the weights would divide by zero).
    if (n < 1) return;
    const double step = 255.0 / n;
    // Ties go to the even neighbour: for n = 6 the weights are 0 42 85 128 170 212 255.
    auto weight = [step](int b) { return int(std::nearbyint(step * b)); };
    const int w = bitmap.width, h = bitmap.height;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.row(y);
        for (int b = 0; b <= n; ++b) {
            const int s = weight(b);
            fade(row + size_t(b) * 3, s);
            fade(row + size_t(w - 1 - b) * 3, s);
        }
    }
    for (int b = 0; b <= n; ++b) {
        const int s = weight(b);
        for (int y : {b, h - 1 - b}) {
            uint8_t* row = bitmap.row(y);
            for (int x = 0; x < w; ++x) fade(row + size_t(x) * 3, s);
        }
    }
}

void BlendBitmaps(PictureBitmap& destination, const PictureBitmap& source, const PictureBitmap* mask, int x, int y,
                  int level, bool perChannel) {
    level = ClampInt(level, 0, 100);
    if (destination.empty() || source.empty()) return;
    // The overlap in source coordinates, further limited to the mask when there is one.
    int sx0 = std::max(0, -x), sy0 = std::max(0, -y);
    int sx1 = std::min(source.width, destination.width - x), sy1 = std::min(source.height, destination.height - y);
    if (mask) {
        if (mask->empty()) return;
        sx1 = std::min(sx1, mask->width);
        sy1 = std::min(sy1, mask->height);
    }
    if (sx0 >= sx1 || sy0 >= sy1) return;
    for (int sy = sy0; sy < sy1; ++sy) {
        const uint8_t* s = source.row(sy) + size_t(sx0) * 3;
        uint8_t* d = destination.row(sy + y) + size_t(sx0 + x) * 3;
        const uint8_t* m = mask ? mask->row(sy) + size_t(sx0) * 3 : nullptr;
        for (int sx = sx0; sx < sx1; ++sx, s += 3, d += 3) {
            if (!m) {
                for (int k = 0; k < 3; ++k) d[k] = uint8_t(ClampByte(((100 - level) * s[k] + level * d[k]) / 100));
                continue;
            }
            if (perChannel) {
                for (int k = 0; k < 3; ++k) {
                    const int alpha = ClampByte(m[k] + level);
                    d[k] = uint8_t(ClampByte(((255 - alpha) * s[k] + d[k] * alpha) / 255));
                }
            } else {
                const int alpha = ClampByte(m[1] + level);
                for (int k = 0; k < 3; ++k) d[k] = uint8_t(ClampByte(((255 - alpha) * s[k] + d[k] * alpha) / 255));
            }
            m += 3;
        }
    }
}

}  // namespace velmora
