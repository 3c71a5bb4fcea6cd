#include "Image.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace card {

Size FitInto(int w, int h, int maxW, int maxH) {
    if (w <= 0 || h <= 0 || maxW <= 0 || maxH <= 0) return {std::max(1, maxW), std::max(1, maxH)};
    Size s;
    if (int64_t(w) * maxH >= int64_t(h) * maxW) {
        s.width = maxW;
        s.height = int(int64_t(h) * maxW / w);
    } else {
        s.height = maxH;
        s.width = int(int64_t(w) * maxH / h);
    }
    s.width = std::max(1, s.width);
    s.height = std::max(1, s.height);
    return s;
}

namespace {

// One output sample's sources: a run of input indexes with 14-bit weights summing to 1 << 14.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> weights;  // count[i] entries per output, back to back
    std::vector<int> start;    // index into weights
};

Taps makeTaps(int in, int out) {
    Taps t;
    t.first.resize(size_t(out));
    t.count.resize(size_t(out));
    t.start.resize(size_t(out));
    const double scale = double(in) / out;
    std::vector<double> w;
    for (int o = 0; o < out; ++o) {
        w.clear();
        int first = 0;
        if (scale >= 1.0) {
            // Area average: each output pixel covers [o*scale, (o+1)*scale) of the input.
            const double a = o * scale, b = (o + 1) * scale;
            first = int(a);
            const int last = std::min(in - 1, int(std::ceil(b)) - 1);
            for (int i = first; i <= last; ++i) w.push_back(std::min(b, i + 1.0) - std::max(a, double(i)));
        } else {
            // Bilinear between the two nearest input centres.
            double c = (o + 0.5) * scale - 0.5;
            c = std::clamp(c, 0.0, double(in - 1));
            first = int(c);
            const double f = c - first;
            w.push_back(1.0 - f);
            if (first + 1 < in) w.push_back(f);
        }
        double sum = 0;
        for (double x : w) sum += x;
        t.first[size_t(o)] = first;
        t.count[size_t(o)] = int(w.size());
        t.start[size_t(o)] = int(t.weights.size());
        int acc = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            int q = int(std::lround(w[k] / sum * 16384.0));
            if (k + 1 == w.size()) q = 16384 - acc;
            acc += q;
            t.weights.push_back(q);
        }
    }
    return t;
}

}  // namespace

Image Resize(const Image& src, int w, int h) {
    if (src.empty() || w <= 0 || h <= 0) return Image();
    if (w == src.width && h == src.height) return src;
    const Taps tx = makeTaps(src.width, w);
    const Taps ty = makeTaps(src.height, h);

    // Rows along first into a 16-bit-per-channel strip, then down: each input row is read once.
    std::vector<uint32_t> mid(size_t(w) * 4 * size_t(src.height));
    auto along = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint32_t* in = src.row(y);
            uint32_t* m = mid.data() + size_t(y) * size_t(w) * 4;
            for (int x = 0; x < w; ++x) {
                uint32_t a = 0, r = 0, g = 0, b = 0;
                const int* wt = tx.weights.data() + tx.start[size_t(x)];
                const uint32_t* p = in + tx.first[size_t(x)];
                for (int k = 0; k < tx.count[size_t(x)]; ++k) {
                    const uint32_t v = p[k];
                    const uint32_t q = uint32_t(wt[k]);
                    a += (v >> 24) * q;
                    r += (v >> 16 & 0xFF) * q;
                    g += (v >> 8 & 0xFF) * q;
                    b += (v & 0xFF) * q;
                }
                m[x * 4 + 0] = a >> 6;  // 14 fractional bits -> keep 8 extra bits of precision
                m[x * 4 + 1] = r >> 6;
                m[x * 4 + 2] = g >> 6;
                m[x * 4 + 3] = b >> 6;
            }
        }
    };
    Image out(w, h);
    auto down = [&](int y0, int y1) {
        std::vector<uint64_t> acc(size_t(w) * 4);
        for (int y = y0; y < y1; ++y) {
            std::fill(acc.begin(), acc.end(), 0);
            const int* wt = ty.weights.data() + ty.start[size_t(y)];
            for (int k = 0; k < ty.count[size_t(y)]; ++k) {
                const uint32_t* m = mid.data() + size_t(ty.first[size_t(y)] + k) * size_t(w) * 4;
                const uint64_t q = uint64_t(wt[k]);
                for (size_t i = 0; i < acc.size(); ++i) acc[i] += m[i] * q;
            }
            uint32_t* o = out.row(y);
            for (int x = 0; x < w; ++x) {
                auto ch = [&](int c) { return uint32_t(std::min<uint64_t>(255, (acc[size_t(x) * 4 + c] + (1u << 21)) >> 22)); };
                o[x] = ch(0) << 24 | ch(1) << 16 | ch(2) << 8 | ch(3);
            }
        }
    };
    // Large pictures are shared with a second core: the cover's first paint waits on this.
    if (int64_t(src.width) * src.height >= 512 * 512 && std::thread::hardware_concurrency() > 1) {
        std::thread helper(along, 0, src.height / 2);
        along(src.height / 2, src.height);
        helper.join();
        std::thread helper2(down, 0, h / 2);
        down(h / 2, h);
        helper2.join();
    } else {
        along(0, src.height);
        down(0, h);
    }
    return out;
}

