// Kodak Photo CD image pack: the base resolution (768 x 512) is stored uncompressed at a fixed
// place, as pairs of luma rows followed by one row of each chroma channel at half resolution.
// The higher resolutions are Huffman-coded residuals and are not read. The picture is given as
// stored (landscape); the rotation the pack records is not applied.

#include "Decoders.h"
#include "FormatBytes.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace velmora::decoders {

namespace {

constexpr size_t BaseOffset = 96 * 0x800;  // sector 96
constexpr int Width = 768, Height = 512;
constexpr size_t PairBytes = Width * 2 + Width;  // two luma rows, two half-width chroma rows

// PhotoYCC stores Rec. 709 R'G'B' (1.0 = a perfect white diffuser in the scene) as
//   Y = 255/1.402 * Y',  C1 = 111.40 * (B' - Y') + 156,  C2 = 135.64 * (R' - Y') + 137,
// with Y' = 0.299 R' + 0.587 G' + 0.114 B'. Luma keeps headroom up to 1.402 (linear light 2.0),
// so reference white is stored as 182, not 255. Decoding undoes exactly that: display value
// 255 * R' and so on, with reference white at 255. What lies beyond it (highlights brighter than
// white, colours outside the 709 gamut) cannot be shown and is clipped. Tables in 1/1024 units.
struct YccTables {
    int luma[256], blueC1[256], greenC1[256], redC2[256], greenC2[256];
    YccTables() {
        constexpr double Scale = 1024.0;
        for (int i = 0; i < 256; ++i) {
            const double y = 1.402 * i;                   // 255 * Y'
            const double bMinusY = 255.0 / 111.40 * (i - 156);  // 255 * (B' - Y')
            const double rMinusY = 255.0 / 135.64 * (i - 137);  // 255 * (R' - Y')
            luma[i] = int(std::lround(y * Scale));
            blueC1[i] = int(std::lround(bMinusY * Scale));
            greenC1[i] = int(std::lround(-0.114 / 0.587 * bMinusY * Scale));
            redC2[i] = int(std::lround(rMinusY * Scale));
            greenC2[i] = int(std::lround(-0.299 / 0.587 * rMinusY * Scale));
        }
    }
};

inline uint8_t Clip(int v) {
    v = (v + 512) >> 10;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

bool DecodePcd(const PictureSource& source, const DecodeOptions&, RowReceiver& out, PictureInfo& info) {
    SourceBytes src(source);
    if (!src.ok() || src.size() < 0x808) return false;
    const uint8_t* d = src.data();
    if (std::memcmp(d + 0x800, "PCD_IPI", 7) != 0) return false;
    if (!Within(BaseOffset, PairBytes * (Height / 2), src.size())) return false;

    info.width = Width;
    info.height = Height;
    info.bitsPerPixel = 24;
    if (!out.Begin(Width, Height, false)) return false;

    static const YccTables t;
    std::vector<uint8_t> bgr(size_t(Width) * 3);
    for (int pair = 0; pair < Height / 2; ++pair) {
        const uint8_t* p = d + BaseOffset + size_t(pair) * PairBytes;
        const uint8_t* c1 = p + 2 * Width;
        const uint8_t* c2 = c1 + Width / 2;
        for (int half = 0; half < 2; ++half) {
            const uint8_t* y = p + half * Width;
            uint8_t* o = bgr.data();
            for (int x = 0; x < Width; ++x, o += 3) {
                const int l = t.luma[y[x]], a = c1[x >> 1], b = c2[x >> 1];
                o[0] = Clip(l + t.blueC1[a]);
                o[1] = Clip(l + t.greenC1[a] + t.greenC2[b]);
                o[2] = Clip(l + t.redC2[b]);
            }
            if (!out.Row(bgr.data())) return true;
        }
    }
    return true;
}

}  // namespace velmora::decoders
