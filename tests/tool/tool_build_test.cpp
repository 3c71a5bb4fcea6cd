// velmora-tool build as scripts run it: the cards it writes, its lines, and its exit codes.

#include "../sound/MidiBuild.h"
#include "card/CardFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Output is kept as raw bytes, so paths are compared through toLocal8Bit and escaped names byte
// for byte.
struct ToolRun {
    int code;
    QByteArray out, err;
};

// Runs any velmora-tool command with nothing written to stdin and waits up to 60 seconds.
ToolRun toolCommand(const QString& command, const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("VELMORA_BIN_DIR") + "/velmora-tool", QStringList{command} + args);
    p.waitForFinished(60000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

ToolRun tool(const QStringList& args) { return toolCommand("build", args); }

// Picture files come from the source tree named by VELMORA_SOURCE_DIR, not from the temporary
// folder.
QString fixture(const char* name) { return qEnvironmentVariable("VELMORA_SOURCE_DIR") + "/tests/pictures/data/" + name; }

// A small MIDI file made by the test helpers: a header and one track chunk with a single note. Its
// size is what the card must store.
QByteArray tune() { return test::MidiHeader(0, 1, 96) + test::MidiTrackBuilder().note(0, 96, 0, 60).chunk(); }

class ToolBuild : public ::testing::Test {
protected:
    QTemporaryDir d;
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(d.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Returns empty bytes when the file cannot be opened, so a missing file compares like an empty
    // one.
    QByteArray get(const QString& name) {
        QFile f(d.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The inputs are sized so the card's section sizes can be checked: a 4-byte stub, a 6-byte
    // module and a 5-byte voice.
    void SetUp() override {
        put("Card.dat", "STUB");
        put("MP.dat", "MODULE");
        put("tune.mid", tune());
        put("voice.mp3", "VOICE");
    }
    // Every required option; the card's details and its target follow.
    QStringList base() {
        // args[1] is the stub path, which later tests replace by index. The greeting uses %NAME%
        // and %Nick name%, and the font colour is given in hex.
        return {"--stub", d.filePath("Card.dat"), "--module", d.filePath("MP.dat"), "--cover", fixture("gif100.gif"),
                "--background", fixture("grey.jpg"), "--music", d.filePath("tune.mid"), "--include-music", "--voice",
                d.filePath("voice.mp3"), "--include-voice", "--greeting", "Dear %NAME% (%Nick name%)", "--face",
                "DejaVu Serif", "--font-size", "14", "--italic", "--font-color", "0x0000FF", "--link",
                "https://velmora.example.org/", "--link-to-url", "--auto-show-time", "9", "--lock", "--alpha-blend",
                "--blend-level", "200", "--greeting-scrolling", "--greeting-speed", "4"};
    }
};

// With one card and no contacts, stdout is exactly the card's path plus a line end.
TEST_F(ToolBuild, OneCardWithEveryOption) {
    const QString card = d.filePath("Card Ann.exe");
    ToolRun r = tool(base() + QStringList{"--name", "Ann", "--nick", "Annie", "--email", "a@b.cd", "--out", card});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, card.toLocal8Bit() + "\n");
    QString error;
    const auto info = ReadCardFile(card, &error);
    ASSERT_TRUE(info) << error.toStdString();
    EXPECT_EQ(info->stubSize, 4);
    EXPECT_EQ(info->coverType, PictureTypeOther);  // the GIF cover goes in as it is
    EXPECT_EQ(info->cover.size, QFile(fixture("gif100.gif")).size());
    EXPECT_EQ(info->music.size, tune().size());
    EXPECT_EQ(info->voice.size, 5);
    EXPECT_EQ(info->module.size, 6);
    // Both placeholders are filled: %NAME% from --name and %Nick name% from --nick.
    EXPECT_EQ(info->greetingLines, QStringList{"Dear Ann (Annie)"});
    EXPECT_EQ(info->faceName, "DejaVu Serif");
    EXPECT_EQ(info->linkText, "https://velmora.example.org/");
    const CardOptions& o = info->options;
    EXPECT_FALSE(o.ManualShow);
    EXPECT_EQ(o.AutoShowTime, 9);
    EXPECT_TRUE(o.Lock && o.LinkToURL && o.AlphaBlend && o.GreetingScrolling);
    EXPECT_EQ(o.BlendLevel, 200);
    EXPECT_EQ(o.GreetingSpeed, 4);
    EXPECT_EQ(info->font.size, 14);
    EXPECT_TRUE(info->font.italic);
    EXPECT_FALSE(info->font.bold || info->font.underline || info->font.strikeout);
    // "0x0000FF" is read as hex, so the stored colour is 0xFF.
    EXPECT_EQ(info->font.color, 0xFFu);
}

// LF, CRLF and a lone CR each start a new greeting line, and %Name% is filled like %NAME%.
TEST_F(ToolBuild, LineBreaksOfAGreetingOnTheCommandLineEndInCrLf) {
    QStringList args = base();
    const int at = int(args.indexOf("--greeting"));
    args[at + 1] = "Dear %Name%,\nline two\r\nline three\rend";
    const QString card = d.filePath("Card Lines.exe");
    ToolRun r = tool(args + QStringList{"--name", "Ann", "--out", card});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(ReadCardFile(card, nullptr)->greetingLines, (QStringList{"Dear Ann,", "line two", "line three", "end"}));
}

// This run leaves out the --include flags, so music and voice are absent even though their files
// are given. The BMP cover is converted to JPEG, and the GIF background is converted too.
TEST_F(ToolBuild, GreetingFileSoundsLeftOutAndConvertedPictures) {
    put("greeting.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Times New Roman;}}\\f0\\fs24 Dear %Name%,\\par {\\b see} you\\par}");
    QStringList args = base();
    for (const char* flag : {"--include-music", "--include-voice"}) args.removeAll(flag);
    // The greeting text option is swapped for a greeting file, so exactly one greeting source
    // stays.
    const int g = int(args.indexOf("--greeting"));
    args[g] = "--greeting-file";
    args[g + 1] = d.filePath("greeting.rtf");
    args[args.indexOf("--cover") + 1] = fixture("bmp24.bmp");
    args[args.indexOf("--background") + 1] = fixture("gif100.gif");
    args[args.indexOf("--font-color") + 1] = "4278190088";  // the window-text system colour, in decimal
    ToolRun r = tool(args + QStringList{"--name", "Bo", "--out", d.filePath("c.exe")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const auto info = ReadCardFile(d.filePath("c.exe"), nullptr);
    ASSERT_TRUE(info);
    // The RTF's \par ends a line, and the bold group's word stays as plain text in the line.
    EXPECT_EQ(info->greetingLines, (QStringList{"Dear Bo,", "see you"}));
    EXPECT_FALSE(info->music.present);
    EXPECT_FALSE(info->voice.present);
    EXPECT_EQ(info->coverType, PictureTypeJpeg);
    const QByteArray card = get("c.exe");
    // JPEG data begins with the bytes FF D8, which shows both pictures were converted.
    EXPECT_TRUE(card.mid(info->cover.offset, 2) == "\xFF\xD8" && card.mid(info->background.offset, 2) == "\xFF\xD8");
    // The decimal value is stored unchanged: 4278190088 is 0xFF000008.
    EXPECT_EQ(info->font.color, 0xFF000008u);
}

// Four contacts are listed. Bob is unticked, and one ticked name holds "/", so it gets no card and
// the exit code is 1. Ann and Cy still get their cards, in file order.
TEST_F(ToolBuild, ContactFileGivesACardPerTickedContactNamedForItsStubsSystem) {
    put("Contact.ini",
        "[Common]\nNumber=4\n"
        "[Contact0]\nUse=1\nName=Ann\nNickName=Annie\nEmail=ann@x.org\n"
        "[Contact1]\nUse=0\nName=Bob\nNickName=\nEmail=bob@x.org\n"
        "[Contact2]\nUse=1\nName=../../evil\nNickName=\nEmail=e@x.org\n"
        "[Contact3]\nUse=1\nName=Cy\nNickName=C\nEmail=cy@x.org\n");
    // The stub decides: a Windows program makes "Card NAME.exe" and carries no voice module (its
    // player decodes the voice itself), anything else "Card NAME" with the module.
    put("CardWindows.dat", "MZ windows player");
    // The two stubs: "Card.dat" gives names without a suffix and carries the 6-byte module, while
    // the "MZ" stub gives ".exe" names and no module.
    const struct {
        const char* stub;
        const char* suffix;
        qint64 moduleSize;
    } systems[] = {{"Card.dat", "", 6}, {"CardWindows.dat", ".exe", 0}};
    for (const auto& s : systems) {
        SCOPED_TRACE(s.stub);
        // The folder is emptied each round, so the count of two files covers only this run.
        QDir(d.filePath("cards")).removeRecursively();
        QDir().mkpath(d.filePath("cards"));
        QStringList args = base();
        args[1] = d.filePath(s.stub);
        ToolRun r = tool(args + QStringList{"--contacts", d.filePath("Contact.ini"), "--output-folder", d.filePath("cards/")});
        EXPECT_EQ(r.code, 1) << r.err.toStdString();  // a ticked contact got no card
        const QString ann = d.filePath("cards/Card Ann") + s.suffix, cy = d.filePath("cards/Card Cy") + s.suffix;
        EXPECT_EQ(r.out, (ann + "\n" + cy + "\n").toLocal8Bit());
        EXPECT_EQ(r.err, "velmora-tool: no card for '../../evil': the name holds \"/\", which a file name cannot\n");
        EXPECT_EQ(QDir(d.filePath("cards")).entryList(QDir::Files).size(), 2);
        // Neither the name's own path nor a file beside the temporary folder may have been made.
        EXPECT_FALSE(QFile::exists(d.filePath("evil")) || QFile::exists(d.filePath("../evil")) ||
                     QFile::exists(d.filePath("evil.exe")) || QFile::exists(d.filePath("../evil.exe")));
        const auto info = ReadCardFile(cy, nullptr);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->greetingLines, QStringList{"Dear Cy (C)"});
        // Each card begins with the stub's bytes unchanged.
        EXPECT_EQ(get("cards/Card Cy" + QString(s.suffix)).left(info->stubSize), get(s.stub));
        EXPECT_TRUE(info->voice.present);
        EXPECT_EQ(info->module.size, s.moduleSize);
    }
    // A Windows stub needs no module at all.
    QFile::remove(d.filePath("MP.dat"));
    QStringList args = base();
    args[1] = d.filePath("CardWindows.dat");
    // Built with --out and no contacts, the Windows stub succeeds with MP.dat gone.
    const ToolRun r = tool(args + QStringList{"--out", d.filePath("Card Ann.exe")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
}

TEST_F(ToolBuild, WebCardAloneBesideTheCardOrBesideEveryContactsCard) {
    QStringList args = base();
    args.removeAll("--include-music");  // the test tune is no MIDI file that a web card could play
    const QStringList ann{"--name", "Ann", "--nick", "Annie"};

    // Alone: neither the player nor the voice module is needed.
    QFile::remove(d.filePath("Card.dat"));
    QFile::remove(d.filePath("MP.dat"));
    // With only --web-card, the build succeeds although Card.dat and MP.dat were removed, and it
    // writes no program card.
    const QString alone = d.filePath("alone.html");
    ToolRun r = tool(args + ann + QStringList{"--web-card", alone});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, alone.toLocal8Bit() + "\n");
    EXPECT_TRUE(get("alone.html").contains("Dear Ann (Annie)"));
    EXPECT_TRUE(QDir(d.path()).entryList({"*.exe"}).isEmpty());

    // Beside a program card: the card's line, then the web card's.
    put("Card.dat", "STUB");
    put("MP.dat", "MODULE");
    const QString card = d.filePath("Card Ann.exe"), web = d.filePath("ann.html");
    // The program card is written and printed first, then the web card.
    r = tool(args + ann + QStringList{"--out", card, "--web-card", web});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, (card + "\n" + web + "\n").toLocal8Bit());
    ASSERT_TRUE(ReadCardFile(card, nullptr));
    EXPECT_EQ(ReadCardFile(card, nullptr)->greetingLines, QStringList{"Dear Ann (Annie)"});
    EXPECT_TRUE(get("ann.html").contains("Dear Ann (Annie)"));

    // Every ticked contact's web card beside its card; a name that gets no card gets neither.
    put("Contact.ini",
        "[Common]\nNumber=3\n"
        "[Contact0]\nUse=1\nName=Ann\nNickName=Annie\nEmail=ann@x.org\n"
        "[Contact1]\nUse=1\nName=../../evil\nNickName=\nEmail=e@x.org\n"
        "[Contact2]\nUse=1\nName=Cy\nNickName=C\nEmail=cy@x.org\n");
    QDir().mkpath(d.filePath("cards"));
    // A link standing where a web card goes is replaced, never written through to its target.
    put("outside.txt", "not a card");
    QFile::link(d.filePath("outside.txt"), d.filePath("cards/Card Cy.html"));
    // --web-cards puts "Card NAME.html" beside each ticked contact's card. Cards here have no
    // suffix, because the stub is "STUB".
    r = tool(args + QStringList{"--contacts", d.filePath("Contact.ini"), "--output-folder", d.filePath("cards/"), "--web-cards"});
    EXPECT_EQ(r.code, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("../../evil"));
    // The link's target keeps its bytes, and the link itself has been replaced by a plain file.
    EXPECT_EQ(get("outside.txt"), "not a card");
    EXPECT_FALSE(QFileInfo(d.filePath("cards/Card Cy.html")).isSymLink());
    const QString cards = d.filePath("cards/");
    // For each contact, the card's line comes before its web card's line.
    EXPECT_EQ(r.out, (cards + "Card Ann\n" + cards + "Card Ann.html\n" + cards + "Card Cy\n" + cards + "Card Cy.html\n")
                         .toLocal8Bit());
    EXPECT_EQ(QDir(cards).entryList(QDir::Files, QDir::Name),
              (QStringList{"Card Ann", "Card Ann.html", "Card Cy", "Card Cy.html"}));
    EXPECT_TRUE(get("cards/Card Cy.html").contains("Dear Cy (C)"));
    EXPECT_FALSE(QFile::exists(d.filePath("evil.html")) || QFile::exists(d.filePath("../evil.html")));

    // velmora-tool web-card replaces a link the same way.
    QFile::link(d.filePath("outside.txt"), d.filePath("linked.html"));
    // The web-card command takes an existing card and an output path, and builds the web card from
    // the greeting stored in that card.
    r = toolCommand("web-card", {cards + "Card Cy", d.filePath("linked.html")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(get("outside.txt"), "not a card");
    EXPECT_FALSE(QFileInfo(d.filePath("linked.html")).isSymLink());
    EXPECT_TRUE(get("linked.html").contains("Dear Cy (C)"));

    // Built again without web cards: the contacts' old web cards go with it.
    r = tool(args + QStringList{"--contacts", d.filePath("Contact.ini"), "--output-folder", cards});
    // This rebuild without --web-cards removed both .html files. Its exit code is not checked,
    // since the slash name still fails.
    EXPECT_EQ(QDir(cards).entryList(QDir::Files, QDir::Name), (QStringList{"Card Ann", "Card Cy"}));
}

// Five ticked contacts are listed. The run must write cards for Ann, Eve and Cy, name each refused
// contact on its own stderr line in file order, and exit with 1.
TEST_F(ToolBuild, ABatchGoesOnPastEachCardThatCannotBeWrittenAndNamesIt) {
    // A 300-character name. Only the beginning of its error line is checked, because the reason
    // after it is not fixed here.
    const QString tooLong(300, QLatin1Char('n'));
    put("Contact.ini", "[Common]\nNumber=5\n"
                       "[Contact0]\nUse=1\nName=Ann\nEmail=ann@x.org\n"
                       "[Contact1]\nUse=1\nName=" + tooLong.toUtf8() + "\nEmail=n@x.org\n"
                       "[Contact2]\nUse=1\nName=Ann/Bob\nEmail=ab@x.org\n"
                       "[Contact3]\nUse=1\nName=Eve\x1b[2J\xc2\x9b\nEmail=eve@x.org\n"
                       "[Contact4]\nUse=1\nName=Cy\nEmail=cy@x.org\n");
    QDir().mkpath(d.filePath("cards"));
    const QString cards = d.filePath("cards/");
    ToolRun r = tool(base() + QStringList{"--contacts", d.filePath("Contact.ini"), "--output-folder", cards});
    EXPECT_EQ(r.code, 1);
    // Names reach the terminal with their control characters escaped.
    EXPECT_EQ(r.out, (cards + "Card Ann\n" + cards + "Card Eve\\x1b[2J\\u009b\n" + cards + "Card Cy\n").toLocal8Bit());
    const QList<QByteArray> errors = r.err.trimmed().split('\n');
    ASSERT_EQ(errors.size(), 2) << r.err.toStdString();
    EXPECT_TRUE(errors[0].startsWith("velmora-tool: no card for '" + tooLong.toUtf8() + "': ")) << errors[0].toStdString();
    EXPECT_EQ(errors[1], "velmora-tool: no card for 'Ann/Bob': the name holds \"/\", which a file name cannot");
    // Three files: Ann's, Eve's and Cy's cards.
    EXPECT_EQ(QDir(cards).entryList(QDir::Files).size(), 3);
}

// A file named .jpg that holds text is tried as the cover, then as the background. Each time the
// run must end with code 1 before writing anything, keeping the old card and making no web card.
TEST_F(ToolBuild, ADamagedPictureIsNamedAndNothingIsWritten) {
    put("x.jpg", "a text file named like a picture");
    put("Card Ann.exe", "OLD CARD");
    const QString card = d.filePath("Card Ann.exe"), web = d.filePath("Card Ann.html");
    for (const char* option : {"--cover", "--background"}) {
        QStringList args = base() + QStringList{"--name", "Ann", "--out", card, "--web-card", web};
        args[args.indexOf(option) + 1] = d.filePath("x.jpg");
        const ToolRun r = tool(args);
        EXPECT_EQ(r.code, 1) << option;
        EXPECT_TRUE(r.out.isEmpty());
        // For --background, the message speaks of the "greeting" picture.
        EXPECT_TRUE(r.err.startsWith(QByteArray("velmora-tool: The ") + (option == QString("--cover") ? "cover" : "greeting") +
                                     " picture " + d.filePath("x.jpg").toLocal8Bit() + " cannot be shown in a card: "))
            << r.err.toStdString();
        EXPECT_EQ(get("Card Ann.exe"), "OLD CARD");
        EXPECT_FALSE(QFile::exists(web));
    }
}

// A folder stands at the web card's path. The program card is still written and printed, and then
// a single error line follows for the web card.
TEST_F(ToolBuild, AWebCardThatCannotBeWrittenFailsAfterItsCard) {
    const QString card = d.filePath("Card Ann.exe"), web = d.filePath("Card Ann.html");
    QDir().mkpath(web + "/in the way");  // a folder where the web card would go
    ToolRun r = tool(base() + QStringList{"--name", "Ann", "--out", card, "--web-card", web});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, card.toLocal8Bit() + "\n");
    EXPECT_TRUE(r.err.startsWith("velmora-tool: web card '" + web.toLocal8Bit() + "' cannot be written: ")) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 1);
    EXPECT_TRUE(ReadCardFile(card, nullptr));
    // The folder in the way is left as it was.
    EXPECT_TRUE(QFileInfo(web).isDir());
}

// Each case points one input at a missing file, or for --background at a folder. Each must give
// code 1, no stdout and exactly one error line, and leave the old card's bytes untouched.
TEST_F(ToolBuild, AMissingInputWritesNothingAndKeepsTheOldCard) {
    const QString card = d.filePath("Card Ann.exe");
    put("Card Ann.exe", "OLD CARD");
    const QStringList good = base() + QStringList{"--out", card};
    auto with = [&](const char* option, const QString& value) {
        QStringList a = good;
        a[a.indexOf(option) + 1] = value;
        return a;
    };
    for (const QStringList& args :
         {with("--stub", d.filePath("none.dat")), with("--music", d.filePath("none.mid")),
          with("--voice", d.filePath("none.mp3")), with("--cover", d.filePath("none.jpg")),
          with("--background", d.path()), with("--module", d.filePath("none.dat"))}) {
        ToolRun r = tool(args);
        EXPECT_EQ(r.code, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        EXPECT_EQ(get("Card Ann.exe"), "OLD CARD");
    }
    // A file starting "BM" that is no bitmap must also fail without overwriting the old card.
    put("broken.bmp", "BM not a bitmap");
    ToolRun r = tool(with("--cover", d.filePath("broken.bmp")));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(get("Card Ann.exe"), "OLD CARD");
}

// Every case must exit 2 and print usage, and none may write the output or any web card.
TEST_F(ToolBuild, BadArgumentsExitTwo) {
    const QString out = d.filePath("x.exe");
    // The file g.rtf does not exist, yet the expected code is 2, not 1. Two greeting sources are
    // refused as bad arguments.
    QStringList twoGreetings = base() + QStringList{"--greeting-file", "g.rtf", "--out", out};
    QStringList noGreeting = base();
    noGreeting.remove(noGreeting.indexOf("--greeting"), 2);
    QStringList badNumber = base() + QStringList{"--out", out};
    badNumber[badNumber.indexOf("--blend-level") + 1] = "";
    QStringList badColour = base() + QStringList{"--out", out};
    badColour[badColour.indexOf("--font-color") + 1] = "0xZZ";
    QStringList includeWithoutFile = base() + QStringList{"--out", out};
    includeWithoutFile.remove(includeWithoutFile.indexOf("--music"), 2);
    // The cases cover: no arguments, no output target, two greetings or none, an empty number, a
    // non-hex colour, and --include-music without --music. They also cover a repeated --out, an
    // unknown option, --contacts with --out or without --output-folder, a stray word and --out
    // without a value. Then come --web-cards without contacts, --web-card missing, empty or equal
    // to --out, and --web-card together with contacts.
    for (const QStringList& args :
         {QStringList{}, base(), twoGreetings, noGreeting + QStringList{"--out", out}, badNumber, badColour,
          includeWithoutFile, base() + QStringList{"--out", out, "--out", out}, base() + QStringList{"--out", out, "--frob"},
          base() + QStringList{"--contacts", "c.ini", "--out", out}, base() + QStringList{"--contacts", "c.ini"},
          base() + QStringList{"--out", out, "stray"}, base() + QStringList{"--out"},
          base() + QStringList{"--out", out, "--web-cards"}, base() + QStringList{"--web-card"},
          base() + QStringList{"--web-card", ""}, base() + QStringList{"--out", out, "--web-card", out},
          base() + QStringList{"--contacts", "c.ini", "--output-folder", d.path() + "/", "--web-card", d.filePath("x.html")}}) {
        ToolRun r = tool(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage:"));
    }
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_TRUE(QDir(d.path()).entryList({"*.html"}).isEmpty());
}

}  // namespace
