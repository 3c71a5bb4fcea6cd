// Building cards for contacts without a window: greetings with the contact's details, picture
// conversion, names that cannot be file names, the order of a batch and the number fields.

#include "../sound/MidiBuild.h"
#include "card/BuildCard.h"
#include "card/WebCard.h"
#include "pictures/Render.h"
#include "sound/MidiFile.h"

#include "Midi.h"  // the card player's MIDI reader

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Appends the name to the PICTURE_DATA folder with a slash between them and does not check that
// the file exists.
QString data(const char* name) { return QStringLiteral(PICTURE_DATA "/") + QLatin1String(name); }

// An unreadable or missing file gives an empty array, so a comparison against it fails in the
// test's own EXPECT rather than here.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a fresh temporary folder holding an output folder for cards, a temp folder for
// converted pictures, and Card.dat and MP.dat files with short fixed contents that settings()
// points the build at.
class BuildCardTest : public ::testing::Test {
protected:
    // QTemporaryDir deletes its folder and everything in it when the fixture is destroyed, so no
    // test sees another test's files.
    QTemporaryDir dir;
    // Ends with a slash, so tests build paths by plain concatenation, as in out + "Card Ann.exe".
    QString out;
    QString temp;

    // Both folders must exist before any build, because cards are written into out and converted
    // pictures into temp.
    void SetUp() override {
        out = dir.filePath("out") + "/";
        temp = dir.filePath("temp") + "/";
        QDir().mkpath(out);
        QDir().mkpath(temp);
        put("Card.dat", "STUB");
        put("MP.dat", "MODULE");
    }
    // The name is relative to the temporary folder and may name a subfolder, as in
    // "out/damaged.exe", which must already exist. An ASSERT failure here returns only from put,
    // and the calling test goes on.
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A JPEG cover and background, no sounds.
    CardBuildSettings settings(const QString& cover = data("grey.jpg"), const QString& back = data("grey.jpg")) {
        // The chained assignments give the render job, the picture file and the source file one
        // path, so the build reads each picture from the single file the test chose.
        CardBuildSettings s;
        s.coverJob.path = s.coverPictureFile = s.coverSourceFile = cover;
        s.greetingJob.path = s.greetingPictureFile = s.greetingSourceFile = back;
        s.stubPath = dir.filePath("Card.dat");
        s.modulePath = dir.filePath("MP.dat");
        // Holds a %Name% token, so a card built with these settings greets its contact, which the
        // web card test finds as "Dear Ann".
        s.greetingText = "Dear %Name%";
        s.font = {"DejaVu Sans", 12, true, false, false, false, 0xFF000008u};
        s.linkText = "https://velmora.example.org/";
        // Converted JPEGs are written here; converted() and the conversion tests inspect this
        // folder.
        s.tempFolder = temp;
        return s;
    }
    // Only files, sorted by name; the conversion tests filter this list by its Cover and Greeting
    // prefixes.
    QStringList converted() const { return QDir(temp).entryList(QDir::Files, QDir::Name); }
};

TEST_F(BuildCardTest, GreetingTakesTheContactsDetailsInAnyCaseWithoutRescanning) {
    struct Case {
        const char* text;
        const char* name;
        const char* expected;
    } cases[] = {
        {"Dear %NAME%, or %nick NAME%, at %eMaIl%", "Ann", "Dear Ann, or Annie, at ann@example.org"},
        // The e-mail pass runs after the name pass, so a name holding the token gets the address.
        {"Hi %Name%", "Bob %Email%", "Hi Bob ann@example.org"},
        // What a pass inserts is not scanned again by the same pass.
        {"%Name%!", "x%name%y", "x%name%y!"},
        {"%Name%%Name% %Nick name%%Email%", "A", "AA Annieann@example.org"},
        {"No tokens, 100% sure", "Ann", "No tokens, 100% sure"},
    };
    // Both pictures are the same ready JPEG, so no conversion takes place and only the greeting
    // text changes from case to case.
    PreparedPictures pictures{data("grey.jpg"), data("grey.jpg"), true, {}};
    for (const Case& c : cases) {
        CardBuildSettings s = settings();
        s.greetingText = c.text;
        // The target fields are row, name, nick, e-mail and card path. No case text holds a line
        // break, so exactly one greeting line is expected.
        const CardInputs in = CardInputsFor(s, pictures, {0, c.name, "Annie", "ann@example.org", out + "x.exe"});
        EXPECT_EQ(in.greetingLines, QStringList{c.expected}) << c.text;
    }
}

