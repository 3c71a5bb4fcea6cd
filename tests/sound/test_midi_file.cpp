// MIDI timing (tempo map, SMPTE, tick and millisecond conversion), hostile files, the audio
// type table and which files the music list takes.

#include "MidiBuild.h"
#include "sound/MidiFile.h"
#include "sound/MusicList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// 480 ticks a quarter; 120 bpm until tick 1920 (2000 ms), 240 bpm until 3840 (3000 ms), then a
// tempo set by the second track: 60 bpm until the end at 4800 (5000 ms).
QByteArray tempoChangeFile() {
    MidiTrackBuilder conductor;
    conductor.tempo(0, 500000).tempo(1920, 250000);
    MidiTrackBuilder music;
    music.tempo(3840, 1000000).note(0, 480, 0, 60).note(2880, 480, 0, 64).note(4320, 240, 0, 67);
    return MidiHeader(1, 2, 480) + conductor.chunk() + music.chunk(4800);
}

}  // namespace

TEST(MidiFile, TempoChangesOfAllTracksMakeOneMap) {
    MidiFile m;
    QString error;
    ASSERT_TRUE(m.parse(tempoChangeFile(), &error)) << error.toStdString();
    EXPECT_EQ(m.format(), 1);
    EXPECT_EQ(m.trackCount(), 2);
    EXPECT_EQ(m.ticksPerQuarter(), 480);
    EXPECT_EQ(m.lastTick(), 4800);
    EXPECT_EQ(m.lengthMs(), 5000);
    ASSERT_EQ(m.tempoMap().size(), 3u);
    EXPECT_EQ(m.tempoMap()[2].micros, 3000000);

    const struct {
        int64_t tick, ms;
    } table[] = {{0, 0}, {480, 500}, {960, 1000}, {1920, 2000}, {2400, 2250}, {2880, 2500},
                 {3840, 3000}, {4080, 3500}, {4320, 4000}, {4800, 5000}};
    for (const auto& row : table) {
        EXPECT_EQ(m.tickToMs(row.tick), row.ms) << "tick " << row.tick;
        EXPECT_EQ(m.msToTick(row.ms), row.tick) << "ms " << row.ms;
    }
    // Between ticks the first tick at or after the time; past either end, the ends.
    EXPECT_EQ(m.msToTick(2001), 1922);
    EXPECT_EQ(m.msToTick(-5), 0);
    EXPECT_EQ(m.msToTick(999999), 4800);
}

TEST(MidiFile, DefaultTempoSameTickOverridesAndSmpte) {
    // No tempo at all: 120 bpm.
    MidiTrackBuilder plain;
    plain.note(0, 96, 0, 60).note(96, 96, 0, 62);
    MidiFile m;
    ASSERT_TRUE(m.parse(MidiHeader(0, 1, 96) + plain.chunk()));
    EXPECT_EQ(m.lengthMs(), 1000);

    // Two tempos at one tick: the later track's wins.
    MidiTrackBuilder a, b;
    a.tempo(0, 500000).note(0, 480, 0, 60);
    b.tempo(0, 1000000);
    ASSERT_TRUE(m.parse(MidiHeader(1, 2, 480) + a.chunk() + b.chunk()));
    EXPECT_EQ(m.lengthMs(), 1000);

    // A RIFF "RMID" wrapper is looked through.
    const QByteArray smf = MidiHeader(0, 1, 96) + plain.chunk();
    QByteArray riff = "RIFF" + QByteArray(4, 0) + "RMIDdata";
    riff += QByteArray::fromRawData("\0\0\0\0", 4);
    riff[16] = char(smf.size());
    ASSERT_TRUE(m.parse(riff + smf));
    EXPECT_EQ(m.headerOffset(), 20);
    EXPECT_EQ(m.lengthMs(), 1000);

    // SMPTE: 25 frames of 40 ticks are 1000 ticks a second; tempo events do not count.
    MidiTrackBuilder s;
    s.tempo(0, 250000).note(0, 1500, 0, 60);
    ASSERT_TRUE(m.parse(MidiHeader(0, 1, 0xE728) + s.chunk()));
    EXPECT_TRUE(m.isSmpte());
    EXPECT_EQ(m.lengthMs(), 1500);
    EXPECT_EQ(m.msToTick(750), 750);
    // 29.97 frames of 100 ticks.
    ASSERT_TRUE(m.parse(MidiHeader(0, 1, 0xE364) + s.chunk(2997)));
    EXPECT_EQ(m.lengthMs(), 1000);
}

