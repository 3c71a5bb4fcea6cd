#include "Decoders.h"
#include "Dib.h"

#include <cstring>
#include <vector>

namespace velmora::decoders {

// The first icon of the file drawn on white: masked (transparent) pixels come out white, and
// 32-bit icons with alpha are blended onto white as the desktop draws them.
bool DecodeIco(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes bytes(source);
    if (!bytes.ok() || bytes.size() < 22) return false;
    const uint8_t* d = bytes.data();
    const size_t size = bytes.size();
    if (Le16(d) != 0 || (Le16(d + 2) != 1 && Le16(d + 2) != 2) || Le16(d + 4) == 0) return false;
    const uint8_t colourCount = d[8];
    const uint32_t imageSize = Le32(d + 14), imageOffset = Le32(d + 18);
    if (imageOffset >= size || imageSize > size - imageOffset) return false;
    // PNG-compressed icons are not device-independent bitmaps; they fail like damaged files.
    dib::Header h;
    if (!dib::ParseHeader(d, size, imageOffset, true, h)) return false;
    if (h.compression != 0 && h.compression != 3) return false;
    info.width = h.width;
    info.height = h.height;
    info.bitsPerPixel = colourCount == 2 ? 1 : colourCount == 16 ? 4 : 8;

    const size_t stride = h.rowBytes();
    const size_t maskStride = (size_t(h.width) + 31) / 32 * 4;
    if (h.end > size || (size - h.end) / stride < size_t(h.height)) return false;
    const size_t maskStart = h.end + stride * size_t(h.height);
    // Some 32-bit icons leave the mask out; their alpha alone decides.
    const bool haveMask = (size - maskStart) / maskStride >= size_t(h.height);
    if (!haveMask && h.bitCount != 32) return false;

    std::vector<uint8_t> bgr(size_t(h.width) * 3), alpha(size_t(h.width));
    bool useAlpha = false;
    if (h.bitCount == 32) {
        for (int32_t y = 0; y < h.height && !useAlpha; ++y) {
            const uint8_t* row = d + h.end + size_t(y) * stride;
            for (int32_t x = 0; x < h.width; ++x)
                if (row[size_t(x) * 4 + 3]) {
                    useAlpha = true;
                    break;
                }
        }
        if (!haveMask && !useAlpha) useAlpha = false;
    }
    dib::Header colourHeader = h;
    if (h.bitCount == 32) colourHeader.masks[3] = 0xFF000000u;
    if (!out.Begin(h.width, h.height, !h.topDown)) return false;
    for (int32_t y = 0; y < h.height; ++y) {
        if (!dib::UnpackRow(colourHeader, d + h.end + size_t(y) * stride, bgr.data(), alpha.data())) return false;
        const uint8_t* mask = haveMask ? d + maskStart + size_t(y) * maskStride : nullptr;
        for (int32_t x = 0; x < h.width; ++x) {
            uint8_t* p = &bgr[size_t(x) * 3];
            if (useAlpha) {
                const unsigned a = alpha[size_t(x)];
                for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * a + 255 * (255 - a)) / 255);
            } else if (mask && (mask[x / 8] >> (7 - x % 8) & 1)) {
                // Screen (white) AND mask, XOR colour: black stays white, colours invert.
                for (int c = 0; c < 3; ++c) p[c] = uint8_t(255 ^ p[c]);
            }
        }
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
