// Dr. Halo CUT: a 6-byte header and run-length encoded scan lines of palette indexes. The colours
// live in a separate palette file of the same name with the extension PAL; without one the
// indexes are shown as a grey ramp over 2, 16 or 256 levels, whichever the picture needs.

#include "Decoders.h"
#include "FormatBytes.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora::decoders {

namespace {

constexpr size_t HeaderSize = 6;

// One scan line: a byte count, then packets ending with a 0 byte. A packet byte with the top
// bit set repeats the next byte (count in the low bits); otherwise count literal bytes follow.
// The line must fill the row; bytes past its end are ignored.
bool UnpackLine(const uint8_t* d, size_t size, size_t& pos, uint8_t* row, int width) {
    if (!Within(pos, 2, size)) return false;
    const size_t n = Le16(d + pos);
    pos += 2;
    if (!Within(pos, n, size)) return false;
    const uint8_t* s = d + pos;
    pos += n;
    size_t i = 0;
    int x = 0;
    while (x < width) {
        if (i >= n || s[i] == 0) return false;
        const uint8_t c = s[i++];
        const int count = c & 0x7F;
        const int take = std::min(count, width - x);
        if (c & 0x80) {
            if (i >= n) return false;
            std::memset(row + x, s[i++], size_t(take));
        } else {
            if (size_t(count) > n - i) return false;
            std::memcpy(row + x, s + i, size_t(take));
            i += size_t(count);
        }
        x += take;
    }
    return true;
}

// The palette file: a 40-byte header tagged "AH" with the largest index and the largest value
// of each primary, then three 16-bit values an entry; an entry never straddles a 512-byte block.
bool ReadPalette(const QString& path, Palette& pal) {
    if (!QFileInfo(path).isFile()) return false;  // a pipe of that name would block the open
    SourceBytes src(PictureSource::file(path));
    if (!src.ok() || src.size() < 40) return false;
    const uint8_t* d = src.data();
    const size_t size = src.size();
    if (d[0] != 'A' || d[1] != 'H') return false;
    const int maxIndex = Le16(d + 12);
    const int maxValue[3] = {Le16(d + 14), Le16(d + 16), Le16(d + 18)};
    if (maxIndex > 255) return false;
    size_t pos = 40;
    for (int i = 0; i <= maxIndex; ++i) {
        if (pos % 512 > 512 - 6) pos = (pos / 512 + 1) * 512;
        if (!Within(pos, 6, size)) return false;
        uint8_t c[3];
        for (int k = 0; k < 3; ++k) {
            const int top = maxValue[k] > 0 ? maxValue[k] : 255;
            c[k] = uint8_t(std::min(Le16(d + pos + size_t(k) * 2), uint16_t(top)) * 255 / top);
        }
        pal.set(i, c[0], c[1], c[2]);
        pos += 6;
    }
    pal.count = maxIndex + 1;
    return true;
}

bool FindPalette(const QString& picture, Palette& pal) {
    if (picture.isEmpty()) return false;
    const QFileInfo fi(picture);
    const QString stem = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('.');
    for (const char* ext : {"PAL", "pal", "Pal"})
        if (ReadPalette(stem + QLatin1String(ext), pal)) return true;
    return false;
}

}  // namespace

bool DecodeCut(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes src(source);
    if (!src.ok() || src.size() < HeaderSize) return false;
    const uint8_t* d = src.data();
    const size_t size = src.size();
    const int width = Le16(d), height = Le16(d + 2);
    if (width == 0 || height == 0) return false;
    // Each line needs its count and at least two bytes for every 127 pixels.
    const uint64_t lineMin = 2 + 2 * uint64_t((width + 126) / 127);
    if (lineMin * uint64_t(height) > size - HeaderSize || !PictureFits(width, height)) return false;

    // A first pass checks every line and finds the largest index before the picture is begun.
    std::vector<uint8_t> index(static_cast<size_t>(width));
    size_t pos = HeaderSize;
    uint8_t largest = 0;
    for (int y = 0; y < height; ++y) {
        if (!UnpackLine(d, size, pos, index.data(), width)) return false;
        largest = std::max(largest, MaxIndex(index.data(), width));
    }

    Palette pal;
    if (!FindPalette(source.path, pal)) pal.greyRamp(largest < 2 ? 2 : largest < 16 ? 16 : 256);
    if (largest >= pal.count) return false;

    info.width = width;
    info.height = height;
    info.bitsPerPixel = 8;
    if (!out.Begin(width, height, false)) return false;
    std::vector<uint8_t> bgr(size_t(width) * 3);
    pos = HeaderSize;
    for (int y = 0; y < height; ++y) {
        UnpackLine(d, size, pos, index.data(), width);
        ExpandIndexes(index.data(), width, pal, bgr.data());
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
