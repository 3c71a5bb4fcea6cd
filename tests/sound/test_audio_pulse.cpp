// The audio layer against a real PulseAudio server with a null sink (started by
// scripts/with-services): devices and lines, speech recorded from the sink's monitor into MP3 at
// both presets, playback events, and the recorder's noise option on a recorded hum.

#include "AudioTestSupport.h"
#include "SoundRequired.h"
#include "core/Definition.h"
#include "sound/AudioFile.h"
#include "sound/AudioPlayer.h"
#include "sound/AudioRecord.h"
#include "sound/Recorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

using namespace velmora;
using namespace velmora::testing;

namespace {

QTemporaryDir* workDir() {
    static QTemporaryDir dir;
    return &dir;
}

class PulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            SOUND_SKIP_OR_FAIL("PULSE_SERVER is unset: the sound-server tests run through scripts/with-services");
        static std::shared_ptr<AudioBackend> shared = AudioBackend::connectPulse(3000);
        backend = shared;
        ASSERT_TRUE(backend) << "PULSE_SERVER is set but no PulseAudio server answers";
    }
    std::shared_ptr<AudioBackend> backend;
};

// Speech from espeak-ng as a WAV file; empty when espeak-ng is missing.
QString speechWav() {
    const QString path = workDir()->filePath("speech.wav");
    if (QFileInfo::exists(path)) return path;
    QProcess p;
    p.start("espeak-ng", {"-w", path, "Hello Anna, happy birthday from all of us. See you soon."});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return {};
    return path;
}

