// The audio layer without a sound server: noise filters on tones, MP3 writing and reading at
// both recording presets, damaged files, and the silent stand-in backend's pace.

#include "AudioTestSupport.h"
#include "sound/AudioFile.h"
#include "sound/AudioPlayer.h"
#include "sound/AudioRecord.h"
#include "sound/Filters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

// The recorder's "Reduce noise" settings.
NoiseFilterChain::Settings reduceNoise() { return {true, 100.0f, true, 8000.0f, true, 50.0f}; }

double filteredGainDb(const NoiseFilterChain::Settings& s, double hz, int rate) {
    std::vector<int16_t> x = tone(hz, rate, 1, 2.0);
    NoiseFilterChain chain;
    chain.configure(s, rate, 1);
    const double before = rms(x.data() + rate, size_t(rate));  // the second half, after settling
    chain.process(x.data(), x.size());
    return 20 * std::log10(rms(x.data() + rate, size_t(rate)) / before);
}

bool writeMp3(const QString& path, int rate, int kbps, int channels, const std::vector<int16_t>& pcm) {
    TAudioFile f;
    f.LameMp3Encoder()->SetQualityEnabled(true);
    f.LameMp3Encoder()->SetQuality(9);
    f.SetMp3Encoding(rate, kbps, channels);
    if (!f.CreateFile(path)) return false;
    // In 200 ms blocks, as the recorder hands them over.
    const size_t block = size_t(rate / 5 * channels);
    for (size_t at = 0; at < pcm.size(); at += block) {
        const size_t n = std::min(block, pcm.size() - at);
        if (!f.WriteBlock(QByteArray(reinterpret_cast<const char*>(pcm.data() + at), qsizetype(n * 2)))) return false;
    }
    f.Close();
    return true;
}

}  // namespace

TEST(NoiseFilters, ReduceNoiseCutsHumRumbleAndHissButKeepsTheVoice) {
    const struct { double hz; double minDb, maxDb; } cases[] = {
        {50, -200, -30},   // mains hum: notch and high-pass together
        {30, -200, -15},   // rumble
        {1000, -1, 0.5},   // voice
        {300, -1, 0.5},
        {10000, -200, -6}, // hiss above 8 kHz
    };
    for (const auto& c : cases) {
        const double g = filteredGainDb(reduceNoise(), c.hz, 22050);
        EXPECT_GT(g, c.minDb) << c.hz << " Hz";
        EXPECT_LT(g, c.maxDb) << c.hz << " Hz";
    }
}

TEST(NoiseFilters, WithoutReduceNoiseSamplesPassUnchanged) {
    std::vector<int16_t> x = tone(50, 22050, 2, 0.5);
    const std::vector<int16_t> original = x;
    NoiseFilterChain chain;
    chain.configure({}, 22050, 2);
    EXPECT_FALSE(chain.active());
    chain.process(x.data(), x.size());
    EXPECT_EQ(x, original);
}

TEST(NoiseFilters, StereoChannelsAreFilteredApartAndFrequenciesOutOfRangeAreIgnored) {
    // Left: 50 Hz hum, right: 1 kHz voice.
    const int rate = 22050;
    std::vector<int16_t> hum = tone(50, rate, 1, 2.0), voice = tone(1000, rate, 1, 2.0), x(hum.size() * 2);
    for (size_t i = 0; i < hum.size(); ++i) x[2 * i] = hum[i], x[2 * i + 1] = voice[i];
    NoiseFilterChain chain;
    chain.configure(reduceNoise(), rate, 2);
    chain.process(x.data(), x.size());
    double l = 0, r = 0;
    for (size_t i = size_t(rate); i < hum.size(); ++i) l += double(x[2 * i]) * x[2 * i], r += double(x[2 * i + 1]) * x[2 * i + 1];
    EXPECT_LT(std::sqrt(l / rate), 300);
    EXPECT_GT(std::sqrt(r / rate), 8000);

    NoiseFilterChain odd;
    odd.configure({false, 0, true, 30000.0f, false, 0}, 22050, 1);  // above half the rate
    EXPECT_FALSE(odd.active());
}

struct PresetCase {
    int rate, kbps, channels;
};

