#include "PictureFixtures.h"
#include "pictures/Render.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

using namespace velmora;
using velmora::test::Data;
using velmora::test::Filled;

namespace {

PictureBitmap Row(std::initializer_list<uint8_t> values) {
    PictureBitmap b;
    b.reset(int32_t(values.size()), 1);
    int x = 0;
    for (uint8_t v : values) std::memset(b.row(0) + 3 * x++, v, 3);
    return b;
}

PictureBitmap Noise(int32_t w, int32_t h, unsigned seed, uint8_t low = 0) {
    PictureBitmap b;
    b.reset(w, h);
    std::mt19937 rng(seed);
    for (auto& p : b.pixels) p = uint8_t(low + rng() % (256u - low));
    return b;
}

// The area average exactly as the routine is defined: 32-bit column sums over the rows of one
// output row, then 64-bit weighted sums along the row. The routine may organise its work
// differently but must give the same bytes.
std::vector<uint32_t> ReferenceWeights(int32_t n, long double scale) {
    std::vector<uint32_t> w(static_cast<size_t>(n));
    int64_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        const long double b = (k + 1) * scale;
        w[i] = scale == 1.0L ? 1023 : i + 1 <= b ? 1024 : i <= b ? uint32_t(std::trunc((b - i) * 1024)) : 0;
        if (scale != 1.0L && !(i + 1 <= b) && i <= b) ++k;
    }
    return w;
}

PictureBitmap ReferenceResample(const PictureBitmap& src, int32_t tw, int32_t th) {
    const auto wx = ReferenceWeights(src.width, (long double)src.width / tw);
    const auto wy = ReferenceWeights(src.height, (long double)src.height / th);
    PictureBitmap dst;
    dst.reset(tw, th, White);
    std::vector<uint32_t> a(size_t(src.width) * 3, 0);
    uint32_t v = 0;
    int32_t outRow = 0;
    for (int32_t j = 0; j < src.height; ++j) {
        const uint8_t* p = src.row(j);
        for (size_t k = 0; k < a.size(); ++k) a[k] += p[k] * wy[j];
        v += wy[j];
        if (wy[j] == 1024 && j != src.height - 1) continue;
        uint64_t s[3] = {0, 0, 0}, e = 0;
        int32_t x = 0;
        for (int32_t i = 0; i < src.width; ++i) {
            for (int c = 0; c < 3; ++c) s[c] += uint64_t(a[size_t(i) * 3 + c]) * wx[i];
            e += wx[i];
            if (wx[i] == 1024 && i != src.width - 1) continue;
            if (x < tw && outRow < th)
                for (int c = 0; c < 3; ++c) dst.row(outRow)[x * 3 + c] = uint8_t(s[c] / (e * v));
            ++x;
            for (int c = 0; c < 3; ++c) s[c] = uint64_t(a[size_t(i) * 3 + c]) * (1024 - wx[i]);
            e = 1024 - wx[i];
        }
        ++outRow;
        for (size_t k = 0; k < a.size(); ++k) a[k] = p[k] * (1024 - wy[j]);
        v = 1024 - wy[j];
    }
    return dst;
}

}  // namespace

TEST(AreaResample, GivesExactlyTheDefinedArithmetic) {
    // The last rows: hundreds of source rows to one output row, bright enough that 16-bit
    // partial sums of them would overflow.
    const struct { int32_t w, h, bw, bh; uint8_t low = 0; } cases[] = {
        {1000, 750, 140, 92}, {257, 131, 100, 100}, {141, 200, 140, 92}, {1, 3000, 140, 92}, {3000, 1, 140, 92},
        {37, 23, 36, 36},     {90, 250, 30, 40},    {16, 16, 8, 8},      {333, 77, 7, 5},     {640, 480, 600, 479},
        {45, 1000, 140, 2, 250}, {17, 1200, 140, 3, 255},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        const PictureBitmap src = Noise(c.w, c.h, seed++, c.low);
        const FittedSize fit = FitSize(c.w, c.h, c.bw, c.bh);
        PictureBitmap out;
        AreaResample(src, out, fit.width, fit.height, White);
        EXPECT_EQ(out.pixels, ReferenceResample(src, fit.width, fit.height).pixels) << c.w << "x" << c.h;
    }
}

