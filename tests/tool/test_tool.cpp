// velmora-tool as a user runs it: exit codes, messages and the card-info JSON.

#include "card/CardFile.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace velmora;

namespace {

struct ToolRun {
    int code;
    QByteArray out, err;
};

ToolRun tool(const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("VELMORA_BIN_DIR") + "/velmora-tool", args);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(Tool, CardInfoDescribesACard) {
    QTemporaryDir d;
    put(d.filePath("Card.dat"), "STUB");
    put(d.filePath("MP.dat"), "MOD");
    put(d.filePath("c.gif"), "GIF89a..");
    put(d.filePath("b.jpg"), "JPEG");
    put(d.filePath("v.mp3"), "VOICE");
    CardInputs in;
    in.stubPath = d.filePath("Card.dat");
    in.modulePath = d.filePath("MP.dat");
    in.coverPath = d.filePath("c.gif");
    in.backgroundPath = d.filePath("b.jpg");
    in.voicePath = d.filePath("v.mp3");
    in.includeVoice = true;
    in.greetingLines = {"Hello Ann", "Ünïcode"};
    in.font = {"DejaVu Serif", 16, false, true, false, true, 0x0000FFu};
    in.linkText = "https://velmora.example/";
    in.options = {true, 12, false, true, true, 200, true, 3};
    in.outputPath = d.filePath("Card Ann.exe");
    ASSERT_TRUE(WriteCardFile(in));

    ToolRun r = tool({"card-info", in.outputPath});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject j = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(j["stub_size"].toInt(), 4);
    EXPECT_EQ(j["trailer_offset"].toInt(), QFile(in.outputPath).size() - 38);
    EXPECT_EQ(j["cover"].toObject()["type"].toInt(), 2);
    EXPECT_EQ(j["cover"].toObject()["size"].toInt(), 8);
    EXPECT_FALSE(j["music"].toObject()["present"].toBool());
    EXPECT_EQ(j["background"].toObject()["type"].toInt(), 1);
    EXPECT_EQ(j["voice"].toObject()["size"].toInt(), 5);
    EXPECT_EQ(j["voice"].toObject()["module_size"].toInt(), 3);
    const QJsonArray lines = j["text"].toObject()["lines"].toArray();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1].toString(), QString("Ünïcode"));
    EXPECT_EQ(lines[2].toString(), QString("DejaVu Serif"));
    const QJsonObject o = j["options"].toObject();
    EXPECT_TRUE(o["manual_show"].toBool());
    EXPECT_EQ(o["auto_show_time"].toInt(), 12);
    EXPECT_EQ(o["blend_level"].toInt(), 200);
    EXPECT_EQ(o["greeting_speed"].toInt(), 3);
    EXPECT_EQ(o["font_size"].toInt(), 16);
    EXPECT_TRUE(o["italic"].toBool());
    EXPECT_TRUE(o["strikeout"].toBool());
    EXPECT_EQ(o["font_color"].toInteger(), 0xFF);
}

TEST(Tool, ErrorsAndUsage) {
    QTemporaryDir d;
    put(d.filePath("junk.exe"), QByteArray(100, 'x'));
    ToolRun bad = tool({"card-info", d.filePath("junk.exe")});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_EQ(bad.err.count('\n'), 1) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.startsWith("velmora-tool: ")) << bad.err.toStdString();

    EXPECT_EQ(tool({"card-info", d.filePath("missing.exe")}).code, 1);

    ToolRun unknown = tool({"frobnicate"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_TRUE(unknown.err.startsWith("velmora-tool: unknown subcommand 'frobnicate'\n")) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.err.contains("usage:"));

    for (const QStringList& args : {QStringList{}, QStringList{"card-info"}, QStringList{"card-info", "a", "b"}}) {
        ToolRun r = tool(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage:"));
    }
}

}  // namespace

