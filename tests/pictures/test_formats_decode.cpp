// Our own readers of Targa, PCX, Photoshop, RLA, portable maps, Animator and Dr. Halo files,
// against the pictures the fixtures were made from (Photo CD has its own file).

#include "FormatFixtures.h"
#include "pictures/decoders/Decoders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace velmora;
using namespace formats;

namespace {

struct Fixture {
    const char* file;
    const char* type;
    int bits;
    Rgb (*expected)(int x, int y);
    int tolerance;
    bool bottomUp;  // the order the file stores its rows in
};

constexpr int CmykTolerance = 2;  // the writer's RGB to CMYK and our way back each round

const Fixture fixtures[] = {
    {"formats_colour.tga", "TGA", 24, Colour, 0, true},
    {"formats_colour_rle.tga", "VST", 24, Colour, 0, true},
    {"formats_colour32.tga", "ICB", 32, Colour, 0, true},
    {"formats_mapped.tga", "TGA", 8, Colour, 0, true},
    {"formats_mapped_rle.tga", "WIN", 8, Indexed555, 0, true},
    {"formats_bgr15_topdown.tga", "TGA", 16, Colour555, 0, false},
    {"formats_grey_rle.tga", "VDA", 8, Grey, 0, true},
    {"formats_grey_rtl.tga", "TGA", 8, Grey, 0, false},
    {"formats_colour.pcx", "PCX", 24, Colour, 0, false},
    {"formats_mapped.pcx", "PCC", 8, Colour, 0, false},
    {"formats_mono.pcx", "PCX", 1, Mono, 0, false},
    {"formats_planar16.pcx", "PCX", 4, Indexed16, 0, false},
    {"formats_packed16.pcx", "PCX", 4, Indexed16, 0, false},
    {"formats_colour_rle.psd", "PSD", 24, Colour, 0, false},
    {"formats_colour_raw.psd", "PDD", 24, Colour, 0, false},
    {"formats_colour16.psd", "PSD", 16, Colour, 0, false},
    {"formats_cmyk.psd", "PSD", 32, Colour, CmykTolerance, false},
    {"formats_mapped.psd", "PSD", 8, Colour, 0, false},
    {"formats_grey.psd", "PSD", 8, Grey, 0, false},
    {"formats_mono.psd", "PSD", 1, Mono, 0, false},
    {"formats_colour.rla", "RLA", 32, FlatGreen, 0, true},
    {"formats_grey.rpf", "RPF", 8, Grey, 0, true},
    {"formats_colour.ppm", "PPM", 24, Colour, 0, false},
    {"formats_colour_ascii.ppm", "PPM", 24, Colour, 0, false},
    {"formats_colour16.ppm", "PPM", 16, Colour, 0, false},
    {"formats_grey.pgm", "PGM", 8, Grey, 0, false},
    {"formats_grey_ascii.pgm", "PGM", 8, Grey, 0, false},
    {"formats_mono.pbm", "PBM", 1, Mono, 0, false},
    {"formats_mono_ascii.pbm", "PBM", 1, Mono, 0, false},
    {"formats_cel.cel", "CEL", 8, AnimatorCel, 0, false},
    {"formats_palette.cut", "CUT", 8, HaloPalette, 0, false},
    {"formats_ramp.cut", "CUT", 8, HaloRamp, 0, false},
};

std::string Name(const Fixture& f) { return f.file; }

// Records what a decoder hands over; stops after stopAfter rows when that is set.
class RecordingReceiver : public RowReceiver {
public:
    int width = 0, height = 0, begins = 0;
    bool bottomUp = false;
    int stopAfter = -1;
    std::vector<std::vector<uint8_t>> rows;

    bool Begin(int32_t w, int32_t h, bool up) override {
        width = w;
        height = h;
        bottomUp = up;
        ++begins;
        return true;
    }
    bool Row(const uint8_t* bgr) override {
        rows.emplace_back(bgr, bgr + width * 3);
        return stopAfter < 0 || int(rows.size()) < stopAfter;
    }
};

Rgb RowPixel(const std::vector<uint8_t>& row, int x) { return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]}; }

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
}

}  // namespace

TEST(PictureFormats, DecodeToTheSourcePixels) {
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(Name(f));
        PictureBitmap bmp;
        PictureInfo info;
        if (!DecodePicture(Path(f.file), f.type, {}, bmp, info)) {
            ADD_FAILURE() << "does not decode";
            continue;
        }
        EXPECT_EQ(info.width, W);
        EXPECT_EQ(info.height, H);
        EXPECT_EQ(BitsPerPixelOf(info), f.bits);
        if (bmp.width != W || bmp.height != H) continue;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (!Near(PixelAt(bmp, x, y), f.expected(x, y), f.tolerance)) {
                    ADD_FAILURE() << "first wrong pixel at " << x << "," << y;
                    x = W, y = H;
                }
    }
}

// Rows reach the receiver in the order the file keeps them, with the direction announced first.
TEST(PictureFormats, RowsArriveInFileOrder) {
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(Name(f));
        RecordingReceiver rec;
        PictureInfo info;
        EXPECT_TRUE(decoders::DecoderFor(f.type)(PictureSource::file(Path(f.file)), {}, rec, info));
        EXPECT_EQ(rec.begins, 1);
        EXPECT_EQ(rec.bottomUp, f.bottomUp);
        if (int(rec.rows.size()) != H) {
            ADD_FAILURE() << rec.rows.size() << " rows";
            continue;
        }
        for (int i = 0; i < H; ++i) {
            const int y = f.bottomUp ? H - 1 - i : i;
            EXPECT_PRED3(Near, RowPixel(rec.rows[i], 0), f.expected(0, y), f.tolerance) << "row " << i;
            EXPECT_PRED3(Near, RowPixel(rec.rows[i], W - 1), f.expected(W - 1, y), f.tolerance) << "row " << i;
        }
    }
}

