// The card player: cards built by the maker's writer and checked by the real "Card.dat" in its
// test mode, damaged cards refused with the status that names the damage, and the player's
// own logic (synthesizer, voice stream, MIDI timing, the card's timeline, titles, links, text)
// under the sanitizers.

#include "PlayerFixtures.h"

#include "CardLook.h"
#include "CardSource.h"
#include "CardTimeline.h"
#include "Link.h"
#include "Midi.h"
#include "Pictures.h"
#include "Synth.h"
#include "VoiceModule.h"
#include "voice/Mp3Decode.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace playertest;

namespace {

class PlayerCards : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        WriteFile(dir->path("cover.jpg"), MakeJpeg(320, 240, 0xFF8A65, 0x6A1B9A));
        WriteFile(dir->path("back.jpg"), MakeJpeg(400, 300, 0xA8E6CF, 0xDCEDC1));
        WriteFile(dir->path("cover.gif"), MakeAnimatedGif(64, 48));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string tune() { return SourceDir() + "/assets/Music/Little Celebration.mid"; }
    static std::string mp3() { return SourceDir() + "/fuzz/seeds/sound_mp3/stereo44k_id3.mp3"; }
    static CardRecipe recipe() {
        CardRecipe s;
        s.cover = dir->path("cover.jpg");
        s.background = dir->path("back.jpg");
        return s;
    }
    // Runs the card itself in test mode, as a recipient's machine would start it.
    static RunResult check(const std::string& card) { return RunProgram({card, "--check"}); }
    static TempDir* dir;
};
TempDir* PlayerCards::dir = nullptr;

TEST_F(PlayerCards, EveryMixOfMusicVoiceAndOptionsPassesTheTestMode) {
    WriteFile(dir->path("empty.mp3"), {});
    const struct {
        const char* name;
        std::string path;
        const char* line;
    } musics[] = {{"no music", "", "music: none"}, {"music", tune(), "music: MIDI format 1, 5 tracks"}};
    const struct {
        const char* name;
        std::string path;
        const char* line;
    } voices[] = {{"no voice", "", "voice: none"},
                  {"empty voice", dir->path("empty.mp3"), "voice: none"},
                  {"voice", mp3(), "voice: MP3 "}};
    int n = 0;
    for (const OptionSet& o : OptionSets)
        for (const auto& m : musics)
            for (const auto& v : voices) {
                SCOPED_TRACE(std::string(o.name) + ", " + m.name + ", " + v.name);
                CardRecipe s = recipe();
                o.apply(s);
                s.music = m.path;
                s.voice = v.path;
                // Every other card has the animated GIF cover.
                const bool gif = n++ % 2 == 1;
                if (gif) s.cover = dir->path("cover.gif");
                const std::string card = dir->path("Card " + std::to_string(n) + ".exe");
                ASSERT_TRUE(BuildCard(s, card));
                const RunResult r = check(card);
                EXPECT_EQ(r.status, 0) << r.output;
                EXPECT_NE(r.output.find(o.expected), std::string::npos) << r.output;
                EXPECT_NE(r.output.find(m.line), std::string::npos) << r.output;
                EXPECT_NE(r.output.find(v.line), std::string::npos) << r.output;
                EXPECT_NE(r.output.find(gif ? "cover: GIF 64x48, 2 frames" : "cover: JPEG 320x240"), std::string::npos)
                    << r.output;
                EXPECT_NE(r.output.find("result: ok"), std::string::npos) << r.output;
            }
}