namespace {

QString fixture(const char* name) { return qEnvironmentVariable("VELMORA_SOURCE_DIR") + "/tests/pictures/data/" + name; }

// A binary PPM as an image, or a null image when the file is not one.
QImage readPpm(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> head = f.read(32).split('\n');
    if (head.size() < 3 || head[0] != "P6" || head[2] != "255") return {};
    const QList<QByteArray> wh = head[1].split(' ');
    if (wh.size() != 2) return {};
    const int w = wh[0].toInt(), h = wh[1].toInt();
    f.seek(head[0].size() + head[1].size() + head[2].size() + 3);
    const QByteArray pixels = f.readAll();
    if (w <= 0 || h <= 0 || pixels.size() != qsizetype(w) * h * 3) return {};
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), pixels.constData() + qsizetype(y) * w * 3, size_t(w) * 3);
    return img;
}

// The mean difference of each channel, red, green and blue, of two pictures of one size.
std::array<double, 3> meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    std::array<double, 3> sum{};
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) sum[size_t(i % 3)] += std::abs(p[i] - q[i]);
    }
    for (double& s : sum) s /= double(x.width()) * x.height();
    return sum;
}

// The written pictures are compared, pixel by pixel, with the photo as Qt's own JPEG reader
// decodes and scales it: a picture that is flipped, shifted or has red and blue swapped is far
// off, while two good decoders and scalers differ by a level or two.
TEST(Tool, PictureSubcommandsWritePpmAndReportTheStoredSize) {
    QTemporaryDir d;
    const QString out = d.filePath("out.ppm");
    const QImage photo(fixture("photo.jpg"));
    ASSERT_FALSE(photo.isNull()) << "Qt cannot read JPEG here";
    const struct {
        QStringList args;
        const char* printed;
        QSize written;
        double tolerance;  // mean difference a channel may have
    } cases[] = {
        {{"decode", fixture("photo.jpg"), out}, "3000 2000 24\n", {3000, 2000}, 0.5},
        {{"decode", fixture("photo.jpg"), out, "--denominator", "4"}, "3000 2000 24\n", {750, 500}, 1},
        {{"thumbnail", fixture("photo.jpg"), out}, "3000 2000 24\n", {138, 92}, 2},
        {{"preview", fixture("photo.jpg"), out, "--box", "100x100", "--background", "102030"}, "3000 2000\n", {100, 66}, 2},
    };
    for (const auto& c : cases) {
        const std::string what = c.args.join(' ').toStdString();
        QFile::remove(out);
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.code, 0) << what << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray(c.printed)) << what;
        const QImage written = readPpm(out);
        ASSERT_EQ(written.size(), c.written) << what;
        const QImage reference = photo.scaled(c.written, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const std::array<double, 3> diff = meanDifference(written, reference);
        for (int ch = 0; ch < 3; ++ch) EXPECT_LE(diff[size_t(ch)], c.tolerance) << what << ", channel " << ch;
    }
}

// A portable pixel map goes through decode and out again byte for byte.
TEST(Tool, DecodeKeepsEveryPixelOfAPixelMap) {
    QTemporaryDir d;
    const int w = 37, h = 23;
    QByteArray ppm = "P6\n" + QByteArray::number(w) + ' ' + QByteArray::number(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ppm += char(x * 7);
            ppm += char(y * 11);
            ppm += char(200 - x * 3 - y);
        }
    put(d.filePath("in.ppm"), ppm);
    ToolRun r = tool({"decode", d.filePath("in.ppm"), d.filePath("out.ppm")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile out(d.filePath("out.ppm"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), ppm);
}

TEST(Tool, PictureSubcommandsFailWithoutWriting) {
    QTemporaryDir d;
    const QString out = d.filePath("out.ppm");
    ToolRun damaged = tool({"preview", fixture("truncated.jpg"), out, "--box", "10x10"});
    EXPECT_EQ(damaged.code, 1);
    EXPECT_EQ(damaged.err.count('\n'), 1);
    EXPECT_FALSE(QFile::exists(out));
    for (const QStringList& args : {QStringList{"decode", fixture("photo.jpg")},
                                    QStringList{"decode", fixture("photo.jpg"), out, "--denominator", "3"},
                                    QStringList{"preview", fixture("photo.jpg"), out, "--box", "0x5"},
                                    QStringList{"preview", fixture("photo.jpg"), out}}) {
        EXPECT_EQ(tool(args).code, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

}  // namespace
