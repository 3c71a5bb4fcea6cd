// Portable bit, grey and pixel maps: P1 to P3 as text, P4 to P6 as bytes, samples of up to
// 16 bits scaled from their maximum value to 8 bits.

#include "Decoders.h"
#include "FormatBytes.h"

#include <vector>

namespace velmora::decoders {

namespace {

inline bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct Text {
    const uint8_t* d;
    size_t size;
    size_t pos;

    void skip() {
        while (pos < size) {
            if (IsSpace(d[pos])) {
                ++pos;
            } else if (d[pos] == '#') {
                while (pos < size && d[pos] != '\n' && d[pos] != '\r') ++pos;
            } else {
                break;
            }
        }
    }
    // A decimal number of at most limit; false on anything else.
    bool number(uint32_t limit, uint32_t& v) {
        skip();
        if (pos >= size || d[pos] < '0' || d[pos] > '9') return false;
        uint64_t n = 0;
        while (pos < size && d[pos] >= '0' && d[pos] <= '9') {
            n = n * 10 + uint32_t(d[pos++] - '0');
            if (n > limit) return false;
        }
        v = uint32_t(n);
        return true;
    }
};

}  // namespace

bool DecodePnm(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes src(source);
    if (!src.ok() || src.size() < 3) return false;
    const uint8_t* d = src.data();
    const size_t size = src.size();
    if (d[0] != 'P' || d[1] < '1' || d[1] > '6') return false;
    const int kind = d[1] - '0';
    const bool binary = kind >= 4;
    const int format = binary ? kind - 3 : kind;  // 1 bit map, 2 grey map, 3 pixel map
    const int samples = format == 3 ? 3 : 1;

    Text t{d, size, 2};
    uint32_t width = 0, height = 0, maxval = 1;
    if (!t.number(INT32_MAX, width) || !t.number(INT32_MAX, height)) return false;
    if (format != 1 && (!t.number(65535, maxval) || maxval == 0)) return false;
    if (width == 0 || height == 0 || !PictureFits(width, height)) return false;

    const uint64_t values = uint64_t(width) * height * uint64_t(samples);
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    const size_t rowBytes = format == 1 ? (size_t(width) + 7) / 8 : size_t(width) * size_t(samples) * sampleBytes;
    if (binary) {
        // Exactly one white-space character ends the header.
        if (t.pos >= size || !IsSpace(d[t.pos])) return false;
        ++t.pos;
        if (!Within(t.pos, uint64_t(rowBytes) * height, size)) return false;
    } else if (values > size - t.pos) {
        return false;  // every value takes at least one character
    }

    const int stored = format == 1 ? 1 : samples * (maxval > 255 ? 16 : 8);
    info.width = int32_t(width);
    info.height = int32_t(height);
    info.bitsPerPixel = uint8_t(stored == 48 ? 16 : stored);
    if (!out.Begin(int32_t(width), int32_t(height), false)) return false;

    // Samples above the maximum are out of the format but harmless: they count as the maximum.
    std::vector<uint8_t> scale(size_t(maxval) + 1);
    for (uint32_t v = 0; v <= maxval; ++v) scale[v] = uint8_t((uint64_t(v) * 255 + maxval / 2) / maxval);
    std::vector<uint8_t> row(size_t(width) * size_t(samples));
    std::vector<uint8_t> bgr(size_t(width) * 3);
    const size_t count = row.size();

    for (uint32_t y = 0; y < height; ++y) {
        if (format == 1) {
            // A set bit is black.
            if (binary) {
                const uint8_t* p = d + t.pos;
                for (uint32_t x = 0; x < width; ++x) row[x] = (p[x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
                t.pos += rowBytes;
            } else {
                for (uint32_t x = 0; x < width; ++x) {
                    t.skip();
                    if (t.pos >= size || (d[t.pos] != '0' && d[t.pos] != '1')) return false;
                    row[x] = d[t.pos++] == '1' ? 0 : 255;
                }
            }
        } else if (binary && maxval == 255) {
            // The common case needs no scaling: straight from the file to blue-green-red.
            const uint8_t* p = d + t.pos;
            t.pos += rowBytes;
            uint8_t* o = bgr.data();
            if (samples == 3) {
                for (uint32_t x = 0; x < width; ++x, o += 3, p += 3) {
                    o[0] = p[2];
                    o[1] = p[1];
                    o[2] = p[0];
                }
            } else {
                for (uint32_t x = 0; x < width; ++x, o += 3) o[0] = o[1] = o[2] = p[x];
            }
            if (!out.Row(bgr.data())) return true;
            continue;
        } else if (binary) {
            const uint8_t* p = d + t.pos;
            if (sampleBytes == 1) {
                for (size_t i = 0; i < count; ++i) row[i] = scale[p[i] < maxval ? p[i] : maxval];
            } else {
                for (size_t i = 0; i < count; ++i) {
                    const uint32_t v = Be16(p + 2 * i);
                    row[i] = scale[v < maxval ? v : maxval];
                }
            }
            t.pos += rowBytes;
        } else {
            for (size_t i = 0; i < count; ++i) {
                uint32_t v;
                if (!t.number(65535, v)) return false;
                row[i] = scale[v < maxval ? v : maxval];
            }
        }
        uint8_t* o = bgr.data();
        if (samples == 3) {
            for (uint32_t x = 0; x < width; ++x, o += 3) {
                o[0] = row[x * 3 + 2];
                o[1] = row[x * 3 + 1];
                o[2] = row[x * 3];
            }
        } else {
            for (uint32_t x = 0; x < width; ++x, o += 3) o[0] = o[1] = o[2] = row[x];
        }
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