bool playFile(const QString& wav) {
    QProcess p;
    p.start("paplay", {"--device=ci_sink", wav});
    if (!p.waitForStarted(5000)) return false;
    waitFor([&] { return p.state() == QProcess::NotRunning; }, 20000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST_F(PulseTest, DevicesLinesVolumeAndMute) {
    TAudioRecord ar(backend);
    ASSERT_GE(ar.devCount(), 0);
    // The null sink's monitor is the default input; a device without ports is its own single line.
    EXPECT_EQ(ar.deviceName(), "ci_sink.monitor");
    EXPECT_TRUE(ar.devUsable());
    EXPECT_EQ(ar.srcCount(), 1);
    ar.setSrcInput(0);
    EXPECT_TRUE(ar.srcUsable());
    EXPECT_FALSE(ar.srcName().isEmpty());
    ar.setSrcInput(1);
    EXPECT_FALSE(ar.srcUsable());
    ar.setSrcInput(0);
    ar.setSrcVolume(30000);
    EXPECT_NEAR(ar.srcVolume(), 30000, 2);
    ar.setSrcVolume(70000);  // clamped to the track bar's range
    EXPECT_EQ(ar.srcVolume(), 65535);
    ar.setDevInput(ar.devCount() + 1);
    EXPECT_FALSE(ar.devUsable());

    TAudioPlayer ap(backend);
    ASSERT_GE(ap.devCount(), 0);
    EXPECT_EQ(ap.srcCount(), 1);
    ap.setSrcOutput(0);
    EXPECT_TRUE(ap.srcOutputPreferred());
    ap.setSrcOutput(1);
    EXPECT_FALSE(ap.srcOutputPreferred());

    // The recorder's set-up over the same devices fills the source box with the one line.
    TVoiceRecorder rec(backend);
    rec.SetUpAudio();
    EXPECT_EQ(rec.SourceItems.size(), 1);
    EXPECT_EQ(rec.InputLines, QVector<int>{0});
    EXPECT_EQ(rec.SourceItem, 0);
    EXPECT_EQ(rec.RecordVolume, 65535);
    rec.RecordVolumeChanged(40000);  // the track bar sets the line's volume at once
    EXPECT_NEAR(backend->volume(true, "ci_sink.monitor"), 40000, 2);
    rec.SourceChanged(0);
    EXPECT_NEAR(rec.RecordVolume, 40000, 2);
    rec.RecordVolumeChanged(65535);
    EXPECT_EQ(rec.OutputLine, 0);
    EXPECT_TRUE(rec.AP->TimerEnabled);
    EXPECT_EQ(rec.AP->TimerInterval, 80);
}

struct Preset {
    int rate, kbps, channels;
};

struct RecordingRun {
    int errors = 0, timers = 0, peak = 0;
    bool monotonic = true;
    double elapsed = 0;
};

// Records the speech played into the null sink from its monitor, as the recorder does: blocks
// of 200 ms from TAudioRecord written through TAudioFile.
RecordingRun recordSpeech(const std::shared_ptr<AudioBackend>& backend, const Preset& p, const QString& wav, const QString& mp3) {
    RecordingRun run;
    QFile::remove(mp3);
    TAudioRecord ar(backend);
    TAudioFile af2;
    af2.LameMp3Encoder()->SetQualityEnabled(true);
    af2.LameMp3Encoder()->SetQuality(9);
    af2.SetMp3Encoding(p.rate, p.kbps, p.channels);
    EXPECT_TRUE(af2.CreateFile(mp3));
    EXPECT_TRUE(ar.SetFormat(af2.FormatValue1, af2.FormatValue2));
    ar.BufferSize = ar.GetBlockSize(200);
    qint64 lastSamples = -1;
    QObject::connect(&ar, &TAudioRecord::OnEndBlockRecord, [&] { af2.WriteBlock(ar.GetBlock()); });
    QObject::connect(&ar, &TAudioRecord::OnError, [&](int) { ++run.errors; });
    QObject::connect(&ar, &TAudioRecord::OnTimer, [&](qint64 samples, int l, int r) {
        ++run.timers;
        run.monotonic = run.monotonic && samples >= lastSamples;
        lastSamples = samples;
        run.peak = std::max({run.peak, l, r});
    });
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(ar.Start());
    pump(300);
    EXPECT_TRUE(playFile(wav));
    pump(300);
    ar.Stop();
    run.elapsed = t.elapsed() / 1000.0;
    af2.Close();
    return run;
}

}  // namespace

class PulseRecording : public PulseTest, public ::testing::WithParamInterface<Preset> {};

TEST_P(PulseRecording, SpeechFromTheSinkBecomesAnMp3OfThePreset) {
    const Preset p = GetParam();
    const QString wav = speechWav();
    if (wav.isEmpty()) SOUND_SKIP_OR_FAIL("espeak-ng is not installed");
    const QString mp3 = workDir()->filePath(QString("speech-%1.mp3").arg(p.rate));
    const RecordingRun run = recordSpeech(backend, p, wav, mp3);
    EXPECT_EQ(run.errors, 0);
    EXPECT_GT(run.timers, 10);
    EXPECT_TRUE(run.monotonic);
    EXPECT_GT(run.peak, 3000);

    const Decoded d = decodeMp3(mp3);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, p.rate);
    EXPECT_EQ(d.channels, p.channels);
    EXPECT_EQ(d.bitrate, p.kbps);
    // Recorded at the server's pace, with nothing lost at the stop.
    EXPECT_NEAR(d.seconds(), run.elapsed, 0.35);
    EXPECT_GT(d.seconds(), 2.0);
    double loud, quiet;
    windowLevels(d, size_t(p.rate / 10), &loud, &quiet);
    EXPECT_GT(loud, 1000) << "no speech in the recording";
    EXPECT_GT(loud, 20 * quiet + 1) << "speech not above the silence around it";
}

INSTANTIATE_TEST_SUITE_P(Presets, PulseRecording, ::testing::Values(Preset{44100, 128, 2}, Preset{22050, 32, 1}));

