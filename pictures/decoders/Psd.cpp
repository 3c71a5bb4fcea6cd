// Photoshop: only the flattened composite at the end of the file is read, raw or PackBits
// compressed, in bitmap, grey, duotone, indexed, RGB or CMYK mode at 8 or 16 bits a channel.
// The composite is stored plane by plane, so each output row gathers one row of every plane.

#include "Decoders.h"
#include "FormatBytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora::decoders {

namespace {

enum Mode { Bitmap = 0, Grey = 1, Indexed = 2, Rgb = 3, Cmyk = 4, Duotone = 8 };

// PackBits into exactly length bytes; a run past the end of the row is cut there.
bool UnpackBits(const uint8_t* s, size_t n, uint8_t* row, size_t length) {
    size_t i = 0, o = 0;
    while (o < length) {
        if (i >= n) return false;
        const int c = int8_t(s[i++]);
        if (c >= 0) {
            const size_t count = size_t(c) + 1;
            if (count > n - i) return false;
            std::memcpy(row + o, s + i, std::min(count, length - o));
            i += count;
            o = std::min(length, o + count);
        } else if (c != -128) {
            if (i >= n) return false;
            const size_t count = size_t(1 - c);
            std::memset(row + o, s[i++], std::min(count, length - o));
            o = std::min(length, o + count);
        }
    }
    return true;
}

int DepthOf(int bits) {
    switch (bits) {
    case 1: case 4: case 8: case 15: case 16: case 24: case 32: return bits;
    default: return 16;
    }
}

}  // namespace

bool DecodePsd(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes src(source);
    if (!src.ok() || src.size() < 26) return false;
    const uint8_t* d = src.data();
    const size_t size = src.size();
    if (std::memcmp(d, "8BPS", 4) != 0 || Be16(d + 4) != 1) return false;

    const int channels = Be16(d + 12);
    const uint32_t height = Be32(d + 14), width = Be32(d + 18);
    const int bits = Be16(d + 22), mode = Be16(d + 24);
    if (channels < 1 || channels > 56 || width < 1 || height < 1 || width > 300000 || height > 300000) return false;

    int used;  // colour planes read
    switch (mode) {
    case Bitmap: used = 1; if (bits != 1) return false; break;
    case Grey: case Duotone: used = 1; if (bits != 8 && bits != 16) return false; break;
    case Indexed: used = 1; if (bits != 8) return false; break;
    case Rgb: used = 3; if (bits != 8 && bits != 16) return false; break;
    case Cmyk: used = 4; if (bits != 8 && bits != 16) return false; break;
    default: return false;
    }
    if (channels < used || !PictureFits(width, height)) return false;

    // Colour mode data (the palette of an indexed picture), image resources, layers: skip.
    size_t pos = 26;
    const uint8_t* colours = nullptr;
    for (int section = 0; section < 3; ++section) {
        if (!Within(pos, 4, size)) return false;
        const uint32_t length = Be32(d + pos);
        pos += 4;
        if (!Within(pos, length, size)) return false;
        if (section == 0 && length >= 768) colours = d + pos;
        pos += length;
    }
    if (mode == Indexed && !colours) return false;
    if (!Within(pos, 2, size)) return false;
    const int compression = Be16(d + pos);
    pos += 2;
    if (compression > 1) return false;

    const size_t rowBytes = bits == 1 ? (size_t(width) + 7) / 8 : size_t(width) * size_t(bits / 8);
    // Where each used plane's row starts, and how many bytes it has.
    const uint64_t tableBytes = compression == 1 ? uint64_t(channels) * height * 2 : 0;
    if (compression == 0 ? !Within(pos, uint64_t(rowBytes) * height * uint64_t(used), size) : !Within(pos, tableBytes, size))
        return false;
    std::vector<size_t> start(size_t(used) * height), length(compression == 1 ? start.size() : 0);
    if (compression == 0) {
        for (size_t i = 0; i < start.size(); ++i) start[i] = pos + i * rowBytes;
    } else {
        size_t at = pos + size_t(tableBytes);
        for (size_t i = 0; i < start.size(); ++i) {
            const size_t n = Be16(d + pos + 2 * i);
            // Two bytes of PackBits give at most 128.
            if (n * 64 < rowBytes || !Within(at, n, size)) return false;
            start[i] = at;
            length[i] = n;
            at += n;
        }
    }

    const int stored = mode == Bitmap ? 1 : mode == Indexed ? 8 : std::min(channels, used + 1) * bits;
    info.width = int32_t(width);
    info.height = int32_t(height);
    info.bitsPerPixel = uint8_t(DepthOf(stored));
    if (!out.Begin(int32_t(width), int32_t(height), false)) return false;

    Palette pal;
    if (mode == Indexed)
        for (int i = 0; i < 256; ++i) pal.set(i, colours[i], colours[256 + i], colours[512 + i]);

    std::vector<uint8_t> planes(compression == 1 ? rowBytes * size_t(used) : 0);
    std::vector<uint8_t> bgr(size_t(width) * 3);
    const size_t step = bits == 16 ? 2 : 1;  // of 16-bit samples the high byte is taken
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* p[4];
        for (int c = 0; c < used; ++c) {
            const size_t i = size_t(c) * height + y;
            if (compression == 1) {
                uint8_t* row = planes.data() + size_t(c) * rowBytes;
                if (!UnpackBits(d + start[i], length[i], row, rowBytes)) return false;
                p[c] = row;
            } else {
                p[c] = d + start[i];
            }
        }
        uint8_t* o = bgr.data();
        switch (mode) {
        case Bitmap:
            for (uint32_t x = 0; x < width; ++x, o += 3)
                o[0] = o[1] = o[2] = (p[0][x >> 3] >> (7 - (x & 7))) & 1 ? 0 : 255;
            break;
        case Grey:
        case Duotone:
            for (uint32_t x = 0; x < width; ++x, o += 3) o[0] = o[1] = o[2] = p[0][x * step];
            break;
        case Indexed:
            ExpandIndexes(p[0], int(width), pal, o);
            break;
        case Rgb:
            for (uint32_t x = 0; x < width; ++x, o += 3) {
                o[0] = p[2][x * step];
                o[1] = p[1][x * step];
                o[2] = p[0][x * step];
            }
            break;
        case Cmyk:
            // Ink is stored inverted: 255 is none.
            for (uint32_t x = 0; x < width; ++x, o += 3) {
                const int k = p[3][x * step];
                o[0] = uint8_t((p[2][x * step] * k + 127) / 255);
                o[1] = uint8_t((p[1][x * step] * k + 127) / 255);
                o[2] = uint8_t((p[0][x * step] * k + 127) / 255);
            }
            break;
        }
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
