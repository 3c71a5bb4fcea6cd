// The card layout binds the writer and the player: these tests read the bytes back by hand.

#include "card/CardFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Reads four bytes at `at` as a little-endian signed 32-bit value, which is the byte order the
// card uses. The caller keeps at+4 within b. For example, the bytes 0A 00 00 00 give 10.
int32_t le32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Each test gets its own temporary folder, and QTemporaryDir deletes it with everything in it when
// the fixture goes.
class CardFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Writes the bytes to a file in the folder and replaces any old content. A failing ASSERT here
    // ends only this helper, not the test that called it.
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing or unreadable file yields an empty array, so a comparison fails instead of the
    // test crashing.
    QByteArray get(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Creates the six input files with short recognisable contents and sets every path. The
    // offsets in the other tests come from these sizes: stub 10, cover 8, music 9, background 4,
    // voice 8, module 6. includeMusic, includeVoice and options keep whatever CardInputs gives
    // them.
    CardInputs inputs() {
        put("Card.dat", "STUB-BYTES");
        put("MP.dat", "MODULE");
        put("cover.jpg", "COVERJPG");
        put("back.jpg", "BACK");
        put("tune.mid", "MThdMUSIC");
        put("voice.mp3", "VOICEMP3");
        CardInputs in;
        in.stubPath = path("Card.dat");
        in.modulePath = path("MP.dat");
        in.coverPath = path("cover.jpg");
        in.backgroundPath = path("back.jpg");
        in.musicPath = path("tune.mid");
        in.voicePath = path("voice.mp3");
        // The second line carries its own CRLF. The writer passes it through, and the reader later
        // splits it into two lines.
        in.greetingLines = {"Dear Ann", "line\r\nbreak"};
        in.font = {"DejaVu Sans", 14, true, false, true, false, 0xFF000008u};
        in.linkText = "https://velmora.example/";
        in.outputPath = path("Card Ann.exe");
        return in;
    }
};

TEST_F(CardFileTest, FullCardHasEveryBlockInOrderAndTheTrailer) {
    CardInputs in = inputs();
    in.includeMusic = in.includeVoice = true;
    // Options are positional. Their bools go out as single bytes and their ints as four bytes, in
    // this order, after the 1 byte that opens the trailer below.
    in.options = {true, 42, true, false, true, 128, true, 7};
    ASSERT_TRUE(WriteCardFile(in));
    const QByteArray c = get("Card Ann.exe");

    QByteArray expected = "STUB-BYTES";
    // Appends v in host byte order, so these expectations match the little-endian card only on a
    // little-endian host.
    auto i32 = [&](int32_t v) { expected.append(reinterpret_cast<const char*>(&v), 4); };
    // Each picture block holds a flag, a size, a type (1 for .jpg) and its bytes. The music block
    // has no type field.
    expected += '\1'; i32(8); i32(1); expected += "COVERJPG";
    expected += '\1'; i32(9); expected += "MThdMUSIC";
    expected += '\1'; i32(4); i32(1); expected += "BACK";
    // Greeting lines, face name and link text each end in CRLF. The CRLF inside the second
    // greeting line stays as written.
    const QByteArray text = "Dear Ann\r\nline\r\nbreak\r\nDejaVu Sans\r\nhttps://velmora.example/\r\n";
    expected += '\1'; i32(int32_t(text.size())); expected += text;
    // The voice block is followed by the module's size and bytes, with no flag of their own.
    expected += '\1'; i32(8); expected += "VOICEMP3"; i32(6); expected += "MODULE";
    // The trailer offset that is stored near the end is the position just past the module.
    const int32_t trailer = int32_t(expected.size());
    expected += '\1'; expected += '\1'; i32(42); expected += '\1'; expected += '\0'; expected += '\1';
    // After the options come the font size 14 and one byte for each of the font's four bools.
    i32(128); expected += '\1'; i32(7); i32(14);
    expected += '\1'; expected += '\0'; expected += '\1'; expected += '\0';
    // Colour, trailer offset and stub size (10 for "STUB-BYTES") close the file. The trailer laid
    // out here adds up to 38 bytes, so CardTrailerSize must equal that.
    i32(int32_t(0xFF000008u)); i32(trailer); i32(10);
    EXPECT_EQ(c.toHex(), expected.toHex());
    EXPECT_EQ(c.size(), trailer + CardTrailerSize);

    // A card is a program here.
    EXPECT_TRUE(QFileInfo(path("Card Ann.exe")).isExecutable());
}