TEST_F(PulseTest, PlaybackRaisesItsEventsInOrderAndEndsOnce) {
    const QString mp3 = workDir()->filePath("speech-22050.mp3");
    if (!QFileInfo::exists(mp3)) {
        const QString wav = speechWav();
        if (wav.isEmpty()) SOUND_SKIP_OR_FAIL("espeak-ng is not installed");
        recordSpeech(backend, Preset{22050, 32, 1}, wav, mp3);
    }
    TAudioFile af1;
    af1.OpenFile(mp3, 0, 1);
    ASSERT_EQ(af1.FileValid, 1);
    const double seconds = decodeMp3(mp3).seconds();

    // Listen on the sink's monitor to be sure that the sound went out.
    TAudioRecord ear(backend);
    ear.SetFormat(22050, 1);
    QByteArray heard;
    QObject::connect(&ear, &TAudioRecord::OnEndBlockRecord, [&] { heard += ear.GetBlock(); });
    ASSERT_TRUE(ear.Start());

    TAudioPlayer ap(backend);
    ap.TimerEnabled = true;
    ap.TimerInterval = 80;
    ASSERT_TRUE(ap.SetFormat(af1.FormatValue1, af1.FormatValue2));
    const int blockSize = ap.GetBlockSize(1000);
    QStringList events;
    qint64 lastSamples = -1;
    bool monotonic = true;
    auto feed = [&] { ap.QueueBlock(af1.ReadBlock(blockSize)); };
    QObject::connect(&ap, &TAudioPlayer::OnRequestOnLoadBlock, [&] { events << "request"; feed(); });
    QObject::connect(&ap, &TAudioPlayer::OnEndBlockPlay, [&] { events << "endblock"; feed(); });
    QObject::connect(&ap, &TAudioPlayer::OnTimer, [&](qint64 s, int, int) {
        if (events.isEmpty() || events.last() != "timer") events << "timer";
        monotonic = monotonic && s >= lastSamples;
        lastSamples = s;
    });
    QObject::connect(&ap, &TAudioPlayer::OnEndPlay, [&] { events << "end"; });
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(ap.Start());
    EXPECT_EQ(ap.PlayState(), 0);
    ASSERT_TRUE(waitFor([&] { return events.contains("end"); }, int(seconds * 1000) + 5000)) << events.join(' ').toStdString();
    const double took = t.elapsed() / 1000.0;
    pump(300);
    ear.Stop();

    EXPECT_EQ(events.first(), "request");
    EXPECT_EQ(events.count("end"), 1);
    EXPECT_EQ(events.last(), "end");
    EXPECT_GE(events.count("endblock"), int(seconds));
    EXPECT_TRUE(events.contains("timer"));
    EXPECT_TRUE(monotonic);
    EXPECT_GT(lastSamples, qint64(seconds * 0.8 * af1.FormatValue1));
    EXPECT_NEAR(took, seconds, 0.6);
    EXPECT_NE(ap.PlayState(), 0);
    EXPECT_GT(rms(reinterpret_cast<const int16_t*>(heard.constData()), size_t(heard.size() / 2)), 300);
}

TEST_F(PulseTest, ReduceNoiseTakesTheHumOutOnlyWithoutQualityRecording) {
    QTemporaryDir app, temp;
    InitFolders(app.path(), temp.path());
    const std::vector<int16_t> hum = tone(50, 44100, 2, 1.2, 12000);
    const QByteArray humBlock(reinterpret_cast<const char*>(hum.data()), qsizetype(hum.size() * 2));

    auto record = [&](bool quality, bool reduce) {
        TVoiceRecorder rec(backend);
        rec.QualityRecording = quality;
        rec.ReduceNoise = reduce;
        rec.Record();
        EXPECT_TRUE(rec.IsRecording);
        EXPECT_EQ(rec.AR->HighPassFilterEnabled, reduce && !quality);
        TAudioPlayer ap(backend);
        ap.SetFormat(44100, 2);
        bool ended = false, fed = false;
        QObject::connect(&ap, &TAudioPlayer::OnRequestOnLoadBlock, [&] {
            if (!std::exchange(fed, true)) ap.QueueBlock(humBlock);
        });
        QObject::connect(&ap, &TAudioPlayer::OnEndPlay, [&] { ended = true; });
        pump(200);
        ap.Start();
        EXPECT_TRUE(waitFor([&] { return ended; }, 5000));
        pump(200);
        rec.Stop();
        const Decoded d = decodeMp3(rec.RecordingFile);
        EXPECT_EQ(d.rate, quality ? 44100 : 22050);
        double loud, quiet;
        windowLevels(d, size_t(d.rate / 5), &loud, &quiet);
        return loud;
    };
    const double plain = record(false, false);
    const double reduced = record(false, true);
    const double quality = record(true, true);
    EXPECT_GT(plain, 4000);
    EXPECT_LT(reduced, plain / 20) << "50 Hz hum kept with Reduce noise";
    EXPECT_GT(quality, plain * 0.7) << "filters ran although Quality recording was ticked";
}