// A stop asked for by the receiver or by the progress hook ends the decode at once, without
// failure, and keeps the rows done so far.
TEST(PictureFormats, StopIsNotFailure) {
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(Name(f));
        RecordingReceiver rec;
        rec.stopAfter = 2;
        PictureInfo info;
        EXPECT_TRUE(decoders::DecoderFor(f.type)(PictureSource::file(Path(f.file)), {}, rec, info));
        EXPECT_EQ(rec.rows.size(), 2u);

        int calls = 0;
        DecodeOptions options;
        options.progress = [&](int percent, RowSpan rows) {
            ++calls;
            EXPECT_EQ(percent, 100 / H);
            EXPECT_EQ(rows.bottom - rows.top, 1);
            return false;
        };
        PictureBitmap bmp;
        EXPECT_TRUE(DecodePicture(Path(f.file), f.type, options, bmp, info));
        if (bmp.height != H) continue;
        EXPECT_EQ(calls, 1);
        const int done = f.bottomUp ? H - 1 : 0, untouched = f.bottomUp ? 0 : H - 1;
        EXPECT_PRED3(Near, PixelAt(bmp, 3, done), f.expected(3, done), f.tolerance);
        EXPECT_EQ(PixelAt(bmp, 3, untouched), (Rgb{255, 255, 255}));
    }
}

// The Dr. Halo palette comes from the .PAL file beside the picture; from memory there is none,
// and the indexes fall back to the grey ramp.
TEST(PictureFormats, HaloWithoutItsPaletteFile) {
    const std::vector<uint8_t> bytes = Read("formats_palette.cut");
    PictureBitmap bmp;
    PictureInfo info;
    ASSERT_TRUE(DecodePicture(PictureSource::memory(bytes.data(), bytes.size()), "CUT", {}, bmp, info));
    EXPECT_EQ(PixelAt(bmp, 0, 2), (Rgb{60, 60, 60}));
    EXPECT_EQ(PixelAt(bmp, 1, 0), (Rgb{7, 7, 7}));
}

// Long PCX lines mixing literal bytes, single high bytes that need a run code, longer runs and
// runs that carry on into the next line, against the bytes they were made from.
TEST(PictureFormats, PcxRunsAndLiteralsOnLongLines) {
    constexpr int w = 61, h = 9;
    std::vector<uint8_t> grey(size_t(w) * h);
    uint32_t seed = 7;
    for (size_t i = 0; i < grey.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        grey[i] = (i / 23) % 3 == 0 ? uint8_t(0xD0) : uint8_t(seed >> 24);  // long flat stretches too
    }
    std::vector<uint8_t> pcx = {0x0A, 5, 1, 8, 0, 0, 0, 0, uint8_t(w - 1), 0, uint8_t(h - 1), 0};
    pcx.resize(65);
    pcx.insert(pcx.end(), {1, uint8_t(w), 0, 2, 0});
    pcx.resize(128);
    for (size_t i = 0; i < grey.size();) {  // one stream over all lines: runs cross line ends
        size_t n = 1;
        while (i + n < grey.size() && n < 63 && grey[i + n] == grey[i]) ++n;
        if (n > 1 || grey[i] >= 0xC0) pcx.push_back(uint8_t(0xC0 | n));
        pcx.push_back(grey[i]);
        i += n;
    }
    pcx.push_back(0x0C);
    for (int i = 0; i < 256; ++i) pcx.insert(pcx.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});

    PictureBitmap bmp;
    PictureInfo info;
    ASSERT_TRUE(DecodePicture(PictureSource::memory(pcx.data(), pcx.size()), "PCX", {}, bmp, info));
    ASSERT_EQ(bmp.width, w);
    ASSERT_EQ(bmp.height, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = grey[size_t(y) * w + x];
            ASSERT_EQ(PixelAt(bmp, x, y), (Rgb{v, v, v})) << x << "," << y;
        }
}

// A 16-colour PCX without palette information shows the display's default colours.
TEST(PictureFormats, PcxWithoutPaletteUsesTheDefaultColours) {
    for (const int version : {3, 5}) {
        std::vector<uint8_t> pcx = {0x0A, uint8_t(version), 1, 4, 0, 0, 0, 0, 1, 0, 0, 0};
        pcx.resize(65);
        pcx.insert(pcx.end(), {1, 2, 0, 1, 0});
        pcx.resize(128);
        pcx.insert(pcx.end(), {0x1E, 0x00});  // indexes 1 and 14; the header palette is all zero
        PictureBitmap bmp;
        PictureInfo info;
        ASSERT_TRUE(DecodePicture(PictureSource::memory(pcx.data(), pcx.size()), "PCX", {}, bmp, info));
        EXPECT_EQ(PixelAt(bmp, 0, 0), (Rgb{0, 0, 170})) << version;
        EXPECT_EQ(PixelAt(bmp, 1, 0), (Rgb{255, 255, 85})) << version;
    }
}