TEST_F(PlayerCards, DamageIsRefusedWithTheStatusThatNamesIt) {
    CardRecipe s = recipe();
    s.music = tune();
    s.voice = mp3();
    const std::string good = dir->path("good.exe");
    ASSERT_TRUE(BuildCard(s, good));
    const Bytes bytes = ReadFile(good);
    const size_t stub = ReadFile(BinDir() + "/Card.dat").size();
    const Bytes module = ReadFile(BinDir() + "/MP.dat");
    auto find = [&](const Bytes& what) {
        return size_t(std::search(bytes.begin(), bytes.end(), what.begin(), what.end()) - bytes.begin());
    };
    const size_t coverAt = stub + 9, moduleAt = find(module), voiceAt = find(ReadFile(mp3()));
    ASSERT_LT(moduleAt, bytes.size());
    ASSERT_LT(voiceAt, bytes.size());
    const size_t musicAt = find(ReadFile(tune()));

    const struct {
        const char* what;
        void (*spoil)(Bytes&, size_t at, size_t len);
        size_t at, len;
        int status;
        const char* says;
    } cases[] = {
        {"cut short", [](Bytes& b, size_t, size_t) { b.pop_back(); }, 0, 0, 1, "not a card"},
        {"trailer offset pointing anywhere", [](Bytes& b, size_t, size_t) { b[b.size() - 8] ^= 0x40; }, 0, 0, 1, "not a card"},
        {"stub size past the trailer", [](Bytes& b, size_t, size_t) { b[b.size() - 1] = 0x7F; }, 0, 0, 2, "malformed card"},
        {"cover size past the end", [](Bytes& b, size_t at, size_t len) { b[at - 5] = 0x7F; }, coverAt, 0, 2, "truncated card"},
        {"cover that is no picture", [](Bytes& b, size_t at, size_t len) { std::memset(&b[at], 'x', 64); }, coverAt, 0, 3, "cover: FAILED"},
        {"music that is no MIDI", [](Bytes& b, size_t at, size_t len) { std::memcpy(&b[at], "XXXX", 4); }, musicAt, 0, 3, "music: FAILED"},
        {"voice module damaged", [](Bytes& b, size_t at, size_t len) { b[at + len / 2] ^= 1; }, moduleAt, module.size(), 4, "plays without voice"},
        {"voice that is no MP3", [](Bytes& b, size_t at, size_t len) { std::memset(&b[at], 0, len); }, voiceAt, ReadFile(mp3()).size(), 4, "plays without voice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = bytes;
        c.spoil(bad, c.at, c.len);
        const std::string path = dir->path("bad.card");
        WriteFile(path, bad);
        const RunResult r = RunProgram({good, "--check", path});
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    // The player on its own is no card and says so.
    const RunResult plain = RunProgram({BinDir() + "/Card.dat", "--check"});
    EXPECT_EQ(plain.status, 1) << plain.output;
    EXPECT_NE(plain.output.find("not a card"), std::string::npos) << plain.output;
}

// ---- the player's logic, in process ---------------------------------------------------------

double rms(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

TEST(PlayerSynth, EveryProgramAndDrumSoundsAndStaysInRange) {
    card::Synth synth(card::OutputRate);
    std::vector<float> buf(2 * 8192);
    auto play = [&](int channel, int key) -> double {
        synth.reset();
        synth.handle({0, uint8_t(0x90 | channel), uint8_t(key), 110});
        std::fill(buf.begin(), buf.end(), 0.f);
        synth.render(buf.data(), 8192);
        synth.handle({0, uint8_t(0x80 | channel), uint8_t(key), 0});
        for (float x : buf)
            if (!std::isfinite(x)) return -1;
        return rms(buf);
    };
    for (int program = 0; program < 128; ++program) {
        synth.reset();
        synth.handle({0, 0xC0, uint8_t(program), 0});
        synth.handle({0, 0x90, 60, 110});
        std::vector<float> note(2 * card::OutputRate / 2);  // half a second: pads swell slowly
        synth.render(note.data(), card::OutputRate / 2);
        const double level = rms(note);
        for (float x : note) ASSERT_TRUE(std::isfinite(x)) << program;
        EXPECT_GT(level, 0.002) << "program " << program;
        EXPECT_LT(level, 2.0) << "program " << program;
    }
    for (int key = 27; key <= 87; ++key) EXPECT_GT(play(9, key), 0.001) << "drum " << key;
    // Extreme pitch: the top key bent up two octaves stays finite.
    synth.reset();
    synth.handle({0, 0xB0, 101, 0});
    synth.handle({0, 0xB0, 100, 0});
    synth.handle({0, 0xB0, 6, 127});
    synth.handle({0, 0xE0, 127, 127});
    EXPECT_GE(play(0, 127), 0.0);
}

TEST(PlayerSynth, ATunePlaysAudiblyAndLoops) {
    const Bytes data = ReadFile(SourceDir() + "/assets/Music/Morning Greeting.mid");
    card::MidiSong song;
    std::string error;
    ASSERT_TRUE(card::ParseMidi(data, &song, &error)) << error;
    ASSERT_GT(song.length, 1.0);
    card::Sequencer seq(song, card::OutputRate, true);
    std::vector<float> buf(2 * 4410);
    double loudest = 0;
    // Past the end of the tune and its pause, the loop starts it again.
    const int blocks = int((song.length + 4) * 10);
    double lateLevel = 0;
    for (int i = 0; i < blocks; ++i) {
        ASSERT_TRUE(seq.render(buf.data(), 4410));
        const double level = rms(buf);
        loudest = std::max(loudest, level);
        if (i >= blocks - 20) lateLevel = std::max(lateLevel, level);
    }
    EXPECT_GT(loudest, 0.02);
    EXPECT_GT(lateLevel, 0.005) << "the tune did not start again";
}

TEST(PlayerMidi, TempoMapTimesAndDamageTolerance) {
    // One track: tempo 1 s a quarter at tick 0, a note on at tick 480, off at 960 (division 480).
    const Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // tempo 1,000,000 us
                         0x83, 0x60, 0x90, 60, 100,                  // +480 note on
                         0x83, 0x60, 60, 0,                          // +480 running status, velocity 0
                         0x00, 0xFF, 0x2F, 0x00};
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    card::MidiSong song;
    std::string error;
    ASSERT_TRUE(card::ParseMidi(file, &song, &error)) << error;
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_DOUBLE_EQ(song.events[0].time, 1.0);
    EXPECT_DOUBLE_EQ(song.events[1].time, 2.0);
    EXPECT_EQ(song.noteCount, 1);

    // Cut inside the second event: the first note stays, nothing is read past the end.
    Bytes cut(file.begin(), file.end() - 6);
    ASSERT_TRUE(card::ParseMidi(cut, &song, &error)) << error;
    EXPECT_EQ(song.events.size(), 1u);

    const struct {
        const char* what;
        Bytes data;
    } refused[] = {
        {"empty", {}},
        {"no header", {'R', 'I', 'F', 'F', 0, 0, 0, 0}},
        {"zero division", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}},
        {"header length past the end", {'M', 'T', 'h', 'd', 0x7F, 0, 0, 6, 0, 0, 0, 1, 0, 96}},
        {"no track", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}},
    };
    for (const auto& r : refused) EXPECT_FALSE(card::ParseMidi(r.data, &song, &error)) << r.what;
}