// A server of our own, so that it can be stopped or frozen under a running client.
std::shared_ptr<AudioBackend> startOwnServer(const QTemporaryDir& dir, QProcess& daemon) {
    const QString socket = dir.filePath("native");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_RUNTIME_PATH", dir.path());
    daemon.setProcessEnvironment(env);
    daemon.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--log-target=file:" + dir.filePath("pa.log"),
                                "-L", "module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                                "-L", "module-null-sink sink_name=own_sink norewinds=1"});
    if (!daemon.waitForStarted(5000)) return nullptr;
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + socket.toLocal8Bit());
    std::shared_ptr<AudioBackend> own;
    waitFor([&] { return (own = AudioBackend::connectPulse(500)) != nullptr; }, 10000);
    qputenv("PULSE_SERVER", saved);
    return own;
}

TEST_F(PulseTest, AServerThatStopsAnsweringCostsOneTimeOutAndNoMore) {
    QTemporaryDir dir;
    QProcess daemon;
    std::shared_ptr<AudioBackend> own = startOwnServer(dir, daemon);
    ASSERT_TRUE(own) << "the second server did not start";
    TAudioRecord ar(own);
    ASSERT_EQ(ar.devCount(), 0);

    ::kill(pid_t(daemon.processId()), SIGSTOP);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(ar.devCount(), -1);
    const qint64 first = t.elapsed();
    EXPECT_GE(first, AudioBackend::RequestTimeoutMs - 100);
    EXPECT_LT(first, 2 * AudioBackend::RequestTimeoutMs + 1000);
    // Given up on: everything after fails at once instead of waiting again.
    t.restart();
    EXPECT_EQ(ar.devCount(), -1);
    EXPECT_FALSE(own->setVolume(true, "own_sink.monitor", 1000));
    EXPECT_FALSE(ar.Start());
    TAudioPlayer ap(own);
    EXPECT_FALSE(ap.Start());
    EXPECT_LT(t.elapsed(), 500);

    ::kill(pid_t(daemon.processId()), SIGCONT);
    daemon.terminate();
    EXPECT_TRUE(daemon.waitForFinished(5000));
}

TEST_F(PulseTest, AServerThatGoesAwayEndsTheRecordingWithAnError) {
    QTemporaryDir dir;
    QProcess daemon;
    std::shared_ptr<AudioBackend> own = startOwnServer(dir, daemon);
    ASSERT_TRUE(own) << "the second server did not start";

    TAudioRecord ar(own);
    ar.SetFormat(22050, 1);
    int errors = 0;
    qint64 bytes = 0;
    QObject::connect(&ar, &TAudioRecord::OnError, [&](int) { ++errors; });
    QObject::connect(&ar, &TAudioRecord::OnEndBlockRecord, [&] { bytes += ar.GetBlock().size(); });
    ASSERT_TRUE(ar.Start());
    pump(400);
    daemon.terminate();
    ASSERT_TRUE(daemon.waitForFinished(5000));
    EXPECT_TRUE(waitFor([&] { return errors > 0; }, 3000));
    ar.Stop();
    EXPECT_EQ(errors, 1);
    EXPECT_GT(bytes, 0);

    // Without a server, nothing starts, and nothing hangs or crashes.
    EXPECT_FALSE(ar.Start());
    EXPECT_EQ(ar.devCount(), -1);
    TAudioPlayer ap(own);
    ap.SetFormat(22050, 1);
    EXPECT_FALSE(ap.Start());
    EXPECT_NE(ap.PlayState(), 0);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
