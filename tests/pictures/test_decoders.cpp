#include "PictureFixtures.h"
#include "pictures/Render.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using namespace velmora;
using velmora::test::Data;
using velmora::test::LoadPpm;

namespace {

// The fixtures' pattern (make_fixtures.py): colour index per pixel and the 16 colours.
int IndexAt(int x, int y) { return (x / 3 + y / 2 * 5 + (x * y) % 3) % 16; }
const uint8_t Colours[16][3] = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                                {0, 255, 255}, {255, 0, 255},   {128, 0, 0},   {0, 128, 0},   {0, 0, 128},     {128, 128, 0},
                                {0, 128, 128}, {128, 0, 128},   {192, 192, 192}, {64, 32, 16}};

PictureBitmap Expected(const std::function<void(int x, int y, uint8_t rgb[3])>& colour) {
    PictureBitmap b;
    b.reset(37, 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) {
            uint8_t rgb[3];
            colour(x, y, rgb);
            uint8_t* p = b.row(y) + 3 * x;
            p[0] = rgb[2];
            p[1] = rgb[1];
            p[2] = rgb[0];
        }
    return b;
}

bool Decode(const QString& path, const char* type, PictureBitmap& out, PictureInfo& info, int denominator = 1) {
    DecodeOptions options;
    options.denominator = denominator;
    return DecodePicture(path, QString::fromLatin1(type), options, out, info);
}