TEST(PlayerVoice, TheModuleStreamParsesTheSameHoweverItArrives) {
    // Decode a real MP3 with the module's own decoder into its stream format.
    const Bytes mp3 = ReadFile(SourceDir() + "/fuzz/seeds/sound_mp3/stereo44k_id3.mp3");
    Bytes stream(voice::PcmMagic, voice::PcmMagic + 8);
    const char* error = "";
    auto sink = [](void* ctx, int rate, int channels, const int16_t* pcm, int frames) {
        auto* out = static_cast<Bytes*>(ctx);
        const voice::PcmChunkHeader h{uint32_t(rate), uint16_t(channels), 0, uint32_t(frames)};
        const auto* hp = reinterpret_cast<const unsigned char*>(&h);
        out->insert(out->end(), hp, hp + sizeof h);
        const auto* p = reinterpret_cast<const unsigned char*>(pcm);
        out->insert(out->end(), p, p + size_t(frames) * size_t(channels) * 2);
        return true;
    };
    ASSERT_TRUE(voice::DecodeMp3(mp3, sink, &stream, &error)) << error;

    card::PcmStreamParser whole;
    std::vector<float> a, b;
    ASSERT_TRUE(whole.feed(stream.data(), stream.size(), &a));
    card::PcmStreamParser bytewise;
    for (unsigned char c : stream) ASSERT_TRUE(bytewise.feed(&c, 1, &b));
    EXPECT_EQ(a, b);
    EXPECT_GT(whole.seconds(), 0.1);
    EXPECT_GT(rms(a), 0.01);
    // 44.1 kHz in, 44.1 kHz stereo out: one output frame per input frame, give or take one.
    EXPECT_NEAR(double(a.size() / 2), double(whole.inputFrames()), 1.0);

    const struct {
        const char* what;
        size_t at;
        unsigned char value;
    } spoiled[] = {{"magic", 0, 'X'}, {"rate", 8 + 2, 0x7F}, {"channels", 8 + 4, 3}, {"frame count", 8 + 10, 0x7F}};
    for (const auto& s : spoiled) {
        Bytes bad = stream;
        bad[s.at] = s.value;
        card::PcmStreamParser p;
        std::vector<float> out;
        EXPECT_FALSE(p.feed(bad.data(), bad.size(), &out)) << s.what;
    }
}

