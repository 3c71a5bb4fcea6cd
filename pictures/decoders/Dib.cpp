#include "Dib.h"

#include "pictures/Picture.h"

#include <algorithm>
#include <cstring>

namespace velmora::decoders::dib {

namespace {

int Shift(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

uint8_t Channel(uint32_t px, uint32_t mask) {
    if (!mask) return 0;
    const uint32_t m = mask >> Shift(mask);
    const uint32_t v = (px & mask) >> Shift(mask);
    return uint8_t(uint64_t(v) * 255 / m);
}

}  // namespace

bool ParseHeader(const uint8_t* d, size_t size, size_t start, bool heightIsDoubled, Header& h) {
    h = Header{};
    if (start > size || size - start < 12) return false;
    const uint8_t* p = d + start;
    const size_t avail = size - start;
    const uint32_t hs = Le32(p);
    if (hs < 12 || hs > avail || hs > 1024) return false;
    int64_t width = 0, height = 0;
    int planes = 0;
    bool core = hs == 12;
    if (core) {
        width = Le16(p + 4);
        height = Le16(p + 6);
        planes = Le16(p + 8);
        h.bitCount = Le16(p + 10);
    } else {
        if (hs < 16) return false;
        width = int32_t(Le32(p + 4));
        height = int32_t(Le32(p + 8));
        planes = Le16(p + 12);
        h.bitCount = Le16(p + 14);
        if (hs >= 20) h.compression = Le32(p + 16);
    }
    if (planes != 1) return false;
    if (heightIsDoubled) height /= 2;
    if (height < 0) {
        h.topDown = true;
        height = -height;
    }
    if (width <= 0 || height <= 0 || !PictureFits(width, height)) return false;
    h.width = int32_t(width);
    h.height = int32_t(height);

    switch (h.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
    }
    switch (h.compression) {
    case 0: break;
    case 1: if (h.bitCount != 8 || h.topDown) return false; break;
    case 2: if (h.bitCount != 4 || h.topDown) return false; break;
    case 3: case 6: if (h.bitCount != 16 && h.bitCount != 32) return false; break;
    default: return false;  // embedded JPEG or PNG, or unknown
    }

    size_t pos = start + hs;
    if (h.bitCount == 16) {
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
    } else if (h.bitCount == 32) {
        h.masks[0] = 0xFF0000;
        h.masks[1] = 0x00FF00;
        h.masks[2] = 0x0000FF;
    }
    if (h.compression == 3 || h.compression == 6) {
        const int count = h.compression == 6 ? 4 : 3;
        if (hs >= 52) {
            for (int i = 0; i < 3; ++i) h.masks[i] = Le32(p + 40 + 4 * i);
            if (hs >= 56) h.masks[3] = Le32(p + 52);
        } else {
            if (size - pos < size_t(count) * 4) return false;
            for (int i = 0; i < count; ++i) h.masks[i] = Le32(d + pos + 4 * i);
            pos += size_t(count) * 4;
        }
        if (!h.masks[0] && !h.masks[1] && !h.masks[2]) return false;
    } else if (h.bitCount == 32 && hs >= 56) {
        h.masks[3] = Le32(p + 52);
    }

    size_t entries = 0;
    if (!core && hs >= 36) entries = Le32(p + 32);
    if (h.bitCount <= 8) {
        const size_t full = size_t(1) << h.bitCount;
        if (entries == 0 || entries > full) entries = full;
    } else if (entries > 256) {
        return false;
    }
    const size_t entryBytes = core ? 3 : 4;
    if (entries > (size - pos) / entryBytes) {
        // Old files often give a full table that the pixel data overlaps; take what is there.
        if (h.bitCount > 8) return false;
        entries = (size - pos) / entryBytes;
        if (entries == 0) return false;
    }
    if (h.bitCount <= 8) {
        h.palette.resize(entries * 3);
        for (size_t i = 0; i < entries; ++i) std::memcpy(&h.palette[i * 3], d + pos + i * entryBytes, 3);
    }
    pos += entries * entryBytes;
    h.end = pos;
    return true;
}

bool UnpackRow(const Header& h, const uint8_t* src, uint8_t* bgr, uint8_t* alpha) {
    const int32_t w = h.width;
    const uint8_t* pal = h.palette.data();
    const int colours = h.colours();
    switch (h.bitCount) {
    case 1: case 4: case 8: {
        const int bits = h.bitCount;
        const int perByte = 8 / bits;
        const int mask = (1 << bits) - 1;
        for (int32_t x = 0; x < w; ++x) {
            const int shift = 8 - bits * (x % perByte + 1);
            const int i = (src[x / perByte] >> shift) & mask;
            if (i >= colours) return false;
            std::memcpy(bgr + size_t(x) * 3, pal + i * 3, 3);
        }
        return true;
    }
    case 24:
        std::memcpy(bgr, src, size_t(w) * 3);
        return true;
    case 16: case 32: {
        const bool plain32 = h.bitCount == 32 && h.masks[0] == 0xFF0000 && h.masks[1] == 0xFF00 && h.masks[2] == 0xFF;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* o = bgr + size_t(x) * 3;
            if (plain32) {
                std::memcpy(o, src + size_t(x) * 4, 3);
                if (alpha) alpha[x] = src[size_t(x) * 4 + 3];
                continue;
            }
            const uint32_t px = h.bitCount == 16 ? Le16(src + size_t(x) * 2) : Le32(src + size_t(x) * 4);
            o[0] = Channel(px, h.masks[2]);
            o[1] = Channel(px, h.masks[1]);
            o[2] = Channel(px, h.masks[0]);
            if (alpha) alpha[x] = h.masks[3] ? Channel(px, h.masks[3]) : 255;
        }
        return true;
    }
    }
    return false;
}

bool DecodeRle(const Header& h, const uint8_t* d, size_t size, std::vector<uint8_t>& idx) {
    const int32_t w = h.width, ht = h.height;
    const int colours = h.colours();
    const bool four = h.compression == 2;
    idx.assign(size_t(w) * size_t(ht), 0);
    int64_t x = 0, y = 0;
    size_t pos = 0;
    // Writers pad rows with runs up to the stored row length; pixels past the row are dropped.
    auto put = [&](int i) {
        if (i >= colours || y >= ht) return false;
        if (x < w) idx[size_t(y) * w + size_t(x)] = uint8_t(i);
        ++x;
        return true;
    };
    while (pos + 2 <= size) {
        const int count = d[pos], value = d[pos + 1];
        pos += 2;
        if (count > 0) {
            for (int k = 0; k < count; ++k) {
                const int i = four ? (k & 1 ? value & 15 : value >> 4) : value;
                if (!put(i)) return false;
            }
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            ++y;
            break;
        case 1:  // end of picture
            return true;
        case 2:  // move right and up
            if (pos + 2 > size) return false;
            x += d[pos];
            y += d[pos + 1];
            pos += 2;
            if (y > ht) return false;  // a move past the bottom; past the right edge only drops pixels
            break;
        default: {  // literal pixels, padded to a whole word
            const size_t bytes = four ? (size_t(value) + 1) / 2 : size_t(value);
            if (pos + bytes > size) return false;
            for (int k = 0; k < value; ++k) {
                const int i = four ? (k & 1 ? d[pos + k / 2] & 15 : d[pos + k / 2] >> 4) : d[pos + k];
                if (!put(i)) return false;
            }
            pos += (bytes + 1) & ~size_t(1);
            break;
        }
        }
        if (y > ht) return false;
    }
    // Data that ends without the end marker is whole only when every row was closed.
    return y >= ht;
}

uint8_t Depth(const Header& h) {
    if (h.bitCount == 16 && h.masks[0] == 0x7C00 && h.masks[1] == 0x03E0 && h.masks[2] == 0x001F) return 15;
    return uint8_t(h.bitCount);
}

}  // namespace velmora::decoders::dib
