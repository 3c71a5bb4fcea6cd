// The media player: FluidSynth rendering against the file's own tempo map, seeking, the
// device operations and their errors, and playback through the PulseAudio null sink.

#include "MidiBuild.h"
#include "SoundRequired.h"
#include "sound/AudioFile.h"
#include "sound/MediaPlayer.h"
#include "sound/MidiFile.h"
#include "sound/MidiSynth.h"

#include <pulse/simple.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

constexpr int Rate = MidiSynth::SampleRate;
constexpr int LowKey = 61;   // C#4, 277 Hz
constexpr int HighKey = 76;  // E5, 659 Hz: neither is a harmonic of the other
constexpr double LowHz = 277.18;
constexpr double HighHz = 659.26;

// Strength of one frequency in the left channel.
double tone(const std::vector<int16_t>& s, size_t fromFrame, size_t frames, double hz) {
    const double w = 2 * M_PI * hz / Rate, c = 2 * std::cos(w);
    double a = 0, b = 0;
    for (size_t i = fromFrame; i < fromFrame + frames && 2 * i < s.size(); ++i) {
        const double y = s[2 * i] + c * a - b;
        b = a;
        a = y;
    }
    return std::sqrt(std::max(0.0, a * a + b * b - c * a * b)) / double(frames);
}

double rms(const std::vector<int16_t>& s, size_t fromFrame, size_t frames) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 2 * fromFrame; i < 2 * (fromFrame + frames) && i < s.size(); ++i, ++n) sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

// Ninety seconds at 120 bpm: a flute note each second, the low one for the first 45 seconds and
// the high one after.
QByteArray ninetySeconds() {
    MidiTrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 73);
    for (int s = 0; s < 90; ++s) t.note(uint32_t(s * 960), 900, 0, s < 45 ? LowKey : HighKey);
    return MidiHeader(0, 1, 480) + t.chunk(90 * 960);
}

// Xylophone strokes at 0, 2500 and 4000 ms under three tempos set in two tracks; ends at 5000 ms.
QByteArray threeStrokes() {
    MidiTrackBuilder conductor;
    conductor.tempo(0, 500000).tempo(1920, 250000);
    MidiTrackBuilder music;
    music.tempo(3840, 1000000).program(0, 0, 13);
    music.note(0, 96, 0, 72).note(2880, 48, 0, 72).note(4320, 48, 0, 72);
    return MidiHeader(1, 2, 480) + conductor.chunk() + music.chunk(4800);
}

std::vector<int16_t> render(MidiSynth& synth, int ms) {
    std::vector<int16_t> out(size_t(Rate) * ms / 1000 * 2);
    synth.render(out.data(), int(out.size() / 2));
    return out;
}

QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& data) {
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return f.fileName();
}