TEST(PlayerPictures, AnimatedGifComposesThroughTransparency) {
    const Bytes gif = MakeAnimatedGif(8, 4);
    card::GifAnimation anim;
    std::string error;
    ASSERT_TRUE(anim.load(gif, &error)) << error;
    ASSERT_EQ(anim.frameCount(), 2);
    EXPECT_EQ(anim.delayMs(0), 100);
    card::Image canvas;
    anim.composeUpTo(1, &canvas);
    EXPECT_EQ(canvas.row(0)[0] & 0xFFFFFF, 0x0000FFu);  // frame 2 drew blue on the left
    EXPECT_EQ(canvas.row(0)[7] & 0xFFFFFF, 0xFF0000u);  // and left frame 1's red in its hole
    anim.composeUpTo(0, &canvas);                        // back to the start
    EXPECT_EQ(canvas.row(0)[0] & 0xFFFFFF, 0xFF0000u);
}

// The pace both players keep, stepped here by hand as their window loops step it by the clock.
TEST(PlayerTimeline, AnimatedCoverRunsItsLoopsThenHoldsItsLastFrame) {
    const struct {
        int loops;
        std::vector<int> frames;  // shown at 0.1 s, 0.2 s, ... after the first frame
    } cases[] = {
        {0, {1, 0, 1, 0, 1, 0}},
        {1, {1, -1, -1, -1}},
        {2, {1, 0, 1, -1, -1}},
    };
    for (const auto& c : cases) {
        card::GifAnimation gif;
        std::string error;
        ASSERT_TRUE(gif.load(MakeAnimatedGif(8, 4, c.loops), &error)) << error;
        card::CardTimeline timeline(card::TimelineOptions{});
        timeline.coverShown(10, &gif);
        EXPECT_EQ(timeline.advance(10.05).coverFrame, -1) << "before the first frame's time";
        std::vector<int> shown;
        for (size_t i = 1; i <= c.frames.size(); ++i) shown.push_back(timeline.advance(10 + 0.1001 * double(i)).coverFrame);
        EXPECT_EQ(shown, c.frames) << "loops " << c.loops;
    }
}

TEST(PlayerTimeline, GreetingAskedForEarlyWaitsForItsSceneThenFadesIn) {
    card::GifAnimation gif;
    std::string error;
    ASSERT_TRUE(gif.load(MakeAnimatedGif(8, 4), &error)) << error;
    const card::GreetingFit longText{60, 100, 20, true};
    {
        card::CardTimeline timeline(card::TimelineOptions{});  // shown on a click only
        timeline.coverShown(0, &gif);
        timeline.startCounting(0);
        EXPECT_FALSE(timeline.askGreeting(0.05)) << "no scene yet";
        EXPECT_FALSE(timeline.advance(0.06).greetingBegun);
        timeline.sceneMade(true, longText);
        const card::TimelineStep first = timeline.advance(0.5);
        EXPECT_TRUE(first.greetingBegun);
        EXPECT_TRUE(first.fading);
        EXPECT_EQ(first.fadeStep, 0);
        EXPECT_EQ(first.coverFrame, -1) << "the cover stops once the greeting shows";
        EXPECT_FALSE(timeline.askGreeting(0.6)) << "it begins once";
        EXPECT_FALSE(timeline.wheel(false)) << "no wheel while it fades";
        EXPECT_NEAR(timeline.advance(0.5 + card::CrossFadeSeconds / 2).fadeStep, 128, 1) << "half way, half faded";
        const card::TimelineStep last = timeline.advance(0.5 + card::CrossFadeSeconds + 1e-6);
        EXPECT_TRUE(last.fading && last.fadeDone);
        EXPECT_FALSE(timeline.advance(5).fading);
        // Text taller than its box starts at the top and goes by the wheel as far as its end.
        EXPECT_EQ(timeline.offset(), 0);
        EXPECT_FALSE(timeline.wheel(true));
        std::vector<int> offsets;
        while (timeline.wheel(false)) offsets.push_back(timeline.offset());
        EXPECT_EQ(offsets, (std::vector<int>{-20, -40}));
        EXPECT_TRUE(timeline.wheel(true));
        EXPECT_EQ(timeline.offset(), -20);
    }
    {
        // A scene the worker could not make ends the card, asked for or not.
        card::CardTimeline timeline(card::TimelineOptions{});
        timeline.coverShown(0, &gif);
        EXPECT_FALSE(timeline.askGreeting(0.05));
        timeline.sceneMade(false, {});
        const card::TimelineStep step = timeline.advance(0.1);
        EXPECT_TRUE(step.end);
        EXPECT_EQ(step.status, 1);
        EXPECT_FALSE(step.greetingBegun);
    }
}

