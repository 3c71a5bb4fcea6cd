// Wavefront RLA (and its RPF revision): a 740-byte header, a table of scan-line offsets from
// the bottom row up, and per scan line one run-length encoded block for each channel. Colour
// channels of 8 bits are read; matte and auxiliary channels are skipped.

#include "Decoders.h"
#include "FormatBytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora::decoders {

namespace {

constexpr size_t HeaderSize = 740;

inline int S16(const uint8_t* p) { return int16_t(Be16(p)); }

// A count byte of 0..127 repeats the next byte count + 1 times; a negative one is followed by
// that many literal bytes.
bool UnpackChannel(const uint8_t* s, size_t n, uint8_t* row, size_t length) {
    size_t i = 0, o = 0;
    while (o < length) {
        if (i >= n) return false;
        const int c = int8_t(s[i++]);
        if (c >= 0) {
            if (i >= n) return false;
            const size_t count = std::min(size_t(c) + 1, length - o);
            std::memset(row + o, s[i++], count);
            o += count;
        } else {
            const size_t count = size_t(-c);
            if (count > n - i) return false;
            std::memcpy(row + o, s + i, std::min(count, length - o));
            i += count;
            o = std::min(length, o + count);
        }
    }
    return true;
}

}  // namespace

bool DecodeRla(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes src(source);
    if (!src.ok() || src.size() < HeaderSize) return false;
    const uint8_t* d = src.data();
    const size_t size = src.size();

    const int left = S16(d + 8), right = S16(d + 10), bottom = S16(d + 12), top = S16(d + 14);
    const int channels = S16(d + 20), mattes = S16(d + 22);
    const int bits = S16(d + 658);
    const int width = right - left + 1, height = top - bottom + 1;
    if (width < 1 || height < 1 || (channels != 1 && channels != 3)) return false;
    if (bits != 8 && bits != 0) return false;  // files older than the bit-count field leave it 0
    if (!PictureFits(width, height)) return false;

    const size_t table = HeaderSize;
    if (!Within(table, size_t(height) * 4, size)) return false;
    // Check every scan line's blocks before anything is allocated for the picture: each must
    // lie in the file and be long enough to hold a row (two bytes give at most 128).
    for (int r = 0; r < height; ++r) {
        size_t at = Be32(d + table + size_t(r) * 4);
        for (int c = 0; c < channels; ++c) {
            if (!Within(at, 2, size)) return false;
            const size_t n = Be16(d + at);
            if (n * 64 < size_t(width) || !Within(at + 2, n, size)) return false;
            at += 2 + n;
        }
    }

    const int stored = (channels + (mattes > 0 ? 1 : 0)) * 8;
    info.width = width;
    info.height = height;
    info.bitsPerPixel = uint8_t(stored == 8 || stored == 16 || stored == 24 || stored == 32 ? stored : 16);
    if (!out.Begin(width, height, true)) return false;

    std::vector<uint8_t> planes(size_t(width) * size_t(channels));
    std::vector<uint8_t> bgr(size_t(width) * 3);
    for (int r = 0; r < height; ++r) {
        size_t at = Be32(d + table + size_t(r) * 4);
        for (int c = 0; c < channels; ++c) {
            const size_t n = Be16(d + at);
            if (!UnpackChannel(d + at + 2, n, planes.data() + size_t(c) * size_t(width), size_t(width))) return false;
            at += 2 + n;
        }
        uint8_t* o = bgr.data();
        if (channels == 1) {
            for (int x = 0; x < width; ++x, o += 3) o[0] = o[1] = o[2] = planes[size_t(x)];
        } else {
            const uint8_t *red = planes.data(), *green = red + width, *blue = green + width;
            for (int x = 0; x < width; ++x, o += 3) {
                o[0] = blue[x];
                o[1] = green[x];
                o[2] = red[x];
            }
        }
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