// A BMP cover becomes a JPEG, and a GIF cover is kept with type Other. A GIF or BMP background is
// converted, so the card's background type is JPEG in every case listed.
TEST_F(BuildCardTest, PicturesAreConvertedOrKeptByTheirType) {
    struct Case {
        const char* cover;
        const char* back;
        bool coverConverted;
        int coverType;
        bool backConverted;
    } cases[] = {
        {"bmp24.bmp", "grey.jpg", true, PictureTypeJpeg, false},
        {"gif100.gif", "grey.jpg", false, PictureTypeOther, false},  // the player shows a GIF cover itself
        {"grey.jpg", "gif100.gif", false, PictureTypeJpeg, true},
        {"grey.jpg", "bmp24.bmp", false, PictureTypeJpeg, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cover) + " " + c.back);
        // Clearing temp before each case makes converted() list only the files this case's build
        // made.
        QDir(temp).removeRecursively();
        QDir().mkpath(temp);
        const CardBuildSettings s = settings(data(c.cover), data(c.back));
        const QString card = out + "Card Ann.exe";
        int reports = 0;
        // The empty third argument means no stop request. The report callback receives the
        // target's position in the list, its result and a reason.
        RunCardBuild(s, {{0, "Ann", "", "a@b.cd", card}}, {}, [&](int i, CardBuildResult r, const QString&) {
            EXPECT_EQ(i, 0);
            EXPECT_EQ(r, CardBuildResult::Written);
            ++reports;
        });
        // A single target must give exactly one report.
        EXPECT_EQ(reports, 1);
        QString error;
        // On failure the reader returns an empty value and fills error, which the assertion
        // prints.
        const auto info = ReadCardFile(card, &error);
        ASSERT_TRUE(info) << error.toStdString();
        EXPECT_EQ(info->coverType, c.coverType);
        EXPECT_EQ(info->backgroundType, PictureTypeJpeg);

        const QStringList files = converted();
        const QByteArray cardBytes = bytesOf(card);
        // Cuts a block out of the written card by its offset and size, giving the bytes the card
        // carries for that picture.
        auto blockOf = [&](const CardBlock& b) { return cardBytes.mid(b.offset, b.size); };
        // Runs the same checks for the cover and the background. Each tuple holds whether a
        // conversion is expected, the prefix of a converted file's name, the card block and the
        // source file name.
        for (const auto& [wasConverted, prefix, block, source] :
             {std::tuple{c.coverConverted, "Cover", info->cover, c.cover}, std::tuple{c.backConverted, "Greeting", info->background, c.back}}) {
            // A converted file's name is the prefix, then digits, then .jpg, so this keeps only
            // the files made for this picture.
            const QStringList made = files.filter(QRegularExpression(QStringLiteral("^%1\\d+\\.jpg$").arg(prefix)));
            // A kept picture leaves no converted file behind and goes into the card byte for byte
            // as the source file.
            if (!wasConverted) {
                EXPECT_TRUE(made.isEmpty());
                EXPECT_EQ(blockOf(block), bytesOf(data(source)));
                continue;
            }
            // A converted picture gives exactly one JPEG, and the card carries that file's bytes,
            // not the source's.
            ASSERT_EQ(made.size(), 1);
            EXPECT_EQ(blockOf(block), bytesOf(temp + made.first()));
            // The JPEG shows the picture at its own size.
            PictureBitmap original, jpeg;
            // The source and the JPEG are rendered with the same arguments, so any scaling done by
            // the conversion would show as a size difference.
            ASSERT_TRUE(RenderPreview(data(source), original, nullptr, White, 0, 0, true).ok);
            ASSERT_TRUE(RenderPreview(temp + made.first(), jpeg, nullptr, White, 0, 0, true).ok);
            EXPECT_EQ(jpeg.width, original.width);
            EXPECT_EQ(jpeg.height, original.height);
        }
    }
}

// Three cards are built from one BMP cover and one GIF background, both of which need converting.
TEST_F(BuildCardTest, AConvertedPictureServesEveryCardOfTheCommand) {
    const CardBuildSettings s = settings(data("bmp24.bmp"), data("gif100.gif"));
    QList<CardTarget> targets;
    // CardFileName puts each card at out + "Card " + name + ".exe".
    for (const char* name : {"Ann", "Bob", "Cy"}) targets.append({0, name, "", "", CardFileName(out, name)});
    RunCardBuild(s, targets, {}, {});
    // Two files for three cards: each picture is converted once per RunCardBuild call and reused
    // for every card, rather than once per card.
    EXPECT_EQ(converted().size(), 2);  // one cover, one background
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
}

