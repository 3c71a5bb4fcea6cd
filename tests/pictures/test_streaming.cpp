#include "PictureFixtures.h"
#include "pictures/Render.h"

#include <gtest/gtest.h>

#include <random>

using namespace velmora;
using velmora::test::Data;

namespace {

PictureBitmap Noise(int32_t w, int32_t h, unsigned seed) {
    PictureBitmap b;
    b.reset(w, h);
    std::mt19937 rng(seed);
    for (auto& p : b.pixels) p = uint8_t(rng());
    return b;
}

PictureBitmap Flipped(const PictureBitmap& b) {
    PictureBitmap f = b;
    for (int32_t y = 0; y < b.height; ++y) std::memcpy(f.row(y), b.row(b.height - 1 - y), b.stride());
    return f;
}

struct Report {
    int percent;
    RowSpan rows;
};

}  // namespace

TEST(Streaming, ReducedRowsEqualTheWholePictureResampled) {
    const struct { const char* file; const char* type; int32_t boxW, boxH; } cases[] = {
        {"stream.jpg", "JPG", 100, 100},  {"stream.jpg", "JPG", 256, 131},  {"progressive.jpeg", "JPEG", 50, 17},
        {"photo.jpg", "JPG", 800, 600},   {"strips.tif", "TIF", 20, 20},    {"tiled.tiff", "TIFF", 36, 23},
        {"stream.jpg", "JPG", 1000, 1000},
    };
    for (const auto& c : cases) {
        PictureBitmap whole, expected, streamed;
        PictureInfo info;
        ASSERT_TRUE(DecodePicture(Data(c.file), c.type, {}, whole, info)) << c.file;
        const FittedSize fit = FitSize(whole.width, whole.height, c.boxW, c.boxH);
        AreaResample(whole, expected, fit.width, fit.height, 0x00123456u);
        const RenderResult r = RenderPreview(Data(c.file), streamed, nullptr, 0x00123456u, c.boxW, c.boxH, false);
        ASSERT_TRUE(r.ok) << c.file;
        EXPECT_EQ(r.width, info.width);
        EXPECT_EQ(streamed.width, fit.width) << c.file;
        EXPECT_EQ(streamed.height, fit.height) << c.file;
        EXPECT_EQ(streamed.pixels, expected.pixels) << c.file << " in " << c.boxW << "x" << c.boxH;
    }
    // Full size streams a plain copy.
    PictureBitmap whole, full;
    PictureInfo info;
    ASSERT_TRUE(DecodePicture(Data("stream.jpg"), "JPG", {}, whole, info));
    ASSERT_TRUE(RenderPreview(Data("stream.jpg"), full, nullptr, White, 10, 10, true).ok);
    EXPECT_EQ(full.pixels, whole.pixels);
}

TEST(Streaming, BottomUpRowsFillFromTheLastRowWithNegativeProgress) {
    const PictureBitmap picture = Noise(90, 250, 11);   // as shown, top row first
    const PictureBitmap stored = Flipped(picture);      // as a bottom-up file holds it
    for (const bool fullSize : {false, true}) {
        PictureBitmap dst;
        StreamingReduction request{&dst, 30, 40, fullSize, White};
        std::vector<Report> reports;
        DecoderProgress progress = [&](int p, RowSpan rows) { reports.push_back({p, rows}); return true; };
        auto sink = MakeStreamingReceiver(request, progress);
        ASSERT_TRUE(sink->Begin(picture.width, picture.height, true));
        for (int32_t y = 0; y < stored.height; ++y) ASSERT_TRUE(sink->Row(stored.row(y)));

        // The same arithmetic, fed in file order, then shown the right way up.
        PictureBitmap expected;
        const FittedSize fit = fullSize ? FittedSize{90, 250} : FitSize(90, 250, 30, 40);
        AreaResample(stored, expected, fit.width, fit.height, White);
        EXPECT_EQ(dst.pixels, Flipped(expected).pixels) << fullSize;

        ASSERT_EQ(reports.size(), 100u);  // every whole percentage once
        for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].percent, -int(i + 1));
        EXPECT_EQ(reports.front().rows.bottom, dst.height);
        EXPECT_EQ(reports.back().rows.top, 0);
        for (size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i].rows.bottom, reports[i - 1].rows.top);
    }
}

TEST(Streaming, StopEndsTheDecodeWithoutFailureAndKeepsTheRowsSoFar) {
    for (const char* file : {"stream.jpg", "strips.tif"}) {
        PictureBitmap dst;
        int calls = 0, last = 0;
        const uint32_t background = 0x00010203u;
        const RenderResult r = RenderPreview(Data(file), dst, nullptr, background, 1000, 1000, true, {},
                                             [&](int p, RowSpan) { ++calls; last = p; return p < 50; });
        ASSERT_TRUE(r.ok) << file;
        EXPECT_GE(last, 50) << file;  // the first report of 50% or more was the last
        EXPECT_LT(last, 55) << file;
        EXPECT_GE(calls, 1);
        // Rows above the stop are the picture, rows below are still the background.
        const int32_t stopRow = dst.height / 2;
        EXPECT_EQ(dst.row(dst.height - 1)[0], 0x01) << file;
        EXPECT_EQ(dst.row(dst.height - 1)[2], 0x03) << file;
        bool pictureAbove = false;
        for (int32_t x = 0; x < dst.width && !pictureAbove; ++x) pictureAbove = dst.row(stopRow - 2)[3 * x] != 0x01;
        EXPECT_TRUE(pictureAbove) << file;
    }
    // The loading hook of a full decode stops the same way.
    PictureBitmap out;
    PictureInfo info;
    DecodeOptions options;
    options.progress = [](int p, RowSpan) { return p < 30; };
    ASSERT_TRUE(DecodePicture(Data("photo.jpg"), "JPG", options, out, info));
    EXPECT_EQ(out.row(1999)[0], 255);  // never decoded: the white the bitmap started with
}