TEST_F(CardFileTest, AbsentSoundsAreFiveByteBlocksAndNoModule) {
    CardInputs in = inputs();
    in.includeMusic = in.includeVoice = false;
    ASSERT_TRUE(WriteCardFile(in));
    const QByteArray c = get("Card Ann.exe");
    // This is the offset of the music block: 10 stub bytes, 9 for the cover's flag, size and type,
    // and 8 cover bytes, which gives 27. An absent sound is a zero flag followed by a zero size.
    const qsizetype music = 10 + 9 + 8;
    EXPECT_EQ(c.mid(music, 5), QByteArray("\0\0\0\0\0", 5));
    // The trailer offset sits 8 bytes from the end. With no voice, the voice block is the 5 bytes
    // just before it, and no module follows.
    const qsizetype trailer = le32(c, c.size() - 8);
    EXPECT_EQ(c.mid(trailer - 5, 5), QByteArray("\0\0\0\0\0", 5));
    EXPECT_FALSE(c.contains("MODULE"));
    EXPECT_EQ(le32(c, c.size() - 4), 10);  // StubSize is the size of "Card.dat"
    EXPECT_EQ(trailer, c.size() - CardTrailerSize);
}

TEST_F(CardFileTest, EmptyVoiceFileIsFlaggedWithSizeZeroAndNoModule) {
    CardInputs in = inputs();
    put("voice.mp3", "");
    in.includeVoice = true;
    ASSERT_TRUE(WriteCardFile(in));
    const QByteArray c = get("Card Ann.exe");
    const qsizetype trailer = le32(c, c.size() - 8);
    // A voice that is included but empty gets flag 1 with size 0. The module is still left out, so
    // only voice bytes bring the module in.
    EXPECT_EQ(c.mid(trailer - 5, 5), QByteArray("\1\0\0\0\0", 5));
    EXPECT_FALSE(c.contains("MODULE"));
    QString error;
    auto info = ReadCardFile(path("Card Ann.exe"), &error);
    ASSERT_TRUE(info) << error.toStdString();
    EXPECT_TRUE(info->voice.present);
    EXPECT_EQ(info->voice.size, 0);
    EXPECT_FALSE(info->module.present);
}

