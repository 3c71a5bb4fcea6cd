// ZSoft PCX: run-length encoded scan lines of one to four planes; monochrome, 16 colours packed
// or planar, 256 colours with the palette at the end of the file, and 24 bits in three planes.

#include "Decoders.h"
#include "FormatBytes.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace velmora::decoders {

namespace {

constexpr size_t HeaderSize = 128;

enum class Layout { Packed, Planar, Rgb };

constexpr uint8_t EgaColours[48] = {0,   0,   0,   0,   0,   170, 0,   170, 0,   0,   170, 170, 170, 0,   0,   170,
                                    0,   170, 170, 85,  0,   170, 170, 170, 85,  85,  85,  85,  85,  255, 85,  255,
                                    85,  85,  255, 255, 255, 85,  85,  255, 85,  255, 255, 255, 85,  255, 255, 255};

// Runs may carry on past the end of a scan line; the run left over starts the next one.
struct RleState {
    int left = 0;
    uint8_t value = 0;
};

bool UnpackLine(const uint8_t* d, size_t size, size_t& pos, RleState& st, uint8_t* line, size_t length) {
    size_t o = 0;
    if (st.left > 0) {
        o = std::min(size_t(st.left), length);
        std::memset(line, st.value, o);
        st.left -= int(o);
    }
    // While two bytes remain a code and its value can be read without further checks; the
    // choice between literal and run is made without a branch, which matters on photographs.
    while (o < length && pos + 1 < size) {
        if constexpr (std::endian::native == std::endian::little) {
            // Literal bytes (top two bits not both set) are taken eight at a time.
            if (pos + 8 <= size && o + 8 <= length) {
                uint64_t w;
                std::memcpy(&w, d + pos, 8);
                const uint64_t codes = w & (w << 1) & 0x8080808080808080ull;
                const size_t literal = codes ? size_t(std::countr_zero(codes)) >> 3 : 8;
                std::memcpy(line + o, &w, 8);
                o += literal;
                pos += literal;
                if (literal == 8 || pos + 1 >= size) continue;
            }
        }
        const uint8_t b = d[pos];
        const size_t run = b >= 0xC0;  // 0 or 1
        const uint8_t v = d[pos + run];
        const size_t count = ((b & 0x3F) - 1) * run + 1;
        pos += 1 + run;
        if (count == 1) {
            line[o++] = v;
            continue;
        }
        const size_t n = std::min(count, length - o);
        std::memset(line + o, v, n);
        o += n;
        if (n < count) {
            st.left = int(count - n);
            st.value = v;
        }
    }
    if (o < length && pos < size && d[pos] < 0xC0) line[o++] = d[pos++];
    return o == length;
}

}  // namespace

bool DecodePcx(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes src(source);
    if (!src.ok() || src.size() < HeaderSize) return false;
    const uint8_t* d = src.data();
    const size_t size = src.size();

    const int encoding = d[2], bits = d[3], planes = d[65];
    const int xmin = Le16(d + 4), ymin = Le16(d + 6), xmax = Le16(d + 8), ymax = Le16(d + 10);
    const size_t bytesPerLine = Le16(d + 66);
    if (d[0] != 0x0A || encoding > 1 || xmax < xmin || ymax < ymin) return false;
    const int width = xmax - xmin + 1, height = ymax - ymin + 1;

    Layout layout;
    int depth;  // the depth a reader would hold the picture in
    if (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) {
        layout = Layout::Packed;
        depth = bits == 2 ? 4 : bits;
    } else if (bits == 1 && planes >= 2 && planes <= 4) {
        layout = Layout::Planar;
        depth = 4;
    } else if (bits == 8 && (planes == 3 || planes == 4)) {
        layout = Layout::Rgb;
        depth = planes * 8;
    } else {
        return false;
    }
    if (bytesPerLine < (size_t(width) * size_t(bits) + 7) / 8) return false;

    Palette pal;
    if (bits == 8 && planes == 1) {
        // The 256-colour palette follows the picture data behind a 12 byte; without it the
        // picture is taken as grey.
        if (size >= HeaderSize + 769 && d[size - 769] == 0x0C) {
            const uint8_t* p = d + size - 768;
            for (int i = 0; i < 256; ++i) pal.set(i, p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
            pal.count = 256;
        } else {
            pal.greyRamp(256);
        }
    } else if (bits == 1 && planes == 1) {
        pal.set(0, 0, 0, 0);
        pal.set(1, 255, 255, 255);
        pal.count = 2;
    } else {
        // Version 3 files carry no palette, and some writers leave it empty: the display's
        // default 16 colours are meant then.
        bool empty = true;
        for (int i = 0; i < 48; ++i) empty = empty && d[16 + i] == 0;
        const uint8_t* p = d[1] == 3 || empty ? EgaColours : d + 16;
        for (int i = 0; i < 16; ++i) pal.set(i, p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
        pal.count = 16;
    }

    const size_t lineBytes = bytesPerLine * size_t(planes);
    const uint64_t total = uint64_t(lineBytes) * uint64_t(height);
    // Two encoded bytes give at most 63 decoded ones.
    if (encoding == 1 ? (size - HeaderSize) * 32 < total : size - HeaderSize < total) return false;

    info.width = width;
    info.height = height;
    info.bitsPerPixel = uint8_t(depth);
    if (!PictureFits(width, height)) return false;
    if (!out.Begin(width, height, false)) return false;

    std::vector<uint8_t> line(lineBytes);
    std::vector<uint8_t> index(layout == Layout::Rgb ? 0 : size_t(width));
    std::vector<uint8_t> bgr(size_t(width) * 3);
    size_t pos = HeaderSize;
    RleState state;
    for (int y = 0; y < height; ++y) {
        const uint8_t* l;
        if (encoding == 1) {
            if (!UnpackLine(d, size, pos, state, line.data(), lineBytes)) return false;
            l = line.data();
        } else {
            l = d + pos;
            pos += lineBytes;
        }
        uint8_t* o = bgr.data();
        switch (layout) {
        case Layout::Rgb: {
            const uint8_t *r = l, *g = l + bytesPerLine, *b = l + 2 * bytesPerLine;
            for (int x = 0; x < width; ++x, o += 3) {
                o[0] = b[x];
                o[1] = g[x];
                o[2] = r[x];
            }
            break;
        }
        case Layout::Packed:
            if (bits == 8) {
                ExpandIndexes(l, width, pal, o);
                break;
            }
            for (int x = 0; x < width; ++x) {
                const int bit = x * bits;
                index[x] = uint8_t((l[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1));
            }
            ExpandIndexes(index.data(), width, pal, o);
            break;
        case Layout::Planar:
            for (int x = 0; x < width; ++x) {
                const int shift = 7 - (x & 7);
                int v = 0;
                for (int p = 0; p < planes; ++p) v |= ((l[size_t(p) * bytesPerLine + size_t(x >> 3)] >> shift) & 1) << p;
                index[x] = uint8_t(v);
            }
            ExpandIndexes(index.data(), width, pal, o);
            break;
        }
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
