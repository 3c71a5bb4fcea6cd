// The card being made: what each change announces, the input checks, and the snapshot and
// targets a build takes from it.

#include "card/CardDraft.h"
#include "core/Definition.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using namespace velmora;

namespace {

// Counts every change signal of a draft by name.
struct Signals {
    // A count per signal name, and for music and voice also every file the signal carried, in
    // order.
    std::map<std::string, int> count;
    QStringList music, voice;
    // The connections capture this, so a Signals object must stay alive as long as the draft can
    // emit to it.
    explicit Signals(CardDraft& d) {
        QObject::connect(&d, &CardDraft::CoverPictureChanged, [this] { ++count["cover"]; });
        QObject::connect(&d, &CardDraft::GreetingPictureChanged, [this] { ++count["background"]; });
        QObject::connect(&d, &CardDraft::MusicFileChanged, [this](const QString& f) { ++count["music"]; music << f; });
        QObject::connect(&d, &CardDraft::VoiceGreetingFileChanged, [this](const QString& f) { ++count["voice"]; voice << f; });
        QObject::connect(&d, &CardDraft::GreetingChanged, [this] { ++count["greeting"]; });
        QObject::connect(&d, &CardDraft::ChoicesChanged, [this] { ++count["choices"]; });
    }
    // The sum over all names lets a test prove that a change emitted nothing besides its own
    // signal.
    int total() const {
        int n = 0;
        for (const auto& [name, c] : count) n += c;
        return n;
    }
};

// Cards go to /cards/, and only the system and the web card choice vary; every other choice keeps
// its default.
CardChoices choices(const QString& system, bool webCard) {
    CardChoices c;
    c.OutputPath = "/cards/";
    c.CardSystem = system;
    c.WebCard = webCard;
    return c;
}

}  // namespace

// Each change is applied twice to a fresh draft. The first emits its own signal once, and the
// second, with equal values, emits nothing, so the total is 1.
TEST(CardDraft, EachChangeAnnouncesItselfOnceAndARepeatNotAtAll) {
    const struct {
        const char* name;
        std::function<void(CardDraft&)> change;
        const char* signal;
    } cases[] = {
        {"cover pick", [](CardDraft& d) { d.PickCoverPicture("/p/a.bmp", 640, 480); }, "cover"},
        {"background pick", [](CardDraft& d) { d.PickGreetingPicture("/p/b.jpg", 10, 20); }, "background"},
        {"music", [](CardDraft& d) { d.SetMusicFile("/m/tune.mid"); }, "music"},
        {"voice", [](CardDraft& d) { d.SetVoiceGreetingFile("/t/v.mp3"); }, "voice"},
        {"greeting look", [](CardDraft& d) { d.SetGreeting({{"Serif", 14, true}, false, "7"}); }, "greeting"},
        {"choices", [](CardDraft& d) { d.SetChoices(choices(CardSystemLinux, true)); }, "choices"},
    };
    for (const auto& c : cases) {
        CardDraft d;
        Signals s(d);
        c.change(d);
        c.change(d);
        EXPECT_EQ(s.count[c.signal], 1) << c.name;
        EXPECT_EQ(s.total(), 1) << c.name;
    }
}

// A pick without a size records width 0. Picking the same file again with a size is a change and
// emits a second time.
TEST(CardDraft, APickRecordsTheFileAndItsSizeEvenWhenOnlyTheSizeChanges) {
    CardDraft d;
    Signals s(d);
    d.PickCoverPicture("/p/a.bmp");
    EXPECT_EQ(d.CoverPictureFile(), "/p/a.bmp");
    EXPECT_EQ(d.CoverSourceFile(), "/p/a.bmp");
    EXPECT_EQ(d.CoverPictureWidth(), 0);
    // The same cell picked again once its thumbnail knows the size.
    d.PickCoverPicture("/p/a.bmp", 640, 480);
    EXPECT_EQ(s.count["cover"], 2);
    EXPECT_EQ(d.CoverPictureWidth(), 640);
    EXPECT_EQ(d.CoverPictureHeight(), 480);
    EXPECT_TRUE(d.GreetingPictureFile().isEmpty());

    d.SetMusicFile("/m/a.mid");
    // Clearing the music is a change too, and the signal carries an empty file name.
    d.SetMusicFile({});
    EXPECT_EQ(s.music, (QStringList{"/m/a.mid", ""}));
}

