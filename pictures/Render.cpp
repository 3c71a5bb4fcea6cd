#include "Render.h"

#include "decoders/JpegSize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif


namespace velmora {

FittedSize FitSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight) {
    // An empty box has no meaning; treat it as one pixel rather than divide by zero.
    boxWidth = std::max(boxWidth, 1);
    boxHeight = std::max(boxHeight, 1);
    if (width <= boxWidth && height <= boxHeight) return {width, height};
    const int64_t rw = int64_t(width) * 100 / boxWidth;
    const int64_t rh = int64_t(height) * 100 / boxHeight;
    const int64_t r = rh >= rw ? rh : rw;
    FittedSize f{int32_t(int64_t(width) * 100 / r), int32_t(int64_t(height) * 100 / r)};
    if (f.width == 0) {
        f.width = 1;
        f.height = boxHeight;
    }
    if (f.height == 0) {
        f.height = 1;
        f.width = boxWidth;
    }
    return f;
}

int ShrinkFactor(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight) {
    const int64_t w = width, h = height, bw = boxWidth, bh = boxHeight;
    if (w <= 2 * bw && h <= 2 * bh) return 1;
    if (w <= 4 * bw && h <= 4 * bh) return 2;
    if (w <= 8 * bw && h <= 8 * bh) return 4;
    return 8;
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELMORA_AVX2_DISPATCH 1
// Sixteen bytes widened in one instruction where the processor has it.
__attribute__((target("avx2"))) size_t AddBytesAvx2(uint16_t* d, const uint8_t* s, size_t n) {
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
        __m256i* p = reinterpret_cast<__m256i*>(d + k);
        _mm256_storeu_si256(p, _mm256_add_epi16(_mm256_loadu_si256(p), v));
    }
    return k;
}
#endif

// d[k] += s[k] for n bytes, widening to 16 bits.
void AddBytes(uint16_t* d, const uint8_t* s, size_t n) {
    size_t k = 0;
#if defined(VELMORA_AVX2_DISPATCH)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) k = AddBytesAvx2(d, s, n);
#endif
#if defined(__SSE2__)
    const __m128i z = _mm_setzero_si128();
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        __m128i* lo = reinterpret_cast<__m128i*>(d + k);
        __m128i* hi = reinterpret_cast<__m128i*>(d + k + 8);
        _mm_storeu_si128(lo, _mm_add_epi16(_mm_loadu_si128(lo), _mm_unpacklo_epi8(v, z)));
        _mm_storeu_si128(hi, _mm_add_epi16(_mm_loadu_si128(hi), _mm_unpackhi_epi8(v, z)));
    }
#endif
    for (; k < n; ++k) d[k] = uint16_t(d[k] + s[k]);
}

}  // namespace

bool BoxShrink(PictureBitmap& bitmap, int factor, const ScaleProgress& progress) {
    int shift = 0;
    switch (factor) {
    case 2: shift = 2; break;
    case 4: shift = 4; break;
    case 8: shift = 6; break;
    case 16: shift = 8; break;
    case 32: shift = 10; break;
    default: return true;
    }
    const int32_t w = bitmap.width, h = bitmap.height;
    int32_t nw = w / factor, nh = h / factor;
    if (nw == 0 && nh == 0) return true;
    if (nw == 0)
        nw = 1;
    else if (nh == 0)
        nh = 1;

    PictureBitmap out;
    if (!out.reset(nw, nh, 0)) return true;
    // The block's rows are added down per byte first (at most 32 x 255 fits 16 bits), then each
    // output pixel adds its columns; a side raised from 0 to 1 repeats the last real column or
    // row instead of reading past the picture.
    std::vector<uint16_t> down(bitmap.stride());
    for (int32_t y = 0; y < nh; ++y) {
        std::fill(down.begin(), down.end(), uint16_t(0));
        for (int d = 0; d < factor; ++d) {
            const int32_t sy = std::min(y * factor + d, h - 1);
            AddBytes(down.data(), bitmap.row(sy), down.size());
            if (progress && !progress(int(int64_t(y * factor + d) * 100 / h))) return false;
        }
        uint8_t* dst = out.row(y);
        for (int32_t x = 0; x < nw; ++x) {
            uint32_t b = 0, g = 0, r = 0;
            for (int k = 0; k < factor; ++k) {
                const uint16_t* p = down.data() + size_t(std::min(x * factor + k, w - 1)) * 3;
                b += p[0];
                g += p[1];
                r += p[2];
            }
            dst[size_t(x) * 3] = uint8_t(b >> shift);
            dst[size_t(x) * 3 + 1] = uint8_t(g >> shift);
            dst[size_t(x) * 3 + 2] = uint8_t(r >> shift);
        }
    }
    bitmap = std::move(out);
    return true;
}