TEST_F(BuildCardTest, NamesThatCannotBeFileNamesGetNoCardAndNothingLeavesTheFolder) {
    // The names hold a separator, a parent reference, an absolute path, nothing, a single or
    // double dot, and an embedded NUL character. Each is refused by the name check, gets no file
    // name and is Skipped by BuildCard.
    for (const QString& name : {QString("a/b"), QString("../evil"), QString("/tmp/evil"), QString(), QString("."),
                                QString(".."), QString("nul") + QChar(0) + "x"}) {
        EXPECT_FALSE(IsCardNameSafe(name));
        EXPECT_TRUE(CardFileName(out, name).isEmpty());
        EXPECT_EQ(BuildCard(settings(), PreparedPictures{data("grey.jpg"), data("grey.jpg"), true, {}},
                            {0, name, "", "", CardFileName(out, name)}),
                  CardBuildResult::Skipped);
    }
    // Hidden files are listed too, so nothing at all may have been written into out.
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // The folder above out is checked as well, so the parent-folder names left no card outside
    // out.
    EXPECT_TRUE(QDir(dir.path()).entryList({"*.exe"}, QDir::Files).isEmpty());

    // Names that are odd on other systems are ordinary file names here.
    for (const QString& name : {QString("Ann Lee"), QString("..Ann"), QString("a*b?c<d>e|f:g\\h")}) {
        const QString path = CardFileName(out, name);
        // The name is used unchanged between "Card " and ".exe", so "..Ann" gives out + "Card
        // ..Ann.exe".
        EXPECT_EQ(path, out + "Card " + name + ".exe");
        EXPECT_EQ(BuildCard(settings(), PreparedPictures{data("grey.jpg"), data("grey.jpg"), true, {}}, {0, name, "", "", path}),
                  CardBuildResult::Written);
    }
    // All three unusual but valid names produced their own card.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
}

// The report index is the target's position in the list (0, 1, 2) and not its row number (3, 5,
// 7).
TEST_F(BuildCardTest, BatchReportsInOrderAndASecondCardOfTheSameNameReplacesTheFirst) {
    const CardBuildSettings s = settings();
    const QString card = CardFileName(out, "Ann");
    QList<int> order;
    // The middle target's name holds a slash and it has no path, so it is Skipped with a reason
    // that names the character. The other two are Written.
    RunCardBuild(s, {{3, "Ann", "", "first@x.org", card}, {5, "a/b", "", "", ""}, {7, "Ann", "", "second@x.org", card}}, {},
                 [&](int i, CardBuildResult r, const QString& why) {
                     order << i;
                     EXPECT_EQ(r, i == 1 ? CardBuildResult::Skipped : CardBuildResult::Written);
                     EXPECT_EQ(why, i == 1 ? QString("the name holds \"/\", which a file name cannot") : QString());
                 });
    // Reports arrive in list order, with the skipped target reported in its place.
    EXPECT_EQ(order, (QList<int>{0, 1, 2}));
    CardBuildSettings withEmail = s;
    withEmail.greetingText = "%Email%";
    // Both targets write the same path with an %Email% greeting. The card that remains holds the
    // second address, so the later target replaced the earlier one.
    RunCardBuild(withEmail, {{3, "Ann", "", "first@x.org", card}, {7, "Ann", "", "second@x.org", card}}, {}, {});
    const auto info = ReadCardFile(card, nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->greetingLines, QStringList{"second@x.org"});

    int built = 0;
    // The stop check returns true once the first card has been reported, and the run builds
    // nothing after that, so the second target gets no report.
    RunCardBuild(s, {{0, "A", "", "", out + "A.exe"}, {1, "B", "", "", out + "B.exe"}}, [&] { return built == 1; },
                 [&](int, CardBuildResult, const QString&) { ++built; });
    EXPECT_EQ(built, 1);  // asked to stop after the first card
}

