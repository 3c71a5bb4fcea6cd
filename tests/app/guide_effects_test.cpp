// The integer effects behind the guide's highlight, checked against the arithmetic by hand.

#include "pictures/BitmapEffects.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

PictureBitmap filled(int w, int h, uint8_t v) {
    PictureBitmap b;
    b.reset(w, h, uint32_t(v) * 0x010101u);
    return b;
}

int at(const PictureBitmap& b, int x, int y, int channel = 0) { return b.row(y)[x * 3 + channel]; }

// The fade towards white with weight s.
int faded(int v, int s) { return (v * s + (255 - s) * 255) / 255; }

TEST(GuideEffects, Clamps) {
    EXPECT_EQ(ClampInt(150, 0, 100), 100);
    EXPECT_EQ(ClampInt(-3, 0, 100), 0);
    EXPECT_EQ(ClampInt(42, 0, 100), 42);
    EXPECT_EQ(ClampInt(5, 10, 0), 0);  // high is tested first
    EXPECT_EQ(ClampByte(300), 255);
    EXPECT_EQ(ClampByte(-5), 0);
    EXPECT_EQ(ClampByte(128), 128);
}

TEST(GuideEffects, FadeEdgesWeightsTheBorderRingByRing) {
    PictureBitmap b = filled(40, 40, 100);
    FadeEdges(b, 6);
    const int weights[] = {0, 42, 85, 128, 170, 212, 255};
    for (int ring = 0; ring <= 6; ++ring) {
        SCOPED_TRACE(ring);
        EXPECT_EQ(at(b, ring, 20), faded(100, weights[ring]));
        EXPECT_EQ(at(b, 39 - ring, 20, 2), faded(100, weights[ring]));
        EXPECT_EQ(at(b, 20, ring, 1), faded(100, weights[ring]));
        EXPECT_EQ(at(b, 20, 39 - ring), faded(100, weights[ring]));
    }
    EXPECT_EQ(at(b, 20, 20), 100);
    // Corners are faded by the column pass and again by the row pass.
    EXPECT_EQ(at(b, 1, 2), faded(faded(100, 42), 85));
}

TEST(GuideEffects, FadeEdgesKeepsToHalfTheShorterSide) {
    // 5 by 40 with n = 6 uses n = 2: weights 0, 128 (127.5 to the even neighbour), 255.
    PictureBitmap b = filled(5, 40, 100);
    FadeEdges(b, 6);
    const int expected[] = {255, faded(100, 128), 100, faded(100, 128), 255};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(at(b, x, 20), expected[x]) << x;
    EXPECT_EQ(at(b, 2, 1), faded(100, 128));
    EXPECT_EQ(at(b, 2, 3), 100);
    EXPECT_EQ(at(b, 1, 38), faded(faded(100, 128), 128));

    for (auto [w, h, n] : {std::tuple{1, 40, 6}, std::tuple{40, 1, 6}, std::tuple{40, 40, 0}, std::tuple{40, 40, -2}}) {
        PictureBitmap thin = filled(w, h, 100);
        FadeEdges(thin, n);  // nothing to fade
        EXPECT_EQ(thin.pixels, filled(w, h, 100).pixels);
    }
}

TEST(GuideEffects, BlendBitmapsTakesOnlyTheOverlap) {
    // Source 50 wide at x = -10 on a destination 100 wide: source columns 10..49 onto 0..39.
    PictureBitmap dest = filled(100, 3, 7);
    PictureBitmap src;
    src.reset(50, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 50; ++x)
            for (int k = 0; k < 3; ++k) src.row(y)[x * 3 + k] = uint8_t(x + 100);
    BlendBitmaps(dest, src, nullptr, -10, -1, 0, false);
    for (int x = 0; x < 100; ++x) {
        EXPECT_EQ(at(dest, x, 0), x < 40 ? x + 110 : 7) << x;
        EXPECT_EQ(at(dest, x, 1), x < 40 ? x + 110 : 7) << x;
        EXPECT_EQ(at(dest, x, 2), 7) << x;  // y = -1: the source's last row lies on row 1
    }
    PictureBitmap untouched = filled(10, 10, 9);
    BlendBitmaps(untouched, src, nullptr, 10, 0, 0, false);
    BlendBitmaps(untouched, src, nullptr, -50, 0, 0, false);
    EXPECT_EQ(untouched.pixels, filled(10, 10, 9).pixels);
}

TEST(GuideEffects, BlendBitmapsArithmetic) {
    PictureBitmap black = filled(2, 2, 0);
    PictureBitmap grey = filled(2, 2, 100);
    PictureBitmap mask;
    mask.reset(2, 2, 0x00DEAFAFu);  // blue 222, green and red 175
    struct Case {
        const PictureBitmap* source;
        const PictureBitmap* mask;
        int level;
        bool perChannel;
        int blue, green;
    } cases[] = {
        {&black, &mask, 40, true, 200, 200 * 215 / 255},   // blue: 222 + 40 clamps to 255
        {&black, &mask, 6, true, 200 * 228 / 255, 200 * 181 / 255},
        {&black, &mask, 40, false, 200 * 215 / 255, 200 * 215 / 255},  // green's alpha for all
        {&grey, nullptr, 30, true, (70 * 100 + 30 * 200) / 100, (70 * 100 + 30 * 200) / 100},
        {&grey, nullptr, 150, true, 200, 200},  // level clamps to 100: the destination stays
        {&grey, nullptr, -5, true, 100, 100},   // level clamps to 0: the source replaces it
    };
    for (const Case& c : cases) {
        PictureBitmap dest = filled(2, 2, 200);
        BlendBitmaps(dest, *c.source, c.mask, 0, 0, c.level, c.perChannel);
        EXPECT_EQ(at(dest, 1, 1, 0), c.blue) << c.level;
        EXPECT_EQ(at(dest, 1, 1, 1), c.green) << c.level;
        EXPECT_EQ(at(dest, 1, 1, 2), c.green) << c.level;
    }
    // A mask smaller than the source limits the work to the mask.
    PictureBitmap dest = filled(2, 2, 200);
    PictureBitmap small = filled(1, 1, 0);
    BlendBitmaps(dest, black, &small, 0, 0, 0, true);
    EXPECT_EQ(at(dest, 0, 0), 0);  // alpha 0: the black source
    EXPECT_EQ(at(dest, 1, 1), 200);
}

}  // namespace