TEST(MidiFile, DamagedAndHostileFilesFailOrClamp) {
    const QByteArray good = tempoChangeFile();
    MidiTrackBuilder one;
    one.note(0, 480, 0, 60);
    const QByteArray track = one.chunk();

    struct Case {
        const char* name;
        QByteArray data;
        bool parses;
        int64_t lengthMs;  // when it parses
    };
    QByteArray runningMisuse = MidiHeader(0, 1, 480) + QByteArray("MTrk\0\0\0\x08\x00\x3c\x40\x00\xff\x2f\x00\x00", 16);
    QByteArray hugeChunk = good;
    // The conductor track claims 2 GB: it is read up to its End of Track and the file ends there.
    hugeChunk[18] = char(0x7F);
    // Deltas of the largest size keep adding up; time stops at the largest tick.
    QByteArray absurd = MidiHeader(0, 1, 1);
    QByteArray body;
    for (int i = 0; i < 200; ++i) body += QByteArray("\xff\xff\xff\x7f\x90\x3c\x40", 7);
    absurd += "MTrk" + MidiTrackBuilder::be32(uint32_t(body.size())) + body;
    // A track with no End of Track and a tail cut in the middle of an event.
    QByteArray endless = MidiHeader(0, 1, 480) + QByteArray("MTrk\0\0\0\x0b\x00\x90\x3c\x40\x83\x60\x80\x3c\x00\x81", 18);
    const Case cases[] = {
        {"empty", QByteArray(), false, 0},
        {"not midi", QByteArray("RIFF....WAVEfmt "), false, 0},
        {"header cut", good.left(10), false, 0},
        {"format 2", MidiHeader(2, 1, 480) + track, false, 0},
        {"no tracks declared", MidiHeader(0, 0, 480) + track, false, 0},
        {"zero division", MidiHeader(0, 1, 0) + track, false, 0},
        {"bad smpte rate", MidiHeader(0, 1, 0xE628) + track, false, 0},
        {"running status without status", runningMisuse, false, 0},
        {"system message in a track", MidiHeader(0, 1, 480) + QByteArray("MTrk\0\0\0\x02\x00\xf2", 10), false, 0},
        {"track chunk missing", MidiHeader(0, 1, 480), false, 0},
        {"track cut short", good.left(good.size() - 9), true, 4000},
        {"chunk longer than the file", hugeChunk, true, 2000},
        {"endless track", endless, true, 500},
        {"absurd deltas", absurd, true, -1},
    };
    for (const Case& c : cases) {
        MidiFile m;
        QString error;
        const bool ok = m.parse(c.data, &error);
        EXPECT_EQ(ok, c.parses) << c.name;
        if (!ok) {
            EXPECT_FALSE(error.isEmpty()) << c.name;
            EXPECT_EQ(m.lengthMs(), 0) << c.name;
        } else if (c.lengthMs >= 0) {
            EXPECT_EQ(m.lengthMs(), c.lengthMs) << c.name;
        } else {
            EXPECT_LE(m.lastTick(), MidiFile::MaxTick) << c.name;
            EXPECT_GT(m.lengthMs(), 0) << c.name;
            EXPECT_LE(m.msToTick(m.lengthMs()), MidiFile::MaxTick) << c.name;
        }
    }
}

TEST(MusicList, AudioTypeByExtension) {
    const struct {
        const char* path;
        const char* type;
    } table[] = {{"a.wav", "WAV"}, {"B.Mp3", "MP3"}, {"c.WMA", "WMA"}, {"d.ogg", "OGG"}, {"e.MID", "MID"},
                 {"/x/y/f.mid", "MID"}, {"g.midi", ""},     {"h.mid.txt", ""},  {"noext", ""},
                 {"dir.mid/file", ""}, {"", ""},            {".mid", "MID"}};
    for (const auto& row : table) EXPECT_EQ(GetAudioType(row.path), QString(row.type)) << row.path;
}

TEST(MusicList, ListsMidiFilesOnlyAndPassesOverOddEntries) {
    QTemporaryDir dir;
    for (const char* name : {"a.MID", "b.mid", "c.midi", "d.wav"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(name[0] == 'b' ? 700 : 1048576, 'x'));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mid"));
    ASSERT_TRUE(QFile::link(dir.filePath("a.MID"), dir.filePath("link.mid")));
    // A pipe must be passed over, never opened: reading it would block.
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("pipe.mid")).constData(), 0600), 0);

    QList<MusicEntry> rows = ListMusicFolder(dir.path());
    std::sort(rows.begin(), rows.end(), [](const MusicEntry& x, const MusicEntry& y) { return x.name < y.name; });
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, QString("a.MID"));
    EXPECT_EQ(rows[0].size, 1048576);
    EXPECT_EQ(rows[1].name, QString("b.mid"));
    EXPECT_EQ(rows[1].size, 700);
    EXPECT_TRUE(ListMusicFolder(dir.filePath("missing")).isEmpty());
}