namespace {

std::vector<uint32_t> Weights(int32_t n, long double scale) {
    std::vector<uint32_t> w(size_t(std::max(n, 0)));
    if (scale == 1.0L) {
        std::fill(w.begin(), w.end(), 1023u);
        return w;
    }
    int64_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        const long double b = (k + 1) * scale;
        if (i + 1 <= b) {
            w[i] = 1024;
        } else if (i <= b) {
            w[i] = uint32_t(std::trunc((b - i) * 1024));
            ++k;
        } else {
            w[i] = 0;
        }
    }
    return w;
}

}  // namespace

AreaReducer::AreaReducer(int32_t sourceWidth, int32_t sourceHeight, PictureBitmap& destination, bool bottomUp)
    : sw_(sourceWidth), sh_(sourceHeight), dst_(destination), bottomUp_(bottomUp) {
    const long double xs = (long double)sw_ / std::max(dst_.width, 1);
    const long double ys = (long double)sh_ / std::max(dst_.height, 1);
    const std::vector<uint32_t> wx = Weights(sw_, xs);
    wy_ = Weights(sh_, ys);
    // An output column closes at every column whose weight is not whole (and at the last one);
    // the whole-weight columns before it form a run.
    int32_t start = 0;
    uint64_t carried = 0;
    for (int32_t i = 0; i < sw_ && int32_t(segments_.size()) < dst_.width; ++i) {
        if (wx[size_t(i)] == 1024 && i != sw_ - 1) continue;
        Segment seg{start, i, wx[size_t(i)], 0};
        seg.weightSum = carried + uint64_t(i - start) * 1024 + seg.edgeWeight;
        segments_.push_back(seg);
        carried = 1024 - seg.edgeWeight;
        start = i + 1;
    }
    row_.assign(segments_.size() * 3, 0);
    acc_.assign(segments_.size() * 3, 0);
    // Worth it once an output row spans several source rows.
    addDown_ = int64_t(sh_) >= int64_t(dst_.height) * 4;
    if (addDown_) cols_.assign(size_t(sw_) * 3, 0);
}

#if defined(__SSE2__)
namespace {
// For the three 16-byte parts of 16 blue-green-red pixels: which bytes hold each channel.
const __m128i ChannelMask[3][3] = {
    {_mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1),
     _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0),
     _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0)},
    {_mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0),
     _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1),
     _mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0)},
    {_mm_setr_epi8(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0),
     _mm_setr_epi8(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0),
     _mm_setr_epi8(-1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1)},
};
}  // namespace
#endif

template <typename T>
void AreaReducer::sumAlong(const T* values) {
    // The row's weighted sums per output column: the same integer sums as adding whole columns
    // down and then along, in an order that keeps the working set small.
    uint64_t c0 = 0, c1 = 0, c2 = 0;
    uint64_t* h = row_.data();
    for (const Segment& seg : segments_) {
        uint64_t s0 = 0, s1 = 0, s2 = 0;
        const T* p = values + size_t(seg.runStart) * 3;
        int32_t i = seg.runStart;
#if defined(__SSE2__)
        // Sixteen pixels (48 bytes) at a time: each channel's bytes masked out and summed.
        if constexpr (sizeof(T) == 1) {
            if (seg.edge - i >= 16) {
                __m128i t0 = _mm_setzero_si128(), t1 = t0, t2 = t0;
                for (; i + 16 <= seg.edge; i += 16, p += 48) {
                    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
                    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
                    const __m128i z = _mm_setzero_si128();
                    t0 = _mm_add_epi64(t0, _mm_sad_epu8(_mm_and_si128(a, ChannelMask[0][0]), z));
                    t0 = _mm_add_epi64(t0, _mm_sad_epu8(_mm_and_si128(b, ChannelMask[1][0]), z));
                    t0 = _mm_add_epi64(t0, _mm_sad_epu8(_mm_and_si128(c, ChannelMask[2][0]), z));
                    t1 = _mm_add_epi64(t1, _mm_sad_epu8(_mm_and_si128(a, ChannelMask[0][1]), z));
                    t1 = _mm_add_epi64(t1, _mm_sad_epu8(_mm_and_si128(b, ChannelMask[1][1]), z));
                    t1 = _mm_add_epi64(t1, _mm_sad_epu8(_mm_and_si128(c, ChannelMask[2][1]), z));
                    t2 = _mm_add_epi64(t2, _mm_sad_epu8(_mm_and_si128(a, ChannelMask[0][2]), z));
                    t2 = _mm_add_epi64(t2, _mm_sad_epu8(_mm_and_si128(b, ChannelMask[1][2]), z));
                    t2 = _mm_add_epi64(t2, _mm_sad_epu8(_mm_and_si128(c, ChannelMask[2][2]), z));
                }
                s0 = uint64_t(_mm_cvtsi128_si64(t0)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(t0, t0)));
                s1 = uint64_t(_mm_cvtsi128_si64(t1)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(t1, t1)));
                s2 = uint64_t(_mm_cvtsi128_si64(t2)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(t2, t2)));
            }
        }