TEST(FitSize, ProportionalWholePercentFitThatNeverEnlarges) {
    const struct { int32_t w, h, bw, bh, fw, fh; } cases[] = {
        {1000, 750, 140, 92, 122, 92}, {100, 50, 140, 92, 100, 50}, {141, 50, 140, 92, 141, 50},
        {3000, 1, 140, 92, 140, 1},    {1, 3000, 140, 92, 1, 92},   {375, 250, 140, 92, 138, 92},
        {16000, 12000, 800, 600, 800, 600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitSize(c.w, c.h, c.bw, c.bh), (FittedSize{c.fw, c.fh})) << c.w << "x" << c.h;
}

TEST(ShrinkFactor, PowerOfTwoLeavingAtMostTwiceTheBox) {
    const struct { int32_t w, h; int f; } cases[] = {
        {600, 400, 4}, {3000, 2000, 8}, {280, 184, 1}, {281, 10, 2}, {560, 368, 2}, {1120, 736, 4}, {1121, 1, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(ShrinkFactor(c.w, c.h, 140, 92), c.f) << c.w << "x" << c.h;
}

TEST(AreaResample, AveragesWholeAndPartialPixels) {
    PictureBitmap out;
    EXPECT_TRUE(AreaResample(Row({10, 20, 30, 41}), out, 2, 1, White));
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 1);
    EXPECT_EQ(out.row(0)[0], 15);
    EXPECT_EQ(out.row(0)[3], 35);

    // A third of a pixel each way: 3 -> 2 splits the middle pixel.
    EXPECT_TRUE(AreaResample(Row({0, 90, 180}), out, 2, 1, White));
    EXPECT_EQ(out.row(0)[0], 30);   // (0*1024 + 90*512) / 1536
    EXPECT_EQ(out.row(0)[3], 150);  // (90*512 + 180*1024) / 1536
}

TEST(AreaResample, MatchesExactAreaAverageOnNoise) {
    const PictureBitmap src = Noise(1000, 750, 7);
    const FittedSize fit = FitSize(src.width, src.height, 140, 92);
    PictureBitmap out;
    ASSERT_TRUE(AreaResample(src, out, fit.width, fit.height, White));
    ASSERT_EQ(out.width, 122);
    ASSERT_EQ(out.height, 92);
    const double xs = 1000.0 / 122, ys = 750.0 / 92;
    int worst = 0;
    for (int y = 0; y < out.height; y += 7)
        for (int x = 0; x < out.width; x += 5)
            for (int c = 0; c < 3; ++c) {
                double sum = 0, area = 0;
                for (int j = int(y * ys); j < std::min(750, int(std::ceil((y + 1) * ys))); ++j)
                    for (int i = int(x * xs); i < std::min(1000, int(std::ceil((x + 1) * xs))); ++i) {
                        const double wx = std::min<double>(i + 1, (x + 1) * xs) - std::max<double>(i, x * xs);
                        const double wy = std::min<double>(j + 1, (y + 1) * ys) - std::max<double>(j, y * ys);
                        sum += src.row(j)[i * 3 + c] * wx * wy;
                        area += wx * wy;
                    }
                worst = std::max(worst, int(std::abs(sum / area - out.row(y)[x * 3 + c])));
            }
    EXPECT_LE(worst, 1);
}

TEST(AreaResample, CopiesWhenNothingToReduceAndReportsOnce) {
    const PictureBitmap src = Noise(50, 40, 3);
    PictureBitmap out;
    std::vector<int> reports;
    AreaResample(src, out, 60, 40, White, [&](int p) { reports.push_back(p); return true; });
    EXPECT_EQ(out.pixels, src.pixels);
    EXPECT_EQ(out.width, 50);
    EXPECT_EQ(reports, std::vector<int>{100});
}

TEST(AreaResample, StopKeepsTheRowsProducedSoFar) {
    const PictureBitmap src = Filled(100, 100, 40);
    PictureBitmap out;
    const bool finished = AreaResample(src, out, 10, 10, 0x00FFFFFFu, [](int p) { return p < 50; });
    EXPECT_FALSE(finished);
    ASSERT_EQ(out.height, 10);
    EXPECT_EQ(out.row(0)[0], 40);   // done before the stop
    EXPECT_EQ(out.row(9)[0], 255);  // still the background
}

TEST(BoxShrink, DropsPartialBlocksAndShiftsTheSum) {
    PictureBitmap b = Filled(5, 5, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) std::memset(b.row(y) + 3 * x, (x == 4 || y == 4) ? 255 : x * 10 + y, 3);
    ASSERT_TRUE(BoxShrink(b, 2));
    ASSERT_EQ(b.width, 2);
    ASSERT_EQ(b.height, 2);
    EXPECT_EQ(b.row(0)[0], (0 + 10 + 1 + 11) >> 2);
    EXPECT_EQ(b.row(1)[3], (22 + 32 + 23 + 33) >> 2);  // the 255 column and row never count

    PictureBitmap same = Filled(5, 5, 9);
    EXPECT_TRUE(BoxShrink(same, 3));  // not a power of two: untouched
    EXPECT_EQ(same.width, 5);

    PictureBitmap thin = Filled(40, 3, 200);
    ASSERT_TRUE(BoxShrink(thin, 8));  // a side raised from 0 to 1 repeats the edge
    EXPECT_EQ(thin.width, 5);
    EXPECT_EQ(thin.height, 1);
    EXPECT_EQ(thin.row(0)[0], 200);

    PictureBitmap stopped = Filled(16, 16, 1);
    EXPECT_FALSE(BoxShrink(stopped, 4, [](int) { return false; }));
    EXPECT_EQ(stopped.width, 16);  // a stop leaves the bitmap as it was
}

TEST(BoxShrink, MatchesBlockSumsOnNoise) {
    // Sizes that leave partial blocks, a side raised from 0 to 1, and bright 32 x 32 blocks.
    const struct { int32_t w, h; int factor; uint8_t low = 0; } cases[] = {
        {1003, 757, 8}, {67, 41, 2}, {130, 99, 4}, {5, 70, 8}, {70, 5, 16}, {100, 70, 32, 250},
    };
    unsigned seed = 40;
    for (const auto& c : cases) {
        const PictureBitmap src = Noise(c.w, c.h, seed++, c.low);
        PictureBitmap out = src;
        ASSERT_TRUE(BoxShrink(out, c.factor));
        const int32_t nw = std::max(c.w / c.factor, 1), nh = std::max(c.h / c.factor, 1);
        ASSERT_EQ(out.width, nw) << c.w << "x" << c.h;
        ASSERT_EQ(out.height, nh) << c.w << "x" << c.h;
        const int shift = std::countr_zero(unsigned(c.factor)) * 2;
        int wrong = 0;
        for (int32_t y = 0; y < nh; ++y)
            for (int32_t x = 0; x < nw; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    uint32_t sum = 0;
                    for (int j = 0; j < c.factor; ++j)
                        for (int i = 0; i < c.factor; ++i)
                            sum += src.row(std::min(y * c.factor + j, c.h - 1))[std::min(x * c.factor + i, c.w - 1) * 3 + ch];
                    wrong += out.row(y)[x * 3 + ch] != uint8_t(sum >> shift);
                }
        EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " by " << c.factor;
    }
}

TEST(Sharpen, FlatAreasStayAndAPeakKeepsItsCross) {
    PictureBitmap flat = Filled(6, 5, 77);
    const auto before = flat.pixels;
    Sharpen(flat);
    EXPECT_EQ(flat.pixels, before);

    PictureBitmap spot = Filled(5, 5, 0);
    std::memset(spot.row(2) + 6, 255, 3);
    std::memset(spot.row(2) + 3, 40, 3);
    Sharpen(spot);
    EXPECT_EQ(spot.row(2)[6], 255);
    EXPECT_EQ(spot.row(1)[6], 0);
    EXPECT_EQ(spot.row(3)[6], 0);
    EXPECT_EQ(spot.row(2)[9], 0);
    EXPECT_EQ(spot.row(2)[3], (8 * 40 - 255) / 4);  // 16: truncated toward zero
    EXPECT_EQ(spot.row(2)[0], 0);                   // edge column unchanged

    PictureBitmap narrow = Row({0, 255, 0});
    Sharpen(narrow);
    EXPECT_EQ(narrow.row(0)[3], 255);
}

TEST(RenderThumbnail, LargeJpegIsDecodedReducedThenFittedAndSharpened) {
    PictureBitmap thumb;
    const RenderResult r = RenderThumbnail(Data("photo.jpg"), thumb, 140, 92);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.width, 3000);
    EXPECT_EQ(r.height, 2000);
    EXPECT_EQ(r.bitsPerPixel, 24);
    ASSERT_EQ(thumb.width, 138);
    ASSERT_EQ(thumb.height, 92);

    DecodeOptions eighth;
    eighth.denominator = 8;
    PictureBitmap reduced, expected;
    PictureInfo info;
    ASSERT_TRUE(DecodePicture(Data("photo.jpg"), "JPG", eighth, reduced, info));
    ASSERT_EQ(reduced.width, 375);
    ASSERT_EQ(reduced.height, 250);
    AreaResample(reduced, expected, 138, 92, White);
    Sharpen(expected);
    EXPECT_EQ(thumb.pixels, expected.pixels);
}

TEST(RenderThumbnail, SmallGifIsAnUnchangedCopy) {
    PictureBitmap thumb, decoded;
    PictureInfo info;
    ASSERT_TRUE(DecodePicture(Data("gif100.gif"), "GIF", {}, decoded, info));
    const RenderResult r = RenderThumbnail(Data("gif100.gif"), thumb, 140, 92);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.width, 100);
    EXPECT_EQ(r.height, 80);
    EXPECT_EQ(thumb.width, 100);
    EXPECT_EQ(thumb.pixels, decoded.pixels);
}

