// Windows metafiles play in a helper program: the picture comes back as the in-process player
// draws it, a metafile that would draw for minutes is cut off in time, and a helper that is
// missing or answers nonsense gives a failed decode, never a hang or a stray process.

#include "PictureFixtures.h"
#include "pictures/Metafile.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <sys/wait.h>

using namespace velmora;
using velmora::test::Data;

namespace {

class Metafile : public ::testing::Test {
protected:
    void SetUp() override { SetMetafileHelper(qEnvironmentVariable("VELMORA_BIN_DIR") + "/velmora-tool"); }
    void TearDown() override { SetMetafileHelper({}); }
};

bool Decode(const QString& path, const char* type, PictureBitmap& out, PictureInfo& info) {
    return DecodePicture(path, QString::fromLatin1(type), {}, out, info);
}

void Word(QByteArray& out, int v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// A placeable metafile of side x side units at 96 per inch holding one zigzag line drawn with a
// pen as wide as the picture: libwmf paints such a pen point by point, for minutes.
QByteArray EndlessMetafile(int side) {
    QByteArray records;
    int largest = 0;
    auto record = [&](int function, const std::vector<int>& params) {
        const int words = 3 + int(params.size());
        largest = std::max(largest, words);
        Word(records, words & 0xFFFF);
        Word(records, words >> 16);
        Word(records, function);
        for (int p : params) Word(records, p);
    };
    std::vector<int> zigzag = {10};  // points, then x y pairs
    for (int i = 0; i < 10; ++i) zigzag.insert(zigzag.end(), {40 * i, i % 2 ? side - 1 : 0});
    record(0x020B, {0, 0});                 // SetWindowOrg
    record(0x020C, {side, side});           // SetWindowExt
    record(0x02FA, {0, side, 0, 0xFF, 0});  // CreatePenIndirect: solid, side wide, red
    record(0x012D, {0});                    // SelectObject
    record(0x0325, zigzag);                 // Polyline
    record(0, {});                          // end

    QByteArray header;
    const int total = (18 + int(records.size())) / 2;
    for (int v : {1, 9, 0x0300, total & 0xFFFF, total >> 16, 1, largest, 0, 0}) Word(header, v);
    QByteArray placeable;
    int check = 0;
    for (int w : {0xCDD7, 0x9AC6, 0, 0, 0, side, side, 96, 0, 0}) {
        Word(placeable, w);
        check ^= w;
    }
    Word(placeable, check);
    return placeable + header + records;
}

// No helper of ours may outlive a decode: every one started has been reaped.
bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace

TEST_F(Metafile, IsPlayedOnWhiteAsInProcessAndEnhancedOnesFail) {
    PictureBitmap out;
    PictureInfo info;
    ASSERT_TRUE(Decode(Data("shapes.wmf"), "WMF", out, info));
    EXPECT_EQ(info.width, 120);  // the placeable header's frame at 96 units per inch
    EXPECT_EQ(info.height, 60);
    EXPECT_EQ(BitsPerPixelOf(info), 24);
    // The red rectangle is filled and the untouched middle stays white.
    const uint8_t* inside = out.row(30) + 3 * 20;
    EXPECT_TRUE(inside[0] == 0 && inside[1] == 0 && inside[2] == 255);
    const uint8_t* gap = out.row(30) + 3 * 55;
    EXPECT_TRUE(gap[0] == 255 && gap[1] == 255 && gap[2] == 255);

    // Every pixel as the player draws it here: the pipe loses, swaps or shifts nothing.
    QFile f(Data("shapes.wmf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    PictureBitmap here;
    PictureInfo hereInfo;
    const DecoderProgress none;
    FullBitmapReceiver sink(here, none);
    ASSERT_TRUE(PlayMetafile(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()), sink, hereInfo));
    EXPECT_TRUE(here.pixels == out.pixels);

    EXPECT_FALSE(Decode(Data("blank.emf"), "EMF", out, info));
    EXPECT_FALSE(Decode(Data("bmp24.bmp"), "WMF", out, info));
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(Metafile, OneThatDrawsForeverIsKilledInTime) {
    QTemporaryDir dir;
    const QString path = dir.filePath("endless.wmf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(EndlessMetafile(1500));
    }
    PictureBitmap out;
    PictureInfo info;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(Decode(path, "WMF", out, info));
    EXPECT_LT(timer.elapsed(), (MetafilePlaySeconds + 4) * 1000);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(Metafile, AMissingOrForeignHelperFailsTheDecode) {
    QTemporaryDir dir;
    for (const QString& helper : {dir.filePath("missing"), QString("/bin/true"), QString("/bin/cat")}) {
        SetMetafileHelper(helper);
        PictureBitmap out;
        PictureInfo info;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(Decode(Data("shapes.wmf"), "WMF", out, info)) << helper.toStdString();
        EXPECT_LT(timer.elapsed(), 3000) << helper.toStdString();
        EXPECT_TRUE(NoChildLeft());
    }
}