template <typename F>
bool waitFor(F condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

TEST(MidiRender, SoundFollowsTheFilesTempoMap) {
    MidiSynth synth;
    ASSERT_TRUE(synth.hasSound()) << "SoundFont missing: " << MidiSynth::DefaultSoundFont().toStdString();
    const QByteArray file = threeStrokes();
    MidiFile timing;
    ASSERT_TRUE(timing.parse(file));
    EXPECT_EQ(timing.lengthMs(), 5000);
    ASSERT_TRUE(synth.setFile(file));
    const std::vector<int16_t> pcm = render(synth, 5500);

    // Onsets: 5 ms windows that rise from quiet to loud.
    const size_t win = Rate / 200;
    std::vector<double> level;
    for (size_t i = 0; i * win < pcm.size() / 2; ++i) level.push_back(rms(pcm, i * win, win));
    const double peak = *std::max_element(level.begin(), level.end());
    ASSERT_GT(peak, 500) << "the rendering is silent";
    std::vector<int> onsets;
    bool quiet = true;
    for (size_t i = 0; i < level.size(); ++i) {
        if (quiet && level[i] > peak * 0.2) {
            onsets.push_back(int(i * 5));
            quiet = false;
        } else if (level[i] < peak * 0.02) {
            quiet = true;
        }
    }
    ASSERT_EQ(onsets.size(), 3u);
    EXPECT_NEAR(onsets[0], 0, 20);
    EXPECT_NEAR(onsets[1], 2500, 20);
    EXPECT_NEAR(onsets[2], 4000, 20);
}

TEST(MidiRender, SeekingResumesWithTheNotesOfThatTime) {
    MidiSynth synth;
    ASSERT_TRUE(synth.hasSound());
    const QByteArray file = ninetySeconds();
    MidiFile timing;
    ASSERT_TRUE(timing.parse(file));
    EXPECT_EQ(timing.lengthMs(), 90000);
    ASSERT_TRUE(synth.setFile(file));

    std::vector<int16_t> start = render(synth, 1000);
    EXPECT_GT(tone(start, 0, Rate, LowHz), 10 * tone(start, 0, Rate, HighHz));

    synth.seekTick(timing.msToTick(45000));
    std::vector<int16_t> after = render(synth, 2000);
    EXPECT_GT(tone(after, 0, 2 * Rate, HighHz), 10 * tone(after, 0, 2 * Rate, LowHz));

    // And back again.
    synth.seekTick(timing.msToTick(10000));
    std::vector<int16_t> back = render(synth, 1000);
    EXPECT_GT(tone(back, 0, Rate, LowHz), 10 * tone(back, 0, Rate, HighHz));
}

TEST(MediaPlayer, NothingOpenIsRefusedExceptPositionModeAndClose) {
    QTemporaryDir dir;
    MediaPlayer mp(MediaPlayer::Output::Clock);
    int64_t length = -1;
    const std::function<bool()> refused[] = {[&] { return mp.Play(); },   [&] { return mp.Pause(); },
                                             [&] { return mp.Resume(); }, [&] { return mp.Seek(100); },
                                             [&] { return mp.Stop(); },   [&] { return mp.Length(&length); }};
    auto expectNoDevice = [&](const char* when) {
        for (const auto& op : refused) {
            EXPECT_FALSE(op()) << when;
            EXPECT_EQ(mp.ErrorText(), MediaPlayer::NoDeviceText) << when;
        }
        EXPECT_EQ(length, -1) << when;
        EXPECT_EQ(mp.Position(), 0) << when;
        EXPECT_EQ(mp.Mode(), MciMode::NotReady) << when;
        EXPECT_TRUE(mp.Close()) << when;
    };
    expectNoDevice("never opened");

    mp.FileName = dir.filePath("missing.mid");
    EXPECT_FALSE(mp.Open());
    EXPECT_FALSE(mp.ErrorText().isEmpty());
    expectNoDevice("missing file");

    mp.FileName = writeFile(dir, "bad.mid", "MThd but not really");
    EXPECT_FALSE(mp.Open());
    expectNoDevice("damaged file");

    mp.FileName = writeFile(dir, "good.mid", ninetySeconds());
    ASSERT_TRUE(mp.Open());
    ASSERT_TRUE(mp.Length(&length));
    EXPECT_EQ(length, 90000);
    EXPECT_EQ(mp.Mode(), MciMode::Stopped);
    EXPECT_FALSE(mp.Resume());  // only a paused device resumes
    EXPECT_NE(mp.ErrorText(), MediaPlayer::NoDeviceText);
    ASSERT_TRUE(mp.Close());
    length = -1;
    expectNoDevice("after close");
}

TEST(MediaPlayer, PlayPauseSeekAndTheEndOfTheTune) {
    QTemporaryDir dir;
    MediaPlayer mp(MediaPlayer::Output::Clock);
    mp.FileName = writeFile(dir, "ninety.mid", ninetySeconds());
    ASSERT_TRUE(mp.Open());
    ASSERT_TRUE(mp.Play());
    EXPECT_EQ(mp.Mode(), MciMode::Playing);
    std::this_thread::sleep_for(400ms);
    const int64_t p1 = mp.Position();
    EXPECT_GT(p1, 200);
    EXPECT_LT(p1, 900);

    ASSERT_TRUE(mp.Pause());
    EXPECT_EQ(mp.Mode(), MciMode::Paused);
    std::this_thread::sleep_for(200ms);  // what was queued has been heard
    const int64_t paused = mp.Position();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mp.Position(), paused);
    ASSERT_TRUE(mp.Resume());
    std::this_thread::sleep_for(300ms);
    EXPECT_NEAR(double(mp.Position()), double(paused + 300), 200);

    // Seeking stops the device at the place; playing goes on from there.
    ASSERT_TRUE(mp.Seek(45000));
    EXPECT_EQ(mp.Mode(), MciMode::Stopped);
    EXPECT_EQ(mp.Position(), 45000);
    EXPECT_FALSE(mp.Resume());
    ASSERT_TRUE(mp.Play());
    std::this_thread::sleep_for(300ms);
    EXPECT_NEAR(double(mp.Position()), 45300, 200);
    ASSERT_TRUE(mp.Stop());
    const int64_t stoppedAt = mp.Position();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(mp.Position(), stoppedAt);
    EXPECT_EQ(mp.Mode(), MciMode::Stopped);

    // A seek past the end stands at the end.
    ASSERT_TRUE(mp.Seek(10'000'000));
    EXPECT_EQ(mp.Position(), 90000);

    // The tune ends at its last event, not when the synthesizer's notes have died away.
    MidiTrackBuilder shortTune;
    shortTune.program(0, 0, 48).note(0, 1100, 0, 60);
    mp.FileName = writeFile(dir, "short.mid", MidiHeader(0, 1, 960) + shortTune.chunk(1200));
    ASSERT_TRUE(mp.Open());
    int64_t length = 0;
    ASSERT_TRUE(mp.Length(&length));
    EXPECT_EQ(length, 625);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(mp.Play());
    ASSERT_TRUE(waitFor([&] { return mp.Mode() == MciMode::Stopped; }, 3000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_EQ(mp.Position(), 625);
    EXPECT_TRUE(mp.Pause());  // a stopped device stays stopped
    EXPECT_EQ(mp.Mode(), MciMode::Stopped);
}

// Nothing is heard, so the position must not run as if the tune played; a seek still places it.
TEST(MediaPlayer, WithoutASoundServerThePositionStaysWhereItStands) {
    QTemporaryDir dir;
    MediaPlayer mp(AudioBackend::createUnavailable());
    mp.FileName = writeFile(dir, "ninety.mid", ninetySeconds());
    ASSERT_TRUE(mp.Open());
    ASSERT_TRUE(mp.Play());
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(mp.HasSoundOutput());
    EXPECT_EQ(mp.Position(), 0);
    ASSERT_TRUE(mp.Seek(45000));
    ASSERT_TRUE(mp.Play());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mp.Position(), 45000);
}

// A pipe or device that carries a sound file's name is refused at once, never read: a reader
// that opened it would wait for a writer, or read forever.
TEST(SafeReads, PipesAndDevicesNamedLikeSoundFilesAreRefusedWithoutWaiting) {
    QTemporaryDir dir;
    const QString midPipe = dir.filePath("x.mid"), mp3Pipe = dir.filePath("x.mp3");
    ASSERT_EQ(mkfifo(QFile::encodeName(midPipe).constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(mp3Pipe).constData(), 0600), 0);
    MediaPlayer mp(MediaPlayer::Output::Clock);
    const struct {
        const char* what;
        QString path;
        std::function<bool(const QString&)> open;  // true when it opened
    } cases[] = {
        {"MIDI file, pipe", midPipe, [](const QString& p) { MidiFile m; return m.load(p); }},
        {"MIDI file, device", "/dev/zero", [](const QString& p) { MidiFile m; return m.load(p); }},
        {"media player, pipe", midPipe, [&](const QString& p) { mp.FileName = p; return mp.Open(); }},
        {"media player, device", "/dev/urandom", [&](const QString& p) { mp.FileName = p; return mp.Open(); }},
        {"MP3 reader, pipe", mp3Pipe, [](const QString& p) { TAudioFile f; return f.OpenFile(p) && f.FileValid == 1; }},
        {"MP3 reader, device", "/dev/zero", [](const QString& p) { TAudioFile f; return f.OpenFile(p) && f.FileValid == 1; }},
    };
    for (const auto& c : cases) {
        auto pending = std::async(std::launch::async, [&] { return c.open(c.path); });
        const bool answered = pending.wait_for(5s) == std::future_status::ready;
        if (!answered) {
            // Give the stuck reader its writer, so that the test can end.
            const int fd = ::open(QFile::encodeName(c.path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        EXPECT_TRUE(answered) << c.what << " waited on " << c.path.toStdString();
        EXPECT_FALSE(pending.get()) << c.what;
    }
    EXPECT_EQ(mp.Mode(), MciMode::NotReady);
}

TEST(MediaPlayer, PlaysThroughPulseAudioAndSeeksThere) {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        SOUND_SKIP_OR_FAIL("PULSE_SERVER is not set: run through scripts/with-services for a private PulseAudio daemon");
    QTemporaryDir dir;
    MediaPlayer mp;
    mp.FileName = writeFile(dir, "ninety.mid", ninetySeconds());
    ASSERT_TRUE(mp.Open());
    ASSERT_TRUE(waitFor([&] { return mp.HasSoundOutput(); }, 3000ms)) << "no connection to the sound server";

    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, uint32_t(Rate), 2};
    int error = 0;
    pa_simple* rec = pa_simple_new(nullptr, "test_media_player", PA_STREAM_RECORD, "ci_sink.monitor", "monitor",
                                   &sampleFormat, nullptr, nullptr, &error);
    if (!rec) rec = pa_simple_new(nullptr, "test_media_player", PA_STREAM_RECORD, nullptr, "monitor", &sampleFormat, nullptr,
                                  nullptr, &error);
    ASSERT_NE(rec, nullptr) << "cannot record the sink's monitor";
    auto record = [&](int ms) {
        pa_simple_flush(rec, &error);
        std::vector<int16_t> pcm(size_t(Rate) * ms / 1000 * 2);
        EXPECT_EQ(pa_simple_read(rec, pcm.data(), pcm.size() * sizeof(int16_t), &error), 0);
        return pcm;
    };

    ASSERT_TRUE(mp.Play());
    std::this_thread::sleep_for(200ms);
    const std::vector<int16_t> start = record(1000);
    EXPECT_GT(rms(start, 0, Rate), 100) << "nothing reached the sink";
    EXPECT_GT(tone(start, 0, Rate, LowHz), 5 * tone(start, 0, Rate, HighHz));

    ASSERT_TRUE(mp.Seek(45000));
    ASSERT_TRUE(mp.Play());
    EXPECT_NEAR(double(mp.Position()), 45000, 150);
    std::this_thread::sleep_for(200ms);
    const std::vector<int16_t> later = record(1500);
    EXPECT_GT(tone(later, 0, Rate * 3 / 2, HighHz), 5 * tone(later, 0, Rate * 3 / 2, LowHz));
    EXPECT_NEAR(double(mp.Position()), 46800, 400);
    mp.Close();
    pa_simple_free(rec);
}
