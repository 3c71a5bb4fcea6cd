// Truevision Targa: colour-mapped, true-colour and grey pictures, raw or run-length encoded,
// stored from the bottom (the usual case) or from the top.

#include "Decoders.h"
#include "FormatBytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora::decoders {

namespace {

enum class Kind { Mapped8, Mapped16, Bgr15, Bgr24, Bgr32, Grey8, Grey16 };

inline void From555(uint16_t w, uint8_t* bgr) {
    const int r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
    bgr[0] = uint8_t((b << 3) | (b >> 2));
    bgr[1] = uint8_t((g << 3) | (g >> 2));
    bgr[2] = uint8_t((r << 3) | (r >> 2));
}

// A colour-map entry of 15/16, 24 or 32 bits as blue-green-red.
inline void MapEntry(const uint8_t* p, int bits, uint8_t* bgr) {
    if (bits <= 16) {
        From555(Le16(p), bgr);
    } else {
        bgr[0] = p[0];
        bgr[1] = p[1];
        bgr[2] = p[2];
    }
}

// Converts one row of stored pixels. Returns false on a colour-map index outside the map.
bool ConvertRow(Kind kind, const uint8_t* in, int width, const std::vector<uint8_t>& map,
                const std::vector<uint8_t>& mapped, uint8_t* out) {
    switch (kind) {
    case Kind::Mapped8:
        for (int x = 0; x < width; ++x, out += 3) {
            const unsigned i = in[x];
            if (!mapped[i]) return false;
            std::memcpy(out, &map[i * 3], 3);
        }
        return true;
    case Kind::Mapped16:
        for (int x = 0; x < width; ++x, out += 3) {
            const unsigned i = Le16(in + 2 * x);
            if (!mapped[i]) return false;
            std::memcpy(out, &map[i * 3], 3);
        }
        return true;
    case Kind::Bgr15:
        for (int x = 0; x < width; ++x, out += 3) From555(Le16(in + 2 * x), out);
        return true;
    case Kind::Bgr24:
        std::memcpy(out, in, size_t(width) * 3);
        return true;
    case Kind::Bgr32:
        for (int x = 0; x < width; ++x, out += 3, in += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
        return true;
    case Kind::Grey8:
        for (int x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[x];
        return true;
    case Kind::Grey16:  // grey with an attribute (alpha) byte after it
        for (int x = 0; x < width; ++x, out += 3) out[0] = out[1] = out[2] = in[2 * x];
        return true;
    }
    return false;
}

// Run-length packets may run on from one row into the next, so the state lives across rows.
struct RleState {
    int left = 0;  // pixels still to come from the current packet
    bool run = false;
    uint8_t pixel[4] = {};
};

bool UnpackRow(const uint8_t* d, size_t size, size_t& pos, RleState& st, int bpp, int width, uint8_t* row) {
    int x = 0;
    while (x < width) {
        if (st.left == 0) {
            if (pos >= size) return false;
            const uint8_t h = d[pos++];
            st.left = (h & 0x7f) + 1;
            st.run = (h & 0x80) != 0;
            if (st.run) {
                if (!Within(pos, size_t(bpp), size)) return false;
                std::memcpy(st.pixel, d + pos, size_t(bpp));
                pos += size_t(bpp);
            }
        }
        const int n = std::min(st.left, width - x);
        uint8_t* o = row + size_t(x) * size_t(bpp);
        if (st.run) {
            if (bpp == 1) {
                std::memset(o, st.pixel[0], size_t(n));
            } else {
                for (int i = 0; i < n; ++i, o += bpp) std::memcpy(o, st.pixel, size_t(bpp));
            }
        } else {
            const size_t bytes = size_t(n) * size_t(bpp);
            if (!Within(pos, bytes, size)) return false;
            std::memcpy(o, d + pos, bytes);
            pos += bytes;
        }
        st.left -= n;
        x += n;
    }
    return true;
}

void Mirror(uint8_t* bgr, int width) {
    for (int a = 0, b = width - 1; a < b; ++a, --b)
        for (int c = 0; c < 3; ++c) std::swap(bgr[a * 3 + c], bgr[b * 3 + c]);
}

}  // namespace

bool DecodeTarga(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes src(source);
    if (!src.ok() || src.size() < 18) return false;
    const uint8_t* d = src.data();
    const size_t size = src.size();

    const int idLength = d[0], mapType = d[1], type = d[2];
    const int mapFirst = Le16(d + 3), mapLength = Le16(d + 5), mapBits = d[7];
    const int width = Le16(d + 12), height = Le16(d + 14), depth = d[16], descriptor = d[17];
    const bool rle = type >= 9 && type <= 11;
    const int base = rle ? type - 8 : type;
    if (width == 0 || height == 0 || base < 1 || base > 3 || mapType > 1) return false;

    Kind kind;
    if (base == 1) {
        if (mapType != 1 || mapLength == 0 || (depth != 8 && depth != 16)) return false;
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) return false;
        kind = depth == 8 ? Kind::Mapped8 : Kind::Mapped16;
    } else if (base == 2) {
        if (depth == 15 || depth == 16) kind = Kind::Bgr15;
        else if (depth == 24) kind = Kind::Bgr24;
        else if (depth == 32) kind = Kind::Bgr32;
        else return false;
    } else {
        if (depth == 8) kind = Kind::Grey8;
        else if (depth == 16) kind = Kind::Grey16;
        else return false;
    }
    const int bpp = (depth + 7) / 8;

    size_t pos = 18 + size_t(idLength);
    std::vector<uint8_t> map, mapped;
    if (mapType == 1) {
        const int entryBytes = (mapBits + 7) / 8;
        const size_t mapBytes = size_t(mapLength) * size_t(entryBytes);
        if (!Within(pos, mapBytes, size)) return false;
        if (base == 1) {
            // Indexed by the stored value, so a lookup needs no subtraction and every value
            // outside the map is caught.
            const size_t mapSlots = size_t(1) << depth;
            map.assign(mapSlots * 3, 0);
            mapped.assign(mapSlots, 0);
            for (int i = 0; i < mapLength; ++i) {
                const size_t index = size_t(mapFirst) + size_t(i);
                if (index >= mapSlots) break;
                MapEntry(d + pos + size_t(i) * size_t(entryBytes), mapBits, &map[index * 3]);
                mapped[index] = 1;
            }
        }
        pos += mapBytes;
    }
    if (pos > size) return false;  // the identification field runs past the end

    const size_t rowBytes = size_t(width) * size_t(bpp);
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (rle) {
        // Every packet holds at most 128 pixels in at least 1 + bpp bytes.
        if ((pixels + 127) / 128 * uint64_t(1 + bpp) > size - pos) return false;
    } else if (!Within(pos, pixels * bpp, size)) {
        return false;
    }

    info.width = width;
    info.height = height;
    info.bitsPerPixel = uint8_t(depth);
    if (!PictureFits(width, height)) return false;
    if (!out.Begin(width, height, (descriptor & 0x20) == 0)) return false;

    std::vector<uint8_t> raw(rle ? rowBytes : 0);
    std::vector<uint8_t> bgr(size_t(width) * 3);
    const bool rightToLeft = (descriptor & 0x10) != 0;
    RleState state;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row;
        if (rle) {
            if (!UnpackRow(d, size, pos, state, bpp, width, raw.data())) return false;
            row = raw.data();
        } else {
            row = d + pos;
            pos += rowBytes;
        }
        if (kind == Kind::Bgr24 && !rightToLeft) {
            if (!out.Row(row)) return true;  // already blue-green-red
            continue;
        }
        if (!ConvertRow(kind, row, width, map, mapped, bgr.data())) return false;
        if (rightToLeft) Mirror(bgr.data(), width);
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
