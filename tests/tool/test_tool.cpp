// velmora-tool as a user runs it: exit codes, messages and the card-info JSON.

#include "card/CardFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

// The P6 header's size, or an empty size when the file is not a PPM.
QSize ppmSize(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> head = f.read(32).split('\n');
    if (head.size() < 3 || head[0] != "P6" || head[2] != "255") return {};
    const QList<QByteArray> wh = head[1].split(' ');
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

TEST(Tool, PictureSubcommandsWritePpmAndReportTheStoredSize) {
    QTemporaryDir d;
    const QString out = d.filePath("out.ppm");
    const struct {
        QStringList args;
        const char* printed;
        QSize written;
    } cases[] = {
        {{"decode", fixture("photo.jpg"), out}, "3000 2000 24\n", {3000, 2000}},
        {{"decode", fixture("photo.jpg"), out, "--denominator", "4"}, "3000 2000 24\n", {750, 500}},
        {{"thumbnail", fixture("photo.jpg"), out}, "3000 2000 24\n", {138, 92}},
        {{"preview", fixture("photo.jpg"), out, "--box", "100x100", "--background", "102030"}, "3000 2000\n", {100, 66}},
    };
    for (const auto& c : cases) {
        QFile::remove(out);
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.code, 0) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray(c.printed)) << c.args.join(' ').toStdString();
        EXPECT_EQ(ppmSize(out), c.written) << c.args.join(' ').toStdString();
    }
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