TEST(RenderThumbnail, FailuresAndStops) {
    PictureBitmap thumb;
    EXPECT_FALSE(RenderThumbnail(Data("truncated.jpg"), thumb, 140, 92).ok);
    EXPECT_FALSE(RenderThumbnail(Data("truncated.tif"), thumb, 140, 92).ok);
    EXPECT_FALSE(RenderThumbnail(Data("missing.bmp"), thumb, 140, 92).ok);
    // A stop is not a failure.
    const RenderResult r = RenderThumbnail(Data("strips.tif"), thumb, 140, 92, {}, [](int, RowSpan) { return false; });
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.width, 37);
}

TEST(RenderPreview, FullSizeBitmapReportsOneHundredOnce) {
    PictureBitmap view;
    std::vector<int> reports;
    const RenderResult r = RenderPreview(Data("bmp24.bmp"), view, nullptr, 0x00102030u, 10, 10, true, {}, {},
                                         [&](int p, RowSpan) { reports.push_back(p); return true; });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(view.width, 37);
    EXPECT_EQ(view.height, 23);
    EXPECT_EQ(reports, std::vector<int>{100});
}

TEST(RenderPreview, NonStreamingTypesAreDecodedThenFitted) {
    PictureBitmap view, decoded, expected;
    PictureInfo info;
    ASSERT_TRUE(DecodePicture(Data("bmp24.bmp"), "BMP", {}, decoded, info));
    AreaResample(decoded, expected, 20, 12, White);
    const RenderResult r = RenderPreview(Data("bmp24.bmp"), view, nullptr, 0x00102030u, 20, 20, false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.width, 37);
    EXPECT_EQ(view.pixels, expected.pixels);

    GifAnimation frames;
    ASSERT_TRUE(RenderPreview(Data("anim.gif"), view, &frames, White, 100, 100, false).ok);
    EXPECT_EQ(frames.frames.size(), 3u);
    EXPECT_FALSE(RenderPreview(Data("badindex.bmp"), view, nullptr, White, 100, 100, false).ok);
    EXPECT_TRUE(view.empty());
}

TEST(EncodeJpeg, WritesAPictureThatDecodesBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("converted.jpg"));
    PictureBitmap src = Filled(64, 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = src.row(y) + 3 * x;
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 8);
            p[2] = 128;
        }
    ASSERT_TRUE(EncodeJpeg(src, path, 90));
    PictureBitmap back;
    PictureInfo info;
    ASSERT_TRUE(DecodePicture(path, "JPG", {}, back, info));
    ASSERT_EQ(back.width, 64);
    ASSERT_EQ(back.height, 32);
    int worst = 0;
    for (size_t i = 0; i < src.pixels.size(); ++i) worst = std::max(worst, std::abs(int(src.pixels[i]) - back.pixels[i]));
    EXPECT_LE(worst, 12);

    QString error;
    EXPECT_FALSE(EncodeJpeg(src, QStringLiteral("/nonexistent-folder/x.jpg"), 90, &error));
    EXPECT_FALSE(error.isEmpty());
}