TEST(PlayerTimeline, AfterItsTimeTheGreetingRisesFromBelowAndScrollsRound) {
    card::TimelineOptions options;
    options.manualShow = false;
    options.autoShowSeconds = 3;
    options.scrolling = true;
    options.scrollSpeed = 7;
    const double pace = card::ScrollPixelsPerSecond(options.scrollSpeed, 20);
    const card::GreetingFit fit{40, 24, 20, true};
    card::CardTimeline timeline(options);
    timeline.coverShown(0, nullptr);
    timeline.startCounting(0);
    timeline.sceneMade(true, fit);
    EXPECT_FALSE(timeline.advance(0.5).greetingBegun);
    EXPECT_DOUBLE_EQ(timeline.wakeAt(2.9), 3.0);
    EXPECT_TRUE(timeline.advance(3.0).greetingBegun);
    EXPECT_EQ(timeline.offset(), fit.boxHeight);
    double t = 3.0 + card::CrossFadeSeconds + 1e-6;
    EXPECT_TRUE(timeline.advance(t).fadeDone);
    EXPECT_FALSE(timeline.wheel(true)) << "scrolling text is not the wheel's";

    // Stepped as the window loop steps it: a few pixels at most a step, at the card's pace, and
    // round to the box's bottom once the last line has gone over its top.
    const double from = t;
    int moved = 0, wraps = 0, previous = timeline.offset();
    while (t < from + 10) {
        t = std::max(t + 0.001, timeline.wakeAt(t));
        if (!timeline.advance(t).scrolled) continue;
        const int now = timeline.offset();
        if (now > previous) {
            EXPECT_EQ(now, fit.boxHeight);
            ++wraps;
            moved += previous + fit.textHeight + 1;
        } else {
            EXPECT_GE(previous - now, 1);
            EXPECT_LE(previous - now, 8);
            moved += previous - now;
        }
        previous = now;
    }
    EXPECT_NEAR(moved, pace * 10, 24);
    EXPECT_GE(wraps, 4);

    // A stalled loop does not make the text jump: it moves on by at most eight pixels.
    const int before = timeline.offset();
    ASSERT_TRUE(timeline.advance(t + 5).scrolled);
    const int after = timeline.offset();
    EXPECT_TRUE(after == fit.boxHeight || (before - after >= 1 && before - after <= 8)) << before << " to " << after;
    EXPECT_GT(timeline.wakeAt(t + 5), t + 5);
}

TEST(PlayerText, TitlesLinksAndTextDecoding) {
    const struct {
        const char* path;
        const char* title;
    } titles[] = {
        {"/tmp/x/Card Anna.exe", "Card Anna"},   {"/tmp/CardPreview.exe", "CardPreview"},
        {"Card J.R. Smith", "Card J.R. Smith"},  {"Card J.R. Smith.exe", "Card J.R. Smith"},
        {"/a/b/Card.dat", "Card"},               {"/proc/x/Card Bo.exe (deleted)", "Card Bo"},
        {".hidden", ".hidden"},
    };
    for (const auto& t : titles) EXPECT_EQ(card::CardTitleFromPath(t.path), t.title) << t.path;

    const struct {
        const char* link;
        bool openable;
    } links[] = {
        {"https://example.org/", true},  {"HTTP://EXAMPLE.ORG", true},     {"mailto:ann@example.org", true},
        {"http://", false},               {"file:///etc/passwd", false},    {"javascript:alert(1)", false},
        {"-https://x", false},            {"https://a b", false},           {"https://a\nb", false},
        {"", false},                      {"ftp://example.org", false},     {"www.example.org", false},
    };
    for (const auto& l : links) EXPECT_EQ(card::IsOpenableLink(l.link), l.openable) << l.link;

    EXPECT_EQ(card::DecodeCardText("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93"), U"Grüße ✓");
    // Bytes that are not UTF-8 (an older card's code page) still show, as Latin-1.
    EXPECT_EQ(card::DecodeCardText("Gr\xFC\xDF" "e"), U"Grüße");
    EXPECT_EQ(card::DecodeCardText("\xC0\xAF"), U"\u00C0\u00AF");  // an overlong '/' is no '/'
}

}  // namespace
