#include "Decoders.h"
#include "Dib.h"

#include <cstring>
#include <vector>

namespace velmora::decoders {

bool DecodeBmp(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes bytes(source);
    if (!bytes.ok()) return false;
    const uint8_t* d = bytes.data();
    const size_t size = bytes.size();

    // A file header, or (some .dib files) the bitmap header straight away.
    const bool fileHeader = size >= 14 && d[0] == 'B' && d[1] == 'M';
    dib::Header h;
    if (!dib::ParseHeader(d, size, fileHeader ? 14 : 0, false, h)) return false;
    size_t offset = h.end;
    if (fileHeader) {
        const uint32_t off = Le32(d + 10);
        // Writers that get bfOffBits wrong point into the header; the colour table's end is right.
        if (off >= 14 + 12 && off <= size) offset = off;
    }
    if (offset > size) return false;
    info.width = h.width;
    info.height = h.height;
    info.bitsPerPixel = dib::Depth(h);

    std::vector<uint8_t> bgr(size_t(h.width) * 3);
    if (h.compression == 1 || h.compression == 2) {
        std::vector<uint8_t> indexes;
        if (!dib::DecodeRle(h, d + offset, size - offset, indexes)) return false;
        if (!out.Begin(h.width, h.height, true)) return false;
        for (int32_t y = 0; y < h.height; ++y) {
            const uint8_t* row = indexes.data() + size_t(y) * h.width;
            for (int32_t x = 0; x < h.width; ++x) std::memcpy(&bgr[size_t(x) * 3], &h.palette[size_t(row[x]) * 3], 3);
            if (!out.Row(bgr.data())) return true;
        }
        return true;
    }

    const size_t stride = h.rowBytes();
    if (stride == 0 || (size - offset) / stride < size_t(h.height)) return false;  // truncated
    if (!out.Begin(h.width, h.height, !h.topDown)) return false;
    for (int32_t y = 0; y < h.height; ++y) {
        if (!dib::UnpackRow(h, d + offset + size_t(y) * stride, bgr.data())) return false;
        if (!out.Row(bgr.data())) return true;
    }
    return true;
}

}  // namespace velmora::decoders