class Mp3Presets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Mp3Presets, WrittenFileHasThePresetsFormatAndDecodesToItsLength) {
    const PresetCase p = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.mp3");
    ASSERT_TRUE(writeMp3(path, p.rate, p.kbps, p.channels, tone(440, p.rate, p.channels, 2.0)));

    const Decoded d = decodeMp3(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, p.rate);
    EXPECT_EQ(d.channels, p.channels);
    EXPECT_EQ(d.bitrate, p.kbps);
    EXPECT_EQ(d.vbr, MPG123_CBR);
    EXPECT_NEAR(d.seconds(), 2.0, 0.1);
    EXPECT_NEAR(QFileInfo(path).size(), p.kbps * 1000 / 8 * 2, p.kbps * 1000 / 8 * 0.15);  // CBR: size follows the bit rate
    double loud, quiet;
    windowLevels(d, size_t(p.rate / 10), &loud, &quiet);
    EXPECT_GT(loud, 5000);

    // Our own reader gives the same format and the whole sound back in blocks.
    TAudioFile in;
    in.OpenFile(path, 0, 1);
    ASSERT_EQ(in.FileValid, 1);
    EXPECT_EQ(in.FormatValue1, p.rate);
    EXPECT_EQ(in.FormatValue2, p.channels);
    qint64 bytes = 0;
    for (QByteArray b; !(b = in.ReadBlock(p.rate * p.channels * 2)).isEmpty();) {
        EXPECT_EQ(b.size() % (2 * p.channels), 0);
        bytes += b.size();
    }
    EXPECT_EQ(bytes, qint64(d.samples.size()) * 2);
    EXPECT_TRUE(in.ReadBlock(1000).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(QualityAndStandard, Mp3Presets,
                         ::testing::Values(PresetCase{44100, 128, 2}, PresetCase{22050, 32, 1}));

TEST(Mp3File, NeverReplacesAnExistingFileNorFollowsALinkInItsPlace) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("09-05-30.mp3");
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep me");
    f.close();
    const QString target = dir.filePath("elsewhere.txt");
    ASSERT_TRUE(QFile::link(target, dir.filePath("link.mp3")));

    int errors = 0;
    TAudioFile out;
    QObject::connect(&out, &TAudioFile::OnError, [&](int) { ++errors; });
    out.SetMp3Encoding(22050, 32, 1);
    EXPECT_FALSE(out.CreateFile(existing));
    EXPECT_FALSE(out.CreateFile(dir.filePath("link.mp3")));
    EXPECT_FALSE(out.WriteBlock(QByteArray(100, 0)));
    QCoreApplication::processEvents();
    EXPECT_EQ(errors, 2);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST(Mp3File, DamagedOrMissingFilesAreRejectedOrReadToTheirEndCleanly) {
    QTemporaryDir dir;
    const QString good = dir.filePath("good.mp3");
    ASSERT_TRUE(writeMp3(good, 22050, 32, 1, tone(440, 22050, 1, 1.0)));
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray mp3 = g.readAll();

    QByteArray noise(20000, 0);
    for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919) ^ (i >> 3));
    QByteArray flipped = mp3;
    for (int i = 400; i < flipped.size(); i += 97) flipped[i] = char(~flipped[i]);
    const struct { const char* name; QByteArray data; bool valid; } cases[] = {
        {"empty", {}, false},
        {"text", QByteArray("this is not a sound file\n").repeated(50), false},
        {"noise", noise, false},
        {"truncated", mp3.left(mp3.size() / 3), true},
        {"flipped", flipped, true},
        {"id3 only", QByteArray("ID3\x04\x00\x00\x00\x00\x10\x00", 10) + QByteArray(2048, 0), false},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + ".mp3");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.data);
        f.close();
        TAudioFile in;
        in.OpenFile(path, 0, 1);
        EXPECT_EQ(in.FileValid, c.valid ? 1 : 0) << c.name;
        qint64 total = 0;
        for (QByteArray b; !(b = in.ReadBlock(44100)).isEmpty();) total += b.size();
        EXPECT_LE(total, 22050 * 2 * 2) << c.name;
    }
    TAudioFile missing;
    missing.OpenFile(dir.filePath("absent.mp3"));
    EXPECT_EQ(missing.FileValid, 0);
    EXPECT_TRUE(missing.ReadBlock(1000).isEmpty());
}