#endif
        for (; i < seg.edge; ++i, p += 3) {
            s0 += p[0];
            s1 += p[1];
            s2 += p[2];
        }
        const uint64_t w = seg.edgeWeight, rest = 1024 - w;
        h[0] = c0 + (s0 << 10) + p[0] * w;
        h[1] = c1 + (s1 << 10) + p[1] * w;
        h[2] = c2 + (s2 << 10) + p[2] * w;
        c0 = p[0] * rest;
        c1 = p[1] * rest;
        c2 = p[2] * rest;
        h += 3;
    }
}

void AreaReducer::addColumns(const uint8_t* bgr) { AddBytes(cols_.data(), bgr, cols_.size()); }

void AreaReducer::flushColumns() {
    if (pendingRows_ == 0) return;
    sumAlong(cols_.data());
    const size_t n = acc_.size();
    for (size_t k = 0; k < n; ++k) acc_[k] += row_[k] << 10;
    std::fill(cols_.begin(), cols_.end(), uint16_t(0));
    pendingRows_ = 0;
}

void AreaReducer::Feed(const uint8_t* bgr) {
    if (fed_ >= sh_) return;
    const int32_t j = fed_++;
    const uint64_t w = wy_[size_t(j)];
    if (addDown_ && w == 1024 && j != sh_ - 1) {
        addColumns(bgr);
        v_ += w;
        // 257 rows of 255 still fit 16 bits.
        if (++pendingRows_ == 256) flushColumns();
        return;
    }
    flushColumns();
    sumAlong(bgr);
    const size_t n = acc_.size();
    for (size_t k = 0; k < n; ++k) acc_[k] += row_[k] * w;
    v_ += w;
    if (w != 1024 || j == sh_ - 1) {
        emitRow();
        const uint64_t rest = 1024 - w;
        for (size_t k = 0; k < n; ++k) acc_[k] = row_[k] * rest;
        v_ = rest;
    }
}

void AreaReducer::emitRow() {
    if (written_ >= dst_.height) return;
    uint8_t* out = dst_.row(bottomUp_ ? dst_.height - 1 - written_ : written_);
    ++written_;
    for (size_t x = 0; x < segments_.size(); ++x) {
        const uint64_t d = segments_[x].weightSum * v_;
        if (d == 0) continue;
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = uint8_t(std::min<uint64_t>(acc_[x * 3 + c] / d, 255));
    }
}

bool AreaResample(const PictureBitmap& source, PictureBitmap& destination, int32_t targetWidth,
                  int32_t targetHeight, uint32_t background, const ScaleProgress& progress) {
    const long double xs = (long double)source.width / std::max(targetWidth, 1);
    const long double ys = (long double)source.height / std::max(targetHeight, 1);
    if (xs <= 1 && ys <= 1) {
        if (&destination != &source) destination = source;
        if (progress) progress(100);
        return true;
    }
    PictureBitmap out;
    if (!out.reset(targetWidth, targetHeight, background)) {
        destination.clear();
        return true;
    }
    AreaReducer reducer(source.width, source.height, out, false);
    bool go = true;
    for (int32_t j = 0; j < source.height && go; ++j) {
        reducer.Feed(source.row(j));
        if (progress) go = progress(int(int64_t(j + 1) * 100 / source.height));
    }
    destination = std::move(out);
    return go;
}

