#pragma once
// Small readers shared by the decoders of the simple formats: every read is checked against the
// end of the bytes, so a decoder can test once and then walk the data with plain loops.

#include <cstddef>
#include <cstdint>

namespace velmora::decoders {

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }

// True when [offset, offset + length) lies inside a buffer of size bytes, without overflow.
inline bool Within(uint64_t offset, uint64_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

// A palette of up to 256 colours as blue, green, red triples, ready to copy into a row.
struct Palette {
    uint8_t bgr[256 * 3] = {};
    int count = 0;

    void set(int i, uint8_t r, uint8_t g, uint8_t b) {
        bgr[i * 3] = b;
        bgr[i * 3 + 1] = g;
        bgr[i * 3 + 2] = r;
    }
    void greyRamp(int n) {
        count = n;
        for (int i = 0; i < n; ++i) {
            const uint8_t v = uint8_t(n > 1 ? i * 255 / (n - 1) : 0);
            set(i, v, v, v);
        }
    }
};

// Expands indexes to blue-green-red through the palette. Indexes were checked by the caller.
inline void ExpandIndexes(const uint8_t* index, int width, const Palette& pal, uint8_t* bgr) {
    for (int x = 0; x < width; ++x) {
        const uint8_t* c = pal.bgr + index[x] * 3;
        bgr[0] = c[0];
        bgr[1] = c[1];
        bgr[2] = c[2];
        bgr += 3;
    }
}

// The largest index in a row, to check it against the palette once per row.
inline uint8_t MaxIndex(const uint8_t* index, int width) {
    uint8_t m = 0;
    for (int x = 0; x < width; ++x) m = index[x] > m ? index[x] : m;
    return m;
}

}  // namespace velmora::decoders