// The checks run cover, greeting picture, then greeting. Blank text counts as missing. The
// greeting is present when there is a voice file or non-blank text, so " \r\n \r\n" with no voice,
// or a blank voice path with no text, gives Greeting.
TEST(CardDraft, TheChecksFindTheFirstMissingInputInTheirOrder) {
    const struct {
        const char *cover, *background, *voice, *text;
        CardDraft::Missing missing;
    } cases[] = {
        {"", "", "", "", CardDraft::Missing::CoverPicture},
        {"  ", "/b.jpg", "/v.mp3", "Hi", CardDraft::Missing::CoverPicture},
        {"/c.jpg", " ", "/v.mp3", "Hi", CardDraft::Missing::GreetingPicture},
        {"/c.jpg", "/b.jpg", "", " \r\n \r\n", CardDraft::Missing::Greeting},
        {"/c.jpg", "/b.jpg", "  ", "", CardDraft::Missing::Greeting},
        {"/c.jpg", "/b.jpg", "/v.mp3", "", CardDraft::Missing::Nothing},
        {"/c.jpg", "/b.jpg", "", "Dear %Name%", CardDraft::Missing::Nothing},
    };
    for (const auto& c : cases) {
        CardDraft d;
        // The viewers decide what is shown; the picked files alone do not count.
        d.PickCoverPicture("/picked.jpg");
        d.PickGreetingPicture("/picked.jpg");
        const QString cover = c.cover, background = c.background, text = c.text;
        d.SetCoverRenderSource([cover] { return ViewerRenderJob{cover, nullptr}; });
        d.SetGreetingRenderSource([background] { return ViewerRenderJob{background, nullptr}; });
        d.SetVoiceGreetingFile(c.voice);
        // The text is read through the source when FirstMissing runs, not when it is set.
        d.SetGreetingTextSource([text] { return text; });
        EXPECT_EQ(d.FirstMissing(), c.missing) << c.cover << "|" << c.background << "|" << c.voice << "|" << c.text;
    }
}

TEST(CardDraft, TheSnapshotHoldsEveryInputAsItIsNow) {
    CardDraft d;
    d.PickCoverPicture("/p/cover.bmp", 3, 4);
    d.PickGreetingPicture("/p/back.jpg");
    d.SetMusicFile("/m/tune.mid");
    d.SetVoiceGreetingFile("/t/voice.mp3");
    QString text = "Dear %Name%";
    // The source captures text by reference, so what the snapshot holds is the value at the time
    // Snapshot runs.
    d.SetGreetingTextSource([&text] { return text; });
    d.SetGreeting({{"DejaVu Serif", 15, true, false, true, false, 0x80}, false, "4"});
    CardChoices c = choices(CardSystemLinux, false);
    c.LinkToURL = false;
    c.LinkURL = "https://cards.example.org/";
    c.IncludeAudio = false;
    c.ManualShow = false;
    c.AutoShowTime = "7";
    c.Lock = true;
    c.AlphaBlend = true;
    c.BlendLevel = "200";
    d.SetChoices(c);
    text = "Dear %Name%, typed later";  // the text is taken when the snapshot is

    // Snapshot takes the application folder for the player files and the folder for converted
    // pictures. With the Linux system the players are Card.dat and MP.dat in the application
    // folder.
    const CardBuildSettings s = d.Snapshot("/app/", "/tmp/private/");
    EXPECT_EQ(s.coverPictureFile, "/p/cover.bmp");
    EXPECT_EQ(s.coverSourceFile, "/p/cover.bmp");
    // With no render source set, the job path falls back to the picked file.
    EXPECT_EQ(s.coverJob.path, "/p/cover.bmp");  // no viewer: the picked file
    EXPECT_EQ(s.greetingPictureFile, "/p/back.jpg");
    EXPECT_EQ(s.musicFile, "/m/tune.mid");
    EXPECT_EQ(s.voiceFile, "/t/voice.mp3");
    EXPECT_TRUE(s.includeMusic);
    EXPECT_FALSE(s.includeVoice);  // not ticked
    EXPECT_EQ(s.stubPath, "/app/Card.dat");
    EXPECT_EQ(s.modulePath, "/app/MP.dat");
    EXPECT_EQ(s.greetingText, "Dear %Name%, typed later");
    EXPECT_EQ(s.font, (CardFont{"DejaVu Serif", 15, true, false, true, false, 0x80}));
    // The link text comes from LinkURL even though LinkToURL is off.
    EXPECT_EQ(s.linkText, "https://cards.example.org/");
    EXPECT_FALSE(s.options.LinkToURL);
    EXPECT_FALSE(s.options.ManualShow);
    EXPECT_TRUE(s.options.Lock);
    EXPECT_TRUE(s.options.AlphaBlend);
    EXPECT_FALSE(s.options.GreetingScrolling);
    EXPECT_EQ(s.tempFolder, "/tmp/private/");
    // The number fields stay as raw text for ReadCardNumbers to check: "4" from the greeting look,
    // "7" and "200" from the choices.
    const CardNumberTexts n = d.NumberTexts();
    EXPECT_EQ(n.greetingSpeed, "4");
    EXPECT_EQ(n.autoShowTime, "7");
    EXPECT_EQ(n.blendLevel, "200");
}