bool Sharpen(PictureBitmap& bitmap, const ScaleProgress& progress) {
    const int32_t w = bitmap.width, h = bitmap.height;
    if (w < 3 || h < 3) return true;
    const size_t stride = bitmap.stride();
    // Three untouched rows are all the cross ever looks at.
    std::vector<uint8_t> above(bitmap.row(0), bitmap.row(0) + stride);
    std::vector<uint8_t> here(bitmap.row(1), bitmap.row(1) + stride);
    std::vector<uint8_t> below(stride);
    for (int32_t y = 1; y < h - 1; ++y) {
        std::memcpy(below.data(), bitmap.row(y + 1), stride);
        uint8_t* out = bitmap.row(y);
        for (size_t k = 3; k < stride - 3; ++k) {
            int v = (8 * int(here[k]) - here[k - 3] - here[k + 3] - above[k] - below[k]) / 4;
            out[k] = uint8_t(std::clamp(v, 0, 255));
        }
        std::swap(above, here);
        std::swap(here, below);
        if (progress && !progress(int(int64_t(y) * 100 / (h - 2)))) return false;
    }
    return true;
}

GifComposer::GifComposer(const GifAnimation& animation, uint32_t canvasColour)
    : anim_(animation), colour_(canvasColour) {}

bool GifComposer::Next(PictureBitmap& canvas) {
    if (next_ >= anim_.frames.size()) return false;
    if (next_ == 0 || canvas.width != anim_.width || canvas.height != anim_.height) {
        if (!canvas.reset(anim_.width, anim_.height, colour_)) return false;
        saved_.clear();
        if (next_ > 0) {
            // A canvas handed in afresh: replay up to here.
            const size_t target = next_;
            next_ = 0;
            while (next_ < target)
                if (!Next(canvas)) return false;
        }
    } else {
        const GifFrame& prev = anim_.frames[next_ - 1];
        if (prev.disposal == 2) {
            const uint8_t b = uint8_t(colour_ >> 16), g = uint8_t(colour_ >> 8), r = uint8_t(colour_);
            for (int32_t y = 0; y < prev.height; ++y) {
                uint8_t* p = canvas.row(prev.top + y) + size_t(prev.left) * 3;
                for (int32_t x = 0; x < prev.width; ++x, p += 3) {
                    p[0] = b;
                    p[1] = g;
                    p[2] = r;
                }
            }
        } else if (prev.disposal == 3 && !saved_.empty()) {
            canvas = saved_;
        }
    }
    const GifFrame& f = anim_.frames[next_];
    if (f.disposal == 3)
        saved_ = canvas;
    else
        saved_.clear();
    for (int32_t y = 0; y < f.height; ++y) {
        const uint8_t* idx = f.indexes.data() + size_t(y) * f.width;
        uint8_t* p = canvas.row(f.top + y) + size_t(f.left) * 3;
        for (int32_t x = 0; x < f.width; ++x, p += 3) {
            const int i = idx[x];
            if (i == f.transparentIndex) continue;
            const uint32_t c = f.palette[size_t(i)];
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
        }
    }
    ++next_;
    return true;
}

namespace {

bool IsJpegType(const QString& t) { return t == "JPG" || t == "JPE" || t == "JPEG"; }
bool IsBitmapType(const QString& t) { return t == "BMP" || t == "DIB" || t == "RLE"; }
bool IsDrawnType(const QString& t) { return t == "ICO" || t == "WMF" || t == "EMF"; }

// Remembers whether a callback asked to stop, so that a stopped render can end at once.
struct StopWatch {
    bool stopped = false;
    DecoderProgress wrap(const DecoderProgress& p) {
        if (!p) return {};
        return [this, &p](int percent, RowSpan rows) {
            const bool go = p(percent, rows);
            if (!go) stopped = true;
            return go;
        };
    }
};

}  // namespace