TEST_F(CardFileTest, PictureTypeFollowsTheExtensionInAnyCase) {
    // Only a ".jpg" extension, in any letter case, gives type 1. ".jpeg", ".gif" and a bare "jpg"
    // without a dot give 2.
    const struct { const char* name; int type; } cases[] = {
        {"a.JPG", 1}, {"a.jpg", 1}, {"a.JpG", 1}, {"a.gif", 2}, {"a.GIF", 2}, {"a.jpeg", 2}, {"a.JPEG", 2}, {"jpg", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(CardPictureTypeOf(c.name), c.type) << c.name;

    CardInputs in = inputs();
    put("cover.GIF", "GIF89a");
    in.coverPath = path("cover.GIF");
    ASSERT_TRUE(WriteCardFile(in));
    // 10 + 5 skips the stub and the cover's flag and size, which lands on the cover's type field.
    EXPECT_EQ(le32(get("Card Ann.exe"), 10 + 5), 2);
}

TEST_F(CardFileTest, EmptyGreetingStillLeadsWithAnEmptyLine) {
    CardInputs in = inputs();
    in.greetingLines = {""};
    in.linkText = "";
    ASSERT_TRUE(WriteCardFile(in));
    auto info = ReadCardFile(path("Card Ann.exe"), nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->greetingLines, QStringList{""});
    EXPECT_EQ(info->faceName, "DejaVu Sans");
    EXPECT_EQ(info->linkText, "");
    // For an empty greeting, the text block is a CRLF for the empty line, then the face name and
    // the empty link, each with its own CRLF.
    EXPECT_EQ(get("Card Ann.exe").mid(info->text.offset, info->text.size), QByteArray("\r\nDejaVu Sans\r\n\r\n"));
}

TEST_F(CardFileTest, MissingInputsWriteNothingAndKeepAnOldCard) {
    // Each case spoils one required input. The voice pulls in the module, so a missing MP.dat
    // fails only when the voice is included.
    const struct { const char* what; void (*spoil)(CardInputs&); } cases[] = {
        {"no Card.dat", [](CardInputs& in) { in.stubPath += ".gone"; }},
        {"no cover", [](CardInputs& in) { in.coverPath += ".gone"; }},
        {"no background", [](CardInputs& in) { in.backgroundPath += ".gone"; }},
        {"music included but missing", [](CardInputs& in) { in.includeMusic = true; in.musicPath += ".gone"; }},
        {"voice included but missing", [](CardInputs& in) { in.includeVoice = true; in.voicePath += ".gone"; }},
        {"no MP.dat with a voice", [](CardInputs& in) { in.includeVoice = true; in.modulePath += ".gone"; }},
    };
    for (const auto& c : cases) {
        CardInputs in = inputs();
        c.spoil(in);
        // A fresh target must not be created at all.
        in.outputPath = path("new.exe");
        EXPECT_FALSE(WriteCardFile(in)) << c.what;
        EXPECT_FALSE(QFile::exists(path("new.exe"))) << c.what;

        // An existing target must survive a failed write byte for byte.
        put("old.exe", "A GOOD OLD CARD");
        in.outputPath = path("old.exe");
        EXPECT_FALSE(WriteCardFile(in)) << c.what;
        EXPECT_EQ(get("old.exe"), QByteArray("A GOOD OLD CARD")) << c.what;
    }
    // Nothing half-written lingers beside the target either.
    EXPECT_EQ(QDir(dir.path()).entryList({"*.exe*"}, QDir::Files), QStringList{"old.exe"});
}

TEST_F(CardFileTest, UnwritableOutputFolderFailsQuietly) {
    CardInputs in = inputs();
    // The folder is not created for the card, so the write returns false.
    in.outputPath = path("no such folder/Card.exe");
    EXPECT_FALSE(WriteCardFile(in));
}

TEST_F(CardFileTest, ReaderRoundTripsWhatTheWriterWrote) {
    CardInputs in = inputs();
    in.includeMusic = in.includeVoice = true;
    // These values differ from the first test's at every position, so a reader that mixes up
    // option positions fails.
    in.options = {false, 9999, false, true, false, 0, false, 10};
    ASSERT_TRUE(WriteCardFile(in));
    QString error;
    auto info = ReadCardFile(in.outputPath, &error);
    ASSERT_TRUE(info) << error.toStdString();
    const QByteArray c = get("Card Ann.exe");
    EXPECT_EQ(info->stubSize, 10);
    EXPECT_EQ(c.mid(info->cover.offset, info->cover.size), "COVERJPG");
    EXPECT_EQ(c.mid(info->music.offset, info->music.size), "MThdMUSIC");
    EXPECT_EQ(c.mid(info->background.offset, info->background.size), "BACK");
    EXPECT_EQ(c.mid(info->voice.offset, info->voice.size), "VOICEMP3");
    EXPECT_EQ(c.mid(info->module.offset, info->module.size), "MODULE");
    // Two written lines read back as three, because the reader splits the text on every CRLF.
    EXPECT_EQ(info->greetingLines, (QStringList{"Dear Ann", "line", "break"}));
    EXPECT_EQ(info->options.AutoShowTime, 9999);
    EXPECT_TRUE(info->options.LinkToURL);
    EXPECT_EQ(info->options.GreetingSpeed, 10);
    EXPECT_EQ(info->font.size, 14);
    EXPECT_TRUE(info->font.bold);
    EXPECT_TRUE(info->font.underline);
    EXPECT_EQ(info->font.color, 0xFF000008u);
}

TEST_F(CardFileTest, ReaderRejectsEveryTruncationAndBadSizes) {
    CardInputs in = inputs();
    in.includeMusic = in.includeVoice = true;
    ASSERT_TRUE(WriteCardFile(in));
    const QByteArray good = get("Card Ann.exe");
    // Every prefix shorter than the full card, starting from empty, must be refused with a
    // message.
    for (qsizetype n = 0; n < good.size(); ++n) {
        QString error;
        // A copy, so that AddressSanitizer sees any read past the shortened data.
        const QByteArray cut(good.constData(), n);
        EXPECT_FALSE(ParseCard(cut, &error)) << n;
        EXPECT_FALSE(error.isEmpty()) << n;
    }
    // Overwrites four bytes at `at` with v in a copy of the good card, and reports whether
    // ParseCard still accepts it.
    auto corrupt = [&](qsizetype at, int32_t v) {
        QByteArray b = good;
        memcpy(b.data() + at, &v, 4);
        QString error;
        return ParseCard(b, &error).has_value();
    };
    // Offset 11 is the cover's size field, right after the 10-byte stub and the cover's flag byte.
    // Both a size past the file and a negative size must be refused.
    const qsizetype coverSize = 10 + 1;
    EXPECT_FALSE(corrupt(coverSize, 1 << 30));
    EXPECT_FALSE(corrupt(coverSize, -1));
    EXPECT_FALSE(corrupt(good.size() - 4, int32_t(good.size())));   // stub past the trailer
    EXPECT_FALSE(corrupt(good.size() - 8, 3));                      // trailer offset off the end
    // The last four bytes hold the stub size, and a negative one must fail as well.
    EXPECT_FALSE(corrupt(good.size() - 4, -7));
}

}  // namespace