Image ResizeToFill(const Image& src, int w, int h) {
    if (src.empty() || w <= 0 || h <= 0) return Image();
    // Crop the source to the target's proportions first, then scale: no wasted work.
    int cw = src.width, ch = src.height;
    if (int64_t(src.width) * h > int64_t(src.height) * w)
        cw = std::max(1, int(int64_t(src.height) * w / h));
    else
        ch = std::max(1, int(int64_t(src.width) * h / w));
    const int x0 = (src.width - cw) / 2, y0 = (src.height - ch) / 2;
    if (cw == src.width && ch == src.height) return Resize(src, w, h);
    Image crop(cw, ch);
    for (int y = 0; y < ch; ++y) std::copy_n(src.row(y0 + y) + x0, cw, crop.row(y));
    return Resize(crop, w, h);
}

uint32_t Blend(uint32_t under, uint32_t over, int alpha) {
    const uint32_t a = uint32_t(std::clamp(alpha, 0, 255));
    const uint32_t na = 255 - a;
    auto mix = [&](int shift) {
        const uint32_t u = under >> shift & 0xFF, o = over >> shift & 0xFF;
        return ((u * na + o * a + 127) / 255) << shift;
    };
    return 0xFF000000u | mix(16) | mix(8) | mix(0);
}

namespace {

// Coverage (0..255) of pixel (px, py) by a rounded rectangle, with a one-pixel soft edge.
int roundedCoverage(int px, int py, int x, int y, int w, int h, int r) {
    const double cx = px + 0.5, cy = py + 0.5;
    double dx = 0, dy = 0;
    if (cx < x + r) dx = x + r - cx;
    else if (cx > x + w - r) dx = cx - (x + w - r);
    if (cy < y + r) dy = y + r - cy;
    else if (cy > y + h - r) dy = cy - (y + h - r);
    if (dx == 0 && dy == 0) return 255;
    if (dx > 0 && dy > 0) {
        const double d = std::sqrt(dx * dx + dy * dy) - r;
        return int(std::clamp(0.5 - d, 0.0, 1.0) * 255);
    }
    return 255;
}

}  // namespace

void FillRoundedRect(Image& img, int x, int y, int w, int h, int radius, uint32_t rgb, int alpha) {
    radius = std::clamp(radius, 0, std::min(w, h) / 2);
    const int y0 = std::max(0, y), y1 = std::min(img.height, y + h);
    const int x0 = std::max(0, x), x1 = std::min(img.width, x + w);
    for (int py = y0; py < y1; ++py) {
        uint32_t* row = img.row(py);
        const bool cornerRow = py < y + radius || py >= y + h - radius;
        for (int px = x0; px < x1; ++px) {
            int a = alpha;
            if (cornerRow && (px < x + radius || px >= x + w - radius))
                a = alpha * roundedCoverage(px, py, x, y, w, h, radius) / 255;
            if (a > 0) row[px] = Blend(row[px], rgb, a);
        }
    }
}

void DropShadow(Image& img, int x, int y, int w, int h, int radius, int spread, int alpha) {
    // Concentric rounded outlines, fading outwards: a cheap blur that reads as depth.
    for (int s = spread; s >= 1; --s) {
        const int a = alpha * (spread - s + 1) / (spread * spread / 2 + 1);
        if (a <= 0) continue;
        const int yo = s / 3;  // light from above
        const int ox = x - s, oy = y - s + yo, ow = w + 2 * s, oh = h + 2 * s;
        const int r = radius + s;
        const int y0 = std::max(0, oy), y1 = std::min(img.height, oy + oh);
        const int x0 = std::max(0, ox), x1 = std::min(img.width, ox + ow);
        for (int py = y0; py < y1; ++py) {
            uint32_t* row = img.row(py);
            for (int px = x0; px < x1; ++px) {
                // Only the ring outside the box itself.
                if (px >= x && px < x + w && py >= y + yo && py < y + h + yo) continue;
                const int c = roundedCoverage(px, py, ox, oy, ow, oh, r);
                if (c) row[px] = Blend(row[px], 0, a * c / 255);
            }
        }
    }
}

void CrossFade(const Image& a, const Image& b, int t, Image* out) {
    if (a.width != b.width || a.height != b.height) {
        *out = b;
        return;
    }
    t = std::clamp(t, 0, 256);
    out->width = a.width;
    out->height = a.height;
    out->px.resize(a.px.size());
    const uint32_t nt = uint32_t(256 - t), tt = uint32_t(t);
    for (size_t i = 0; i < a.px.size(); ++i) {
        const uint32_t u = a.px[i], v = b.px[i];
        // Two channels at a time in one 32-bit multiply.
        const uint32_t rb = ((u & 0xFF00FF) * nt + (v & 0xFF00FF) * tt) >> 8 & 0xFF00FF;
        const uint32_t g = ((u & 0x00FF00) * nt + (v & 0x00FF00) * tt) >> 8 & 0x00FF00;
        out->px[i] = 0xFF000000u | rb | g;
    }
}

}  // namespace card