RenderResult RenderThumbnail(const PictureSource& source, const QString& type, PictureBitmap& destination,
                             int32_t boxWidth, int32_t boxHeight, const ScaleProgress& scaleProgress,
                             const DecoderProgress& decoderProgress) {
    RenderResult result;
    StopWatch watch;
    DecodeOptions options;
    options.progress = watch.wrap(decoderProgress);
    if (IsJpegType(type)) {
        int32_t w = 0, h = 0;
        if (!decoders::JpegPictureSize(source, w, h)) return result;
        options.denominator = ShrinkFactor(w, h, boxWidth, boxHeight);
    }
    PictureBitmap picture;
    PictureInfo info;
    if (!DecodePicture(source, type, options, picture, info)) return result;
    result.width = info.width;
    result.height = info.height;
    result.bitsPerPixel = BitsPerPixelOf(info);
    if (watch.stopped) {
        destination = std::move(picture);
        result.ok = true;
        return result;
    }
    if (!IsJpegType(type) && !IsDrawnType(type)) {
        const int factor = ShrinkFactor(info.width, info.height, boxWidth, boxHeight);
        if (factor > 1 && !BoxShrink(picture, factor, scaleProgress)) {
            destination = std::move(picture);
            result.ok = true;
            return result;
        }
    }
    const FittedSize fit = FitSize(picture.width, picture.height, boxWidth, boxHeight);
    const bool go = AreaResample(picture, destination, fit.width, fit.height, White, scaleProgress);
    if (destination.empty()) return result;
    if (go && !IsDrawnType(type) && (fit.width != info.width || fit.height != info.height)) Sharpen(destination);
    if (IsBitmapType(type) && (info.width == 0 || info.height == 0)) return result;
    result.ok = true;
    return result;
}

RenderResult RenderThumbnail(const QString& path, PictureBitmap& destination, int32_t boxWidth, int32_t boxHeight,
                             const ScaleProgress& scaleProgress, const DecoderProgress& decoderProgress) {
    return RenderThumbnail(PictureSource::file(path), PictureTypeOf(path), destination, boxWidth, boxHeight,
                           scaleProgress, decoderProgress);
}

RenderResult RenderPreview(const PictureSource& source, const QString& type, PictureBitmap& destination,
                           GifAnimation* gifHolder, uint32_t background, int32_t boxWidth, int32_t boxHeight,
                           bool fullSize, const ScaleProgress& scaleProgress, const DecoderProgress& streamingProgress,
                           const DecoderProgress& loadingProgress) {
    RenderResult result;
    PictureInfo info;
    if (TypeStreams(type)) {
        StreamingReduction request;
        request.destination = &destination;
        request.boxWidth = boxWidth;
        request.boxHeight = boxHeight;
        request.fullSize = fullSize;
        request.background = background;
        DecodeOptions options;
        options.progress = streamingProgress;
        options.streaming = &request;
        PictureBitmap unused;
        if (!DecodePicture(source, type, options, unused, info)) {
            destination.clear();
            return result;
        }
        result.ok = !destination.empty();
        result.width = info.width;
        result.height = info.height;
        return result;
    }

    StopWatch watch;
    DecodeOptions options;
    options.progress = watch.wrap(loadingProgress);
    options.gifHolder = gifHolder;
    PictureBitmap picture;
    if (gifHolder) gifHolder->clear();
    if (!DecodePicture(source, type, options, picture, info)) {
        destination.clear();
        return result;
    }
    result.width = info.width;
    result.height = info.height;
    if (fullSize || watch.stopped) {
        destination = std::move(picture);
        if (fullSize && IsBitmapType(type) && loadingProgress) loadingProgress(100, RowSpan{0, destination.height});
    } else {
        const FittedSize fit = FitSize(picture.width, picture.height, boxWidth, boxHeight);
        const uint32_t fill = IsBitmapType(type) || IsDrawnType(type) ? background : White;
        AreaResample(picture, destination, fit.width, fit.height, fill, scaleProgress);
        if (destination.empty()) return result;
    }
    result.ok = true;
    return result;
}

RenderResult RenderPreview(const QString& path, PictureBitmap& destination, GifAnimation* gifHolder,
                           uint32_t background, int32_t boxWidth, int32_t boxHeight, bool fullSize,
                           const ScaleProgress& scaleProgress, const DecoderProgress& streamingProgress,
                           const DecoderProgress& loadingProgress) {
    return RenderPreview(PictureSource::file(path), PictureTypeOf(path), destination, gifHolder, background, boxWidth,
                         boxHeight, fullSize, scaleProgress, streamingProgress, loadingProgress);
}

}  // namespace velmora