TEST(SilentBackend, ReportsNoDevicesRecordsSilenceAndPlaysAtRealTimePace) {
    auto backend = AudioBackend::createNull();
    TAudioRecord ar(backend);
    EXPECT_EQ(ar.devCount(), -1);
    EXPECT_FALSE(ar.devUsable());
    EXPECT_EQ(ar.srcCount(), 0);
    ar.setDevInput(3);  // an index that does not exist reads as false, and changes nothing
    EXPECT_FALSE(ar.srcUsable());
    EXPECT_FALSE(ar.srcSelect());

    ASSERT_TRUE(ar.SetFormat(22050, 1));
    ar.BufferSize = ar.GetBlockSize(200);
    EXPECT_EQ(ar.BufferSize, 8820);
    qint64 bytes = 0;
    int blocks = 0;
    QObject::connect(&ar, &TAudioRecord::OnEndBlockRecord, [&] {
        const QByteArray b = ar.GetBlock();
        bytes += b.size();
        blocks += !b.isEmpty();
        EXPECT_EQ(b.count('\0'), b.size());
    });
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(ar.Start());
    pump(1000);
    ar.Stop();
    ar.Stop();
    const double seconds = double(bytes) / 2 / 22050;
    EXPECT_NEAR(seconds, t.elapsed() / 1000.0, 0.3);
    EXPECT_GE(blocks, 5);

    TAudioPlayer ap(backend);
    EXPECT_EQ(ap.devCount(), -1);
    ASSERT_TRUE(ap.SetFormat(22050, 1));
    int requests = 0, endPlays = 0;
    QObject::connect(&ap, &TAudioPlayer::OnRequestOnLoadBlock, [&] {
        if (requests++ == 0) ap.QueueBlock(QByteArray(ap.GetBlockSize(500), 0));
    });
    QObject::connect(&ap, &TAudioPlayer::OnEndPlay, [&] { ++endPlays; });
    t.restart();
    ASSERT_TRUE(ap.Start());
    EXPECT_EQ(ap.PlayState(), 0);
    EXPECT_TRUE(waitFor([&] { return endPlays == 1; }, 3000));
    EXPECT_GE(t.elapsed(), 450);  // played at real-time pace, not faster
    EXPECT_LT(t.elapsed(), 2000);
    pump(100);
    EXPECT_EQ(endPlays, 1);
    EXPECT_NE(ap.PlayState(), 0);
}

// Where no server answers, whether its socket is missing or silent, the search gives up within
// its time-out, and the stand-in then opens nothing: no silent recording, no pretended playback.
TEST(NoSoundServer, TheSearchEndsWithinItsTimeOutAndNothingOpens) {
    QTemporaryDir dir;
    const QString silent = dir.filePath("silent");
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(silent);
    ASSERT_LT(size_t(name.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);  // accepts into its backlog, never answers

    const QByteArray saved = qgetenv("PULSE_SERVER");
    for (const QByteArray server : {QByteArray("unix:/nonexistent/velmora-no-server"), "unix:" + name}) {
        qputenv("PULSE_SERVER", server);
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(AudioBackend::connectPulse(800), nullptr) << server.constData();
        EXPECT_LT(t.elapsed(), 3000) << server.constData();
    }
    if (saved.isNull()) qunsetenv("PULSE_SERVER");
    else qputenv("PULSE_SERVER", saved);
    ::close(fd);

    auto none = AudioBackend::createUnavailable();
    EXPECT_FALSE(none->available());
    TAudioRecord ar(none);
    EXPECT_EQ(ar.devCount(), -1);
    int errors = 0;
    QObject::connect(&ar, &TAudioRecord::OnError, [&](int) { ++errors; });
    EXPECT_FALSE(ar.Start());
    EXPECT_FALSE(ar.IsRecording());
    pump(50);
    EXPECT_EQ(errors, 1);
    TAudioPlayer ap(none);
    EXPECT_FALSE(ap.Start());
    EXPECT_NE(ap.PlayState(), 0);
    EXPECT_TRUE(AudioBackend::createNull()->available());
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