TEST_F(BuildCardTest, APictureOrTuneACardCouldNotPlayStopsTheCommandBeforeAnyCard) {
    // Each file has a picture's or a tune's name but unusable contents: a bitmap header with no
    // bitmap, text named .jpg, a JPEG cut to a third of its bytes, and a MIDI header with no tune.
    put("broken.bmp", "BM this is no bitmap");
    put("x.jpg", "a text file with a picture's name");
    QByteArray jpeg = bytesOf(data("grey.jpg"));
    put("cut.jpg", jpeg.left(jpeg.size() / 3));
    put("tune.mid", "MThd but no tune");
    const struct {
        QString cover, background, music;
        const char* told;
        QString named;
    } cases[] = {
        {dir.filePath("broken.bmp"), data("grey.jpg"), "", "The cover picture ", dir.filePath("broken.bmp")},
        {dir.filePath("x.jpg"), data("grey.jpg"), "", "The cover picture ", dir.filePath("x.jpg")},
        {data("grey.jpg"), dir.filePath("x.jpg"), "", "The greeting picture ", dir.filePath("x.jpg")},
        {data("grey.jpg"), dir.filePath("cut.jpg"), "", "The greeting picture ", dir.filePath("cut.jpg")},
        {data("grey.jpg"), data("grey.jpg"), dir.filePath("tune.mid"), "The music ", dir.filePath("tune.mid")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        CardBuildSettings s = settings(c.cover, c.background);
        s.musicFile = c.music;
        s.includeMusic = !c.music.isEmpty();
        int reports = 0;
        // Both callbacks count reports, including the web card one, and Ann's target also names a
        // web card. A refusal must come before any card or web card is built.
        const QString refused = RunCardBuild(
            s, {{0, "Ann", "", "", CardFileName(out, "Ann"), out + "Card Ann.html"}, {1, "Bob", "", "", CardFileName(out, "Bob")}},
            {}, [&](int, CardBuildResult, const QString&) { ++reports; }, [&](int, bool, const QString&) { ++reports; });
        // The refusal starts with which input failed and names its file, so the user can find it.
        EXPECT_TRUE(refused.startsWith(c.told)) << refused.toStdString();
        EXPECT_TRUE(refused.contains(c.named)) << refused.toStdString();
        EXPECT_EQ(reports, 0);
        // Neither the program cards nor Ann's web card were written.
        EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
}

TEST_F(BuildCardTest, EveryCardIsTriedAndEachOneThatFailsSaysWhy) {
    const CardBuildSettings s = settings();
    const QString tooLong(300, QLatin1Char('n'));  // longer than a file name may be
    QStringList heard;
    // Ann and Bob can be built. The long name gives a path the file system rejects, and Cy's
    // folder does not exist.
    const QString refused = RunCardBuild(s,
                                         {{0, "Ann", "", "", CardFileName(out, "Ann")},
                                          {1, tooLong, "", "", CardFileName(out, tooLong)},
                                          {2, "Bob", "", "", CardFileName(out, "Bob")},
                                          {3, "Cy", "", "", out + "no such folder/Card Cy.exe"}},
                                         {}, [&](int i, CardBuildResult r, const QString& why) {
                                             // Each report is recorded as position, result as a
                                             // number and whether a reason came. The expected list
                                             // shows Written as 0 and Failed as 1.
                                             heard << QString("%1 %2 %3").arg(i).arg(int(r)).arg(why.isEmpty() ? "-" : "why");
                                             // Each failed card's reason names its own cause: the
                                             // overlong name for target 1 and the missing folder
                                             // for target 3.
                                             if (r == CardBuildResult::Failed)
                                                 EXPECT_TRUE(why.contains(i == 1 ? "name is too long" : "does not exist")) << why.toStdString();
                                         });
    // Failures of single cards do not refuse the command, so the returned text stays empty and
    // every target is still tried.
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_EQ(heard, (QStringList{"0 0 -", "1 1 why", "2 0 -", "3 1 why"}));
    // Only the two cards that could be written exist; the failures left no partial files.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList{"Card Ann.exe", "Card Bob.exe"}));
}

TEST_F(BuildCardTest, TheCardPlayersOwnCheckJudgesACardAsWritten) {
    const QString card = CardFileName(out, "Ann");
    RunCardBuild(settings(), {{0, "Ann", "", "", card}}, {}, {});
    // The second argument is left empty, and an empty result means the check found the card sound.
    EXPECT_EQ(CheckWrittenCard(card, {}), QString());
    const QByteArray good = bytesOf(card);
    // Parsing the good card gives the offsets of its picture blocks, which the damaged copies
    // overwrite.
    const auto info = ParseCard(good, nullptr);
    ASSERT_TRUE(info);
    auto damaged = [&](const QByteArray& bytes) {
        put("out/damaged.exe", bytes);
        return CheckWrittenCard(out + "damaged.exe", {});
    };
    QByteArray noCover = good;
    // Sixteen bytes of 'x' overwrite the start of the cover block, so the cover no longer reads as
    // a picture. The message starts with the part that failed.
    noCover.replace(info->cover.offset, 16, QByteArray(16, 'x'));
    EXPECT_TRUE(damaged(noCover).startsWith("cover: ")) << damaged(noCover).toStdString();
    QByteArray noBackground = good;
    noBackground.replace(info->background.offset, 16, QByteArray(16, 'x'));
    EXPECT_TRUE(damaged(noBackground).startsWith("background: "));
    // Dropping the last byte damages the card as a whole, which is reported with the "card: "
    // prefix.
    EXPECT_TRUE(damaged(good.left(good.size() - 1)).startsWith("card: "));
}

TEST_F(BuildCardTest, TheMakerAndThePlayerShareOneMidiReaderAndLimit) {
    // A one-note tune made of a header and one track chunk, which both readers accept on its own.
    const QByteArray tune = MidiHeader(0, 1, 96) + MidiTrackBuilder().note(0, 96, 0, 60).chunk();
    const qint64 limit = qint64(card::MaxMidiBytes);
    // The maker's size limit must equal the player's, or a tune could pass one reader and fail the
    // other.
    EXPECT_EQ(MidiFile::MaxFileSize, limit);
    struct Case {
        const char* what;
        QByteArray bytes;
        bool plays;
    } cases[] = {
        {"a tune at the limit", tune + QByteArray(limit - tune.size(), '\0'), true},
        {"a tune one byte over it", tune + QByteArray(limit - tune.size() + 1, '\0'), false},
        {"a header without a track", MidiHeader(0, 1, 96), false},
    };
    // In each case the player's parser, the maker's loader, MusicProblem and a full build must
    // agree on whether the tune plays. The padding is zero bytes that take the file exactly to the
    // limit, or one byte past it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("tune.mid", c.bytes);
        card::MidiSong song;
        std::string why;
        // The player's parser takes a pointer to unsigned bytes and a length, so the array's data
        // is reinterpreted without copying.
        const auto* raw = reinterpret_cast<const unsigned char*>(c.bytes.constData());
        EXPECT_EQ(card::ParseMidi({raw, size_t(c.bytes.size())}, &song, &why), c.plays);
        MidiFile maker;
        EXPECT_EQ(maker.load(dir.filePath("tune.mid")), c.plays);
        CardBuildSettings s = settings();
        s.musicFile = dir.filePath("tune.mid");
        s.includeMusic = true;
        EXPECT_EQ(MusicProblem(s).isEmpty(), c.plays);
        const QString card = CardFileName(out, "Ann");
        // Removing the earlier case's card makes the exists check show only what this case's build
        // did.
        QFile::remove(card);
        const QString refused = RunCardBuild(s, {{0, "Ann", "", "", card}}, {}, {});
        // An unplayable tune refuses the whole command, so no card is written.
        EXPECT_EQ(refused.isEmpty(), c.plays) << refused.toStdString();
        EXPECT_EQ(QFile::exists(card), c.plays);
    }
}

TEST(CardNumbers, EveryFieldMustHoldAnInteger) {
    struct Case {
        CardNumberTexts texts;
        std::optional<QString> bad;
    } cases[] = {
        {{"6", "12", "230"}, std::nullopt},
        {{"", "12", "230"}, QString("")},
        {{"6", "", ""}, QString("")},
        {{"6", "12", "99999999999"}, QString("99999999999")},
    };
    for (const Case& c : cases) {
        CardOptions o;
        // The text that failed comes back, or nothing when all three fields read as integers. An
        // empty field returns "" and the first bad field is the one reported, as in {"6", "", ""}.
        // "99999999999" is all digits yet rejected, so the check covers the size of the number as
        // well as its form.
        EXPECT_EQ(ReadCardNumbers(c.texts, &o), c.bad) << c.texts.greetingSpeed.toStdString();
        if (!c.bad) {
            EXPECT_EQ(o.GreetingSpeed, 6);
            EXPECT_EQ(o.AutoShowTime, 12);
            EXPECT_EQ(o.BlendLevel, 230);
        }
    }
    // The rejected text is quoted in single quotes, and an empty text gives ''.
    EXPECT_EQ(NotAnIntegerMessage(""), "'' is not a valid integer value");
}

}  // namespace

