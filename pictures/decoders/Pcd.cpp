// Kodak Photo CD image pack: the base resolution (768 x 512) is stored uncompressed at a fixed
// place, as pairs of luma rows followed by one row of each chroma channel at half resolution.
// The higher resolutions are Huffman-coded residuals and are not read. The picture is given as
// stored (landscape); the rotation the pack records is not applied.

#include "Decoders.h"
#include "FormatBytes.h"

#include <cstring>
#include <vector>

namespace velmora::decoders {

namespace {

constexpr size_t BaseOffset = 96 * 0x800;  // sector 96
constexpr int Width = 768, Height = 512;
constexpr size_t PairBytes = Width * 2 + Width;  // two luma rows, two half-width chroma rows

// PhotoYCC to RGB in 1/1024 units: L = 1.3584 Y, C1 = 2.2179 (c1 - 156), C2 = 1.8215 (c2 - 137);
// R = L + C2, G = L - 0.194 C1 - 0.509 C2, B = L + C1. Values past white are clipped.
struct YccTables {
    int luma[256], blueC1[256], greenC1[256], redC2[256], greenC2[256];
    YccTables() {
        for (int i = 0; i < 256; ++i) {
            luma[i] = int(1.3584 * 1024 * i + 0.5);
            const double c1 = 2.2179 * (i - 156), c2 = 1.8215 * (i - 137);
            blueC1[i] = int(c1 * 1024);
            greenC1[i] = int(-0.194 * c1 * 1024);
            redC2[i] = int(c2 * 1024);
            greenC2[i] = int(-0.509 * c2 * 1024);
        }
    }
};

inline uint8_t Clip(int v) {
    v >>= 10;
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
