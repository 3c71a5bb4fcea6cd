// Photo CD base images built here (real ones are 786 KB), decoded against Kodak's PhotoYCC
// encoding and against ImageMagick's Photo CD reader.

#include "FormatFixtures.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace velmora;
using namespace formats;

namespace {

constexpr int PcdWidth = 768, PcdHeight = 512;
constexpr size_t BaseOffset = 96 * 0x800;

struct Ycc {
    int y, c1, c2;
};

// Kodak's PhotoYCC encoding of Rec. 709 R'G'B' given in 0..255.
Ycc Encode(const Rgb& rgb) {
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
    return {int(std::lround(255 / 1.402 * y)), int(std::lround(111.40 * (b - y) + 156)),
            int(std::lround(135.64 * (r - y) + 137))};
}

// A base image pack: luma for every pixel, chroma for every 2 x 2 block.
std::vector<uint8_t> MakePcd(const std::function<int(int x, int y)>& luma, const std::function<Ycc(int x, int y)>& chroma) {
    std::vector<uint8_t> pcd(BaseOffset + PcdWidth * PcdHeight * 3 / 2, 0);
    std::memcpy(&pcd[0x800], "PCD_IPI", 7);
    for (int pair = 0; pair < PcdHeight / 2; ++pair) {
        uint8_t* p = &pcd[BaseOffset + size_t(pair) * PcdWidth * 3];
        for (int x = 0; x < PcdWidth; ++x) {
            p[x] = uint8_t(luma(x, 2 * pair));
            p[PcdWidth + x] = uint8_t(luma(x, 2 * pair + 1));
        }
        for (int cx = 0; cx < PcdWidth / 2; ++cx) {
            const Ycc c = chroma(2 * cx, 2 * pair);
            p[2 * PcdWidth + cx] = uint8_t(c.c1);
            p[2 * PcdWidth + PcdWidth / 2 + cx] = uint8_t(c.c2);
        }
    }
    return pcd;
}

bool Decode(const std::vector<uint8_t>& pcd, PictureBitmap& bmp) {
    PictureInfo info;
    return DecodePicture(PictureSource::memory(pcd.data(), pcd.size()), "PCD", {}, bmp, info) && info.width == PcdWidth &&
           info.height == PcdHeight && info.bitsPerPixel == 24;
}

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

}  // namespace

// Colours encoded by Kodak's definition come back as they went in, reference white (stored as
// luma 182) as display white; what lies beyond white or outside the gamut is clipped. The
// top-left quarter alternates white and mid grey by row, which shows that both rows of a pair
// land in place.
TEST(PhotoCd, KodakEncodedColoursDecodeToThemselves) {
    const Rgb white{255, 255, 255}, grey{128, 128, 128}, orange{200, 120, 40};
    const Ycc quarters[4] = {Encode(white), Encode(orange), {0, 0, 0}, {255, 156, 137}};
    ASSERT_EQ(quarters[0].y, 182);
    auto quarter = [&](int x, int y) { return quarters[(y >= 256 ? 2 : 0) + (x >= 384 ? 1 : 0)]; };
    std::vector<uint8_t> pcd = MakePcd(
        [&](int x, int y) { return x < 384 && y < 256 && y % 2 ? Encode(grey).y : quarter(x, y).y; }, quarter);
    PictureBitmap bmp;
    ASSERT_TRUE(Decode(pcd, bmp));
    const struct {
        int x, y;
        Rgb colour;
    } probes[] = {
        {10, 10, white}, {10, 11, grey}, {700, 20, orange},
        {30, 500, {0, 201, 0}},      // below zero in red and blue
        {600, 400, {255, 255, 255}},  // brighter than white
    };
    for (const auto& p : probes) EXPECT_PRED3(Near, PixelAt(bmp, p.x, p.y), p.colour, 1) << p.x << "," << p.y;

    pcd.resize(pcd.size() - 1);
    EXPECT_FALSE(Decode(pcd, bmp));
}

// Against an independent decoder: ImageMagick's Photo CD reader (ImageMagick 6.9.11 as Debian 12
// ships it) on a file this test writes. That reader uses Kodak's display conversion
// (1.3584 Y, 2.2179 (C1 - 156), 1.8215 (C2 - 137)) and maps its whole range 0..346 linearly onto
// 0..255, so it shows reference white as 182; we show it as 255. Every channel of ours is
// therefore its value times 1.402 / (1.3584 * 1024 / 1388), clipped at white: the comparison
// checks the matrix, the offsets, the place of each luma row and chroma sample and the order of
// the channels against code that is not ours. Blocks of one chroma keep its chroma upsampling
// out of the way.
TEST(PhotoCd, MatchesImageMagickUpToTheReferenceWhite) {
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    constexpr int Block = 16;
    const std::vector<uint8_t> pcd = MakePcd(
        [](int x, int y) { return (x * 5 + y * 3 + (x / Block) * 11) % 256; },
        [](int x, int y) {
            const int bx = x / Block, by = y / Block;
            return Ycc{0, (bx * 37 + by * 11) % 256, (bx * 13 + by * 29 + 7) % 256};
        });
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("probe.pcd"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(pcd.data()), qint64(pcd.size())), qint64(pcd.size()));
    }
    QProcess im;
    im.start(convert, {file, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgb:-")});
    ASSERT_TRUE(im.waitForFinished(60000));
    const QByteArray theirs = im.readAllStandardOutput();
    ASSERT_EQ(theirs.size(), PcdWidth * PcdHeight * 3) << im.readAllStandardError().toStdString();

    PictureBitmap bmp;
    ASSERT_TRUE(Decode(pcd, bmp));
    const double gain = 1.402 / (1.3584 * 1024 / 1388);
    int compared = 0, mismatched = 0;
    for (int y = 0; y < PcdHeight; ++y)
        for (int x = 0; x < PcdWidth; ++x) {
            if (x % Block < 2 || x % Block >= Block - 2 || y % Block < 2 || y % Block >= Block - 2) continue;
            const Rgb ours = PixelAt(bmp, x, y);
            for (int c = 0; c < 3; ++c) {
                const int v = uint8_t(theirs[(y * PcdWidth + x) * 3 + c]);
                const double expected = v == 255 ? 255 : std::min(255.0, v * gain);
                ++compared;
                if (std::abs(ours[c] - expected) > 2 && ++mismatched <= 5)
                    ADD_FAILURE() << "at " << x << "," << y << " channel " << c << ": ours " << ours[c] << ", theirs "
                                  << v << " (x" << gain << " = " << expected << ")";
            }
        }
    EXPECT_EQ(mismatched, 0) << "of " << compared;
}