// Music and voice are both included only when their box is ticked and a file is chosen. An empty
// file with the box ticked is left out.
TEST(CardDraft, ASoundGoesInOnlyWhenTickedAndChosen) {
    const struct {
        bool ticked;
        const char* file;
        bool included;
    } cases[] = {{true, "/s", true}, {true, "", false}, {false, "/s", false}, {false, "", false}};
    for (const auto& c : cases) {
        CardDraft d;
        CardChoices ch;
        ch.IncludeMusic = ch.IncludeAudio = c.ticked;
        d.SetChoices(ch);
        d.SetMusicFile(c.file);
        d.SetVoiceGreetingFile(c.file);
        const CardBuildSettings s = d.Snapshot("/app/", "/tmp/");
        EXPECT_EQ(s.includeMusic, c.included) << c.ticked << c.file;
        EXPECT_EQ(s.includeVoice, c.included) << c.ticked << c.file;
    }
}

// Windows uses CardWindows.dat with no module, and Linux uses Card.dat and MP.dat. Both builds the
// Windows card first, then the Linux card with its own player pair, and only the first target
// carries the web card path.
TEST(CardDraft, TheSystemsChosenDecideThePlayersAndTheCards) {
    const struct {
        const QString& system;
        bool webCard;
        const char* stub;
        const char* module;
        QStringList cards;
        const char* webCardPath;  // beside the first card
    } cases[] = {
        {CardSystemWindows, false, "/app/CardWindows.dat", "", {"/cards/Card Ann.exe"}, ""},
        {CardSystemLinux, true, "/app/Card.dat", "/app/MP.dat", {"/cards/Card Ann"}, "/cards/Card Ann.html"},
        {CardSystemBoth, true, "/app/CardWindows.dat", "", {"/cards/Card Ann.exe", "/cards/Card Ann"}, "/cards/Card Ann.html"},
    };
    for (const auto& c : cases) {
        CardDraft d;
        d.SetChoices(choices(c.system, c.webCard));
        const CardBuildSettings s = d.Snapshot("/app/", "/tmp/");
        EXPECT_EQ(s.stubPath, c.stub) << c.system.toStdString();
        EXPECT_EQ(s.modulePath, c.module) << c.system.toStdString();

        // The arguments are row, name, nick, e-mail and the application folder. Each target's path
        // is /cards/Card plus the name, with .exe only for Windows.
        const QList<CardTarget> targets = d.TargetsFor(3, "Ann", "Annie", "ann@x.org", "/app/");
        QStringList cards;
        for (const CardTarget& t : targets) cards << t.outputPath;
        EXPECT_EQ(cards, c.cards) << c.system.toStdString();
        EXPECT_EQ(targets.first().webCardPath, c.webCardPath) << c.system.toStdString();
        // The first target is marked to remove a leftover web card in every case, including when
        // no web card was chosen.
        EXPECT_TRUE(targets.first().removeStaleWebCard);
        for (const CardTarget& t : targets) {
            EXPECT_EQ(t.row, 3);
            EXPECT_EQ(t.nickName, "Annie");
        }
        // Cards for both systems: the Linux one names its own player.
        if (targets.size() == 2) {
            ASSERT_TRUE(targets[1].player.has_value());
            EXPECT_EQ(targets[1].player->first, "/app/Card.dat");
            EXPECT_EQ(targets[1].player->second, "/app/MP.dat");
            EXPECT_TRUE(targets[1].webCardPath.isEmpty());
        }
    }
}

// A name with a slash still gets one target, so the build can report it. Both paths are empty,
// which the build tests show ends as Skipped with no web card.
TEST(CardDraft, ANameThatCannotBeAFileNameGetsNoCardAndNoWebCard) {
    CardDraft d;
    d.SetChoices(choices(CardSystemWindows, true));
    const QList<CardTarget> targets = d.TargetsFor(0, "a/b", "", "", "/app/");
    ASSERT_EQ(targets.size(), 1);
    EXPECT_TRUE(targets[0].outputPath.isEmpty());
    EXPECT_TRUE(targets[0].webCardPath.isEmpty());
}