TEST_F(BuildCardTest, AWebCardFollowsOnlyAWrittenCardAndIsHeardOfBeforeIt) {
    const CardBuildSettings s = settings();
    const QString ann = CardFileName(out, "Ann");
    const QString annWeb = out + "Card Ann.html";
    QStringList heard;
    // Clears the record before each run, so heard holds only that run's reports, in the order they
    // came.
    auto run = [&](const CardBuildSettings& with, const QList<CardTarget>& targets) {
        heard.clear();
        RunCardBuild(
            with, targets, {},
            [&](int i, CardBuildResult r, const QString&) { heard << QString("card %1 %2").arg(i).arg(int(r)); },
            [&](int i, bool written, const QString& error) {
                heard << QString("web %1 %2").arg(i).arg(written);
                EXPECT_EQ(error.isEmpty(), written);
            });
    };
    // A card with its web card, a name that gets neither, and a web card of its own.
    run(s, {{0, "Ann", "", "", ann, annWeb}, {1, "a/b", "", "", "", ""}, {2, "Bo", "", "", "", out + "bo.html"}});
    // Ann's web card is reported before her card. The slash name gets a card report of 2, meaning
    // Skipped, and no web report. Bo has only a web path, so his web card is written and his
    // program card is reported as Skipped.
    EXPECT_EQ(heard, (QStringList{"web 0 1", "card 0 0", "card 1 2", "web 2 1", "card 2 2"}));
    EXPECT_TRUE(ReadCardFile(ann, nullptr));
    EXPECT_TRUE(bytesOf(annWeb).contains("Dear Ann"));
    EXPECT_TRUE(bytesOf(out + "bo.html").contains("Dear Bo"));
    // An empty program path made no program card for Bo.
    EXPECT_FALSE(QFile::exists(out + "Card Bo.exe"));

    // No program card written, no web card beside it.
    QFile::remove(annWeb);
    CardBuildSettings noStub = s;
    noStub.stubPath = dir.filePath("gone.dat");
    // A missing player file makes the program card fail (1), and no web card is tried or reported
    // for it.
    run(noStub, {{0, "Ann", "", "", out + "Card Cy.exe", out + "Card Cy.html"}});
    EXPECT_EQ(heard, QStringList{"card 0 1"});
    // Neither Cy file exists, so the failed card left nothing behind.
    EXPECT_TRUE(QDir(out).entryList({"Card Cy*"}).isEmpty());
}

