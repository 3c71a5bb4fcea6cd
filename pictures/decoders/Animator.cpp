// Autodesk Animator pictures and cels of the original program: a 32-byte header tagged 0x9119,
// a palette of 256 six-bit colours and then one uncompressed byte a pixel, top row first. The
// later variants (Animator Pro's and the compressed ones) are not read.

#include "Decoders.h"
#include "FormatBytes.h"

#include <vector>

namespace velmora::decoders {

namespace {
constexpr size_t HeaderSize = 32;
constexpr size_t PaletteSize = 768;
}  // namespace

bool DecodeAnimator(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes src(source);
    if (!src.ok() || src.size() < HeaderSize + PaletteSize) return false;
    const uint8_t* d = src.data();
    const size_t size = src.size();
    const int width = Le16(d + 2), height = Le16(d + 4);
    if (Le16(d) != 0x9119 || d[10] != 8 || d[11] != 0 || width == 0 || height == 0) return false;
    const size_t pixels = HeaderSize + PaletteSize;
    if (!Within(pixels, uint64_t(width) * uint64_t(height), size)) return false;

    info.width = width;
    info.height = height;
    info.bitsPerPixel = 8;
    if (!PictureFits(width, height)) return false;
    if (!out.Begin(width, height, false)) return false;

    Palette pal;
    for (int i = 0; i < 256; ++i) {
        uint8_t c[3];
        for (int k = 0; k < 3; ++k) {
            const int v = d[HeaderSize + size_t(i) * 3 + size_t(k)] & 63;  // six bits a primary
            c[k] = uint8_t((v << 2) | (v >> 4));
        }
        pal.set(i, c[0], c[1], c[2]);
    }
    pal.count = 256;

    std::vector<uint8_t> bgr(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        ExpandIndexes(d + pixels + size_t(y) * size_t(width), width, pal, bgr.data());
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