QByteArray Bytes(const char* name) {
    QFile f(Data(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(Decoders, LosslessVariantsGiveThePatternExactly) {
    const PictureBitmap pattern = LoadPpm(Data("pattern.ppm"));
    ASSERT_EQ(pattern.width, 37);
    const PictureBitmap twoColour = Expected([](int x, int y, uint8_t* c) { std::memcpy(c, Colours[IndexAt(x, y) % 2], 3); });
    const PictureBitmap rgb565 = Expected([](int x, int y, uint8_t* c) {
        const uint8_t* s = Colours[IndexAt(x, y)];
        c[0] = uint8_t((s[0] >> 3) * 255 / 31);
        c[1] = uint8_t((s[1] >> 2) * 255 / 63);
        c[2] = uint8_t((s[2] >> 3) * 255 / 31);
    });
    const struct { const char* file; const char* type; const PictureBitmap& expected; int depth; } cases[] = {
        {"bmp24.bmp", "BMP", pattern, 24},       {"bmp24_topdown.bmp", "BMP", pattern, 24},
        {"bmp32.bmp", "BMP", pattern, 32},       {"bmp4.bmp", "BMP", pattern, 4},
        {"bmp8_topdown.dib", "DIB", pattern, 8}, {"rle8.bmp", "BMP", pattern, 8},
        {"rle4.rle", "RLE", pattern, 4},         {"bmp1.bmp", "BMP", twoColour, 1},
        {"bmp16_565.bmp", "BMP", rgb565, 16},    {"plain.tif", "TIF", pattern, 24},
        {"strips.tif", "TIF", pattern, 24},      {"tiled.tiff", "TIFF", pattern, 24},
    };
    for (const auto& c : cases) {
        PictureBitmap out;
        PictureInfo info;
        ASSERT_TRUE(Decode(Data(c.file), c.type, out, info)) << c.file;
        EXPECT_EQ(info.width, 37) << c.file;
        EXPECT_EQ(info.height, 23) << c.file;
        EXPECT_EQ(BitsPerPixelOf(info), c.depth) << c.file;
        EXPECT_EQ(out.pixels, c.expected.pixels) << c.file;
    }
}

TEST(Decoders, DepthsOfOtherFormats) {
    const struct { const char* file; const char* type; int w, h, depth; } cases[] = {
        {"grey.jpg", "JPG", 120, 80, 8},    {"stream.jpg", "JPG", 257, 131, 24}, {"progressive.jpeg", "JPEG", 257, 131, 24},
        {"cmyk.jpg", "JPE", 64, 48, 24},    {"grey.tif", "TIF", 37, 23, 8},      {"gif100.gif", "GIF", 100, 80, 8},
        {"icon16.ico", "ICO", 16, 16, 4},
    };
    for (const auto& c : cases) {
        PictureBitmap out;
        PictureInfo info;
        ASSERT_TRUE(Decode(Data(c.file), c.type, out, info)) << c.file;
        EXPECT_EQ(info.width, c.w) << c.file;
        EXPECT_EQ(info.height, c.h) << c.file;
        EXPECT_EQ(out.width, c.w) << c.file;
        EXPECT_EQ(BitsPerPixelOf(info), c.depth) << c.file;
    }
    // Grey pictures come out with three equal channels.
    PictureBitmap grey;
    PictureInfo info;
    ASSERT_TRUE(Decode(Data("grey.jpg"), "JPG", grey, info));
    EXPECT_EQ(grey.row(40)[0], grey.row(40)[2]);
}

TEST(Decoders, JpegReducedDecodesKeepThePictureSize) {
    const struct { int denominator, w, h; } cases[] = {{1, 3000, 2000}, {2, 1500, 1000}, {4, 750, 500}, {8, 375, 250}};
    for (const auto& c : cases) {
        PictureBitmap out;
        PictureInfo info;
        ASSERT_TRUE(Decode(Data("photo.jpg"), "JPG", out, info, c.denominator)) << c.denominator;
        EXPECT_EQ(out.width, c.w);
        EXPECT_EQ(out.height, c.h);
        EXPECT_EQ(info.width, 3000);
        EXPECT_EQ(info.height, 2000);
    }
    PictureBitmap out;
    PictureInfo info;
    EXPECT_FALSE(Decode(Data("photo.jpg"), "JPG", out, info, 3));
}

TEST(Decoders, IconIsDrawnOnWhite) {
    PictureBitmap out;
    PictureInfo info;
    ASSERT_TRUE(Decode(Data("icon16.ico"), "ICO", out, info));
    EXPECT_EQ(BitsPerPixelOf(info), 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p = out.row(y) + 3 * x;
            const uint8_t* c = Colours[(x + y) % 16];
            if (x < 8) {
                EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << y;  // masked out
            } else {
                EXPECT_TRUE(p[0] == c[2] && p[1] == c[1] && p[2] == c[0]) << x << "," << y;
            }
        }
}

TEST(Decoders, GifKeepsEveryFrameAndTheLargestTableDepth) {
    PictureBitmap first;
    PictureInfo info;
    GifAnimation anim;
    DecodeOptions options;
    options.gifHolder = &anim;
    ASSERT_TRUE(DecodePicture(Data("anim.gif"), "GIF", options, first, info));
    EXPECT_EQ(BitsPerPixelOf(info), 8);  // 16-colour header table, 256-colour frame tables
    ASSERT_EQ(anim.frames.size(), 3u);
    EXPECT_EQ(anim.width, 20);
    EXPECT_EQ(anim.background, 0x00FFFFFFu);  // index 1 of the header table
    EXPECT_EQ(anim.loopCount, 0);              // the NETSCAPE block says: forever
    EXPECT_EQ(anim.frames[0].delayCs, 10);
    EXPECT_EQ(anim.frames[1].delayCs, 20);
    EXPECT_EQ(anim.frames[1].disposal, 2);
    EXPECT_EQ(anim.frames[1].transparentIndex, 200);
    EXPECT_EQ(anim.frames[1].left, 5);

    // The picture is the first frame.
    const uint8_t* p = first.row(2) + 3 * 5;
    EXPECT_EQ(p[0], Colours[7][2]);
    EXPECT_EQ(p[2], Colours[7][0]);

    // Composition: the second frame's transparent pixels show the first frame; its disposal
    // restores the background before the third frame.
    PictureBitmap canvas;
    GifComposer composer(anim, 0x00000000u);
    ASSERT_TRUE(composer.Next(canvas));
    ASSERT_TRUE(composer.Next(canvas));
    EXPECT_EQ(canvas.row(2)[3 * 5 + 2], 255);  // (5,2): transparent, frame 0's magenta stays
    EXPECT_EQ(canvas.row(2)[3 * 5 + 0], 255);
    EXPECT_EQ(canvas.row(2)[3 * 6 + 1], 255);  // (6,2): green
    EXPECT_EQ(canvas.row(2)[3 * 6 + 0], 0);
    ASSERT_TRUE(composer.Next(canvas));
    EXPECT_EQ(canvas.row(0)[0], 255);  // blue everywhere
    EXPECT_FALSE(composer.Next(canvas));

    // Without a holder nothing is kept.
    PictureBitmap again;
    ASSERT_TRUE(DecodePicture(Data("anim.gif"), "GIF", {}, again, info));
    EXPECT_EQ(again.pixels, first.pixels);
}

TEST(Decoders, DamagedFilesFail) {
    const struct { const char* file; const char* type; } cases[] = {
        {"truncated.jpg", "JPG"}, {"truncated.tif", "TIF"}, {"truncated.bmp", "BMP"}, {"badindex.bmp", "BMP"},
        {"stream.jpg", "BMP"},    {"pattern.ppm", "GIF"},   {"bmp24.bmp", "ICO"},    {"plain.tif", "JPG"},
        {"missing.jpg", "JPG"},   {"bmp24.bmp", "PNG"},
    };
    for (const auto& c : cases) {
        PictureBitmap out;
        PictureInfo info;
        EXPECT_FALSE(Decode(Data(c.file), c.type, out, info)) << c.file << " as " << c.type;
        EXPECT_TRUE(out.empty()) << c.file;
    }
}

TEST(Decoders, EveryPrefixOfEveryFixtureFailsOrDecodesSafely) {
    const struct { const char* file; const char* type; } cases[] = {
        {"stream.jpg", "JPG"}, {"progressive.jpeg", "JPG"}, {"strips.tif", "TIF"}, {"tiled.tiff", "TIF"},
        {"anim.gif", "GIF"},   {"gif100.gif", "GIF"},       {"rle4.rle", "RLE"},   {"rle8.bmp", "BMP"},
        {"bmp16_565.bmp", "BMP"}, {"icon16.ico", "ICO"},
    };
    for (const auto& c : cases) {
        const QByteArray all = Bytes(c.file);
        ASSERT_FALSE(all.isEmpty()) << c.file;
        const int step = std::max<int>(1, int(all.size()) / 150);
        for (int n = 0; n < all.size(); n += step) {
            PictureBitmap out;
            PictureInfo info;
            const bool ok = DecodePicture(PictureSource::memory(all.constData(), size_t(n)), c.type, {}, out, info);
            if (ok) EXPECT_FALSE(out.empty()) << c.file << " cut at " << n;
        }
    }
}

TEST(Decoders, AbsurdSizesFailWithoutHoldingThem) {
    // A bitmap header claiming 60000 x 60000 pixels in a 60-byte file.
    QByteArray bmp = Bytes("bmp24.bmp").left(60);
    const int32_t huge = 60000;
    std::memcpy(bmp.data() + 18, &huge, 4);
    std::memcpy(bmp.data() + 22, &huge, 4);
    PictureBitmap out;
    PictureInfo info;
    EXPECT_FALSE(DecodePicture(PictureSource::memory(bmp.constData(), size_t(bmp.size())), "BMP", {}, out, info));

    // A JPEG frame header claiming 65000 x 65000 with almost no data behind it.
    QByteArray jpeg = Bytes("stream.jpg");
    const int sof = int(jpeg.indexOf("\xFF\xC0"));
    ASSERT_GT(sof, 0);
    jpeg[sof + 5] = char(0xFD);
    jpeg[sof + 6] = char(0xE8);
    jpeg[sof + 7] = char(0xFD);
    jpeg[sof + 8] = char(0xE8);
    EXPECT_FALSE(DecodePicture(PictureSource::memory(jpeg.constData(), size_t(jpeg.size())), "JPG", {}, out, info));
}