// Ann has both files, Bob only the program card, Cy only the web card and Dan neither. The folder
// "Card x" and the file secret.exe above out let a name with parent references resolve to a real
// file.
TEST_F(BuildCardTest, MailTakesTheChosenCardsThatExistAndNothingOutsideTheFolder) {
    put("out/Card Ann.exe", "MZ");
    put("out/Card Ann.html", "<html>");
    put("out/Card Bob.exe", "MZ");
    put("out/Card Cy.html", "<html>");
    QDir().mkpath(out + "Card x");
    put("secret.exe", "not a card");
    const struct {
        const char* name;
        CardAttachment which;
        QStringList files;
    } cases[] = {
        {"Ann", CardAttachment::Program, {"Card Ann.exe"}},
        {"Ann", CardAttachment::Web, {"Card Ann.html"}},
        {"Ann", CardAttachment::Both, {"Card Ann.exe", "Card Ann.html"}},
        {"Bob", CardAttachment::Both, {"Card Bob.exe"}},
        {"Cy", CardAttachment::Both, {"Card Cy.html"}},
        {"Dan", CardAttachment::Both, {}},
        {"x/../../secret", CardAttachment::Both, {}},  // would be out + "Card x/../../secret.exe"
    };
    for (const auto& c : cases) {
        QStringList expected;
        // Expected entries are full paths in out, program card first, and only for files that
        // exist.
        for (const QString& f : c.files) expected << out + f;
        // For the name with parent references nothing is returned, even though its path would
        // resolve to secret.exe.
        EXPECT_EQ(CardAttachmentsFor(out, c.name, c.which), expected) << c.name << int(c.which);
    }
}
