// Step 2: the MIDI list, choosing and playing, pause, stop, the progress display and seeking
// by a click on the bar, and the main window's close stopping the music.

#include "MidiBuild.h"
#include "core/Definition.h"
#include "app/Main.h"
#include "sound/Format.h"
#include "sound/MusicStep.h"

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QFrame>
#include <QToolButton>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using namespace velmora;
using namespace velmora::test;

namespace {

// Ninety seconds of one repeated note.
QByteArray ninetySeconds() {
    MidiTrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0);
    for (int s = 0; s < 90; ++s) t.note(uint32_t(s * 960), 600, 0, 60 + s % 12);
    return MidiHeader(0, 1, 480) + t.chunk(90 * 960);
}

void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The step's two panels on a page of their own, as the main window lays them out.
struct Host {
    QWidget page;
    QString musicFile;
    std::unique_ptr<TMusicStep> step;
    explicit Host(const QString& folder) {
        page.resize(723, 187);
        auto* tree = new QFrame(&page);
        tree->setGeometry(2, 2, 200, 183);
        auto* play = new QFrame(&page);
        play->setGeometry(206, 2, 515, 183);
        step = std::make_unique<TMusicStep>(tree, play, &musicFile, folder, MediaPlayer::Output::Clock);
        page.show();
    }
    int row(const QString& name) const {
        for (int r = 0; r < step->lvPlayList->rowCount(); ++r)
            if (step->lvPlayList->item(r, 0)->text() == name) return r;
        return -1;
    }
    void clickRow(const QString& name) {
        const int r = row(name);
        QVERIFY2(r >= 0, qPrintable(name));
        const QRect rect = step->lvPlayList->visualItemRect(step->lvPlayList->item(r, 0));
        QTest::mouseClick(step->lvPlayList->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void clickBar(double share) {
        QProgressBar* bar = step->pbMusicProgress;
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(int(bar->width() * share), bar->height() / 2));
    }
    QString time() const { return step->plMusicTime->text(); }
};

const QString Stopped = QStringLiteral("00 : 00 : 00 / 00 : 00 : 00");

}  // namespace

class MusicStepTest : public QObject {
    Q_OBJECT
    QTemporaryDir appDir;
    QTemporaryDir tempDir;
    QString music;

private slots:
    void initTestCase() {
        music = appDir.filePath("Music");
        QVERIFY(QDir().mkpath(music));
        write(music + "/a.MID", ninetySeconds());
        MidiTrackBuilder shortTune;
        shortTune.note(0, 480, 0, 64);
        write(music + "/b.mid", MidiHeader(0, 1, 480) + shortTune.chunk());
        write(music + "/c.midi", ninetySeconds());
        write(music + "/d.wav", QByteArray(700, 'w'));
        write(music + "/broken.mid", QByteArray("not a MIDI file"));
        InitFolders(appDir.path(), tempDir.path());
    }

    void listsMidiFilesAndStartsStopped() {
        Host h(music);
        TMusicStep& s = *h.step;
        QCOMPARE(s.MusicListFolder, QDir(music).absolutePath() + "/");
        QCOMPARE(s.lvPlayList->rowCount(), 3);
        for (const char* name : {"a.MID", "b.mid", "broken.mid"}) {
            const int r = h.row(name);
            QVERIFY2(r >= 0, name);
            QCOMPARE(s.lvPlayList->item(r, 1)->text(), FormatFileSize(QFileInfo(music + "/" + name).size()));
            QCOMPARE(s.lvPlayList->item(r, 1)->textAlignment(), int(Qt::AlignCenter));
        }
        QCOMPARE(s.lvPlayList->horizontalHeaderItem(0)->text(), QString("Filename"));
        QCOMPARE(s.lvPlayList->horizontalHeaderItem(1)->text(), QString("File size"));
        QCOMPARE(s.lvPlayList->columnWidth(0), 260);
        QCOMPARE(s.lvPlayList->toolTip(), QString("Select a file as card music"));
        QCOMPARE(h.time(), Stopped);
        QVERIFY(!s.tmMusic->isActive());
        QVERIFY(!s.MusicLoaded);
        QCOMPARE(s.pbMusicProgress->maximum(), 100);
        QCOMPARE(s.stvMusic->currentIndex().data(QFileSystemModel::FilePathRole).toString(), QDir(music).absolutePath());

        // A click in the tree lists its folder again, also when it has not changed.
        write(music + "/e.mid", QByteArray());
        s.stvMusicClick();
        QCOMPARE(s.lvPlayList->rowCount(), 4);
        QFile::remove(music + "/e.mid");
    }

    void choosingPlaysAndStopKeepsTheChoice() {
        Host h(music);
        TMusicStep& s = *h.step;
        QSignalSpy include(&s, &TMusicStep::IncludeMusicEnabledChanged);
        h.clickBar(0.5);  // before any file: nothing happens
        QCOMPARE(s.pbMusicProgress->value(), 0);
        QCOMPARE(s.MP->Mode(), MciMode::NotReady);

        h.clickRow("a.MID");
        QCOMPARE(h.musicFile, QDir(music).absolutePath() + "/a.MID");
        QCOMPARE(include.count(), 1);
        QCOMPARE(include.last().at(0).toBool(), true);
        QVERIFY(s.MusicLoaded);
        QVERIFY(s.tmMusic->isActive());
        QCOMPARE(s.MP->Mode(), MciMode::Playing);
        QCOMPARE(s.pbMusicProgress->maximum(), 90000);
        QTRY_VERIFY(s.pbMusicProgress->value() > 100);
        QCOMPARE(h.time().right(13), QString("/00 : 01 : 30"));

        s.btnMusicStop->click();
        QCOMPARE(h.time(), Stopped);
        QCOMPARE(s.pbMusicProgress->value(), 0);
        QVERIFY(!s.MusicLoaded);
        QVERIFY(!s.tmMusic->isActive());
        QCOMPARE(s.MP->Mode(), MciMode::NotReady);
        QCOMPARE(h.musicFile, QDir(music).absolutePath() + "/a.MID");
        h.clickBar(0.5);  // after Stop: nothing happens
        QCOMPARE(s.MP->Mode(), MciMode::NotReady);
        QCOMPARE(s.pbMusicProgress->value(), 0);

        // A press beside the rows leaves none selected: the choice is taken back.
        h.clickRow("b.mid");
        const QRect below(0, s.lvPlayList->viewport()->height() - 3, 1, 1);
        QTest::mouseClick(s.lvPlayList->viewport(), Qt::LeftButton, {}, below.center());
        QVERIFY(h.musicFile.isEmpty());
        QCOMPARE(include.last().at(0).toBool(), false);
        QCOMPARE(h.time(), Stopped);
        QVERIFY(!s.MusicLoaded);
    }

    void pauseTwiceResumesFromTheSamePoint() {
        Host h(music);
        TMusicStep& s = *h.step;
        h.clickRow("a.MID");
        QTest::qWait(300);
        s.btnMusicPause->click();
        QCOMPARE(s.MP->Mode(), MciMode::Paused);
        QTest::qWait(200);
        const int64_t paused = s.MP->Position();
        QTest::qWait(300);
        QCOMPARE(s.MP->Position(), paused);
        QVERIFY(s.tmMusic->isActive());  // the timer keeps running
        s.btnMusicPause->click();
        QCOMPARE(s.MP->Mode(), MciMode::Playing);
        QTest::qWait(300);
        const int64_t now = s.MP->Position();
        QVERIFY2(now > paused + 100 && now < paused + 600, qPrintable(QString("%1 -> %2").arg(paused).arg(now)));
    }

    void clickingTheBarSeeksAndPlaysOn() {
        Host h(music);
        TMusicStep& s = *h.step;
        h.clickRow("a.MID");
        h.clickBar(0.5);
        QVERIFY(qAbs(s.pbMusicProgress->value() - 45000) <= 90000 / s.pbMusicProgress->width() + 1);
        QCOMPARE(s.MP->Mode(), MciMode::Playing);
        QVERIFY(qAbs(s.MP->Position() - 45000) <= 90000 / s.pbMusicProgress->width() + 50);
        QTest::qWait(250);
        QVERIFY(s.MP->Position() > 45000);

        // From a pause too: it plays on from the clicked point.
        s.btnMusicPause->click();
        h.clickBar(0.75);
        QCOMPARE(s.MP->Mode(), MciMode::Playing);
        QVERIFY(qAbs(s.MP->Position() - 67500) <= 90000 / s.pbMusicProgress->width() + 50);
        QTRY_COMPARE(h.time().left(12), QString("00 : 01 : 07"));
        s.btnMusicStopClick();
    }

    void aFileThatDoesNotOpenKeepsTheDisplayQuiet() {
        Host h(music);
        TMusicStep& s = *h.step;
        h.clickRow("broken.mid");
        QCOMPARE(h.musicFile, QDir(music).absolutePath() + "/broken.mid");
        QVERIFY(s.MusicLoaded);
        QVERIFY(s.tmMusic->isActive());
        QTest::qWait(250);
        QCOMPARE(h.time(), QString("00 : 00 : 00/00 : 00 : 00"));
        h.clickBar(0.5);
        QCOMPARE(s.pbMusicProgress->value(), 0);
        QCOMPARE(s.MP->Mode(), MciMode::NotReady);
    }

    void withoutAMusicFolderTheListIsEmpty() {
        Host h(appDir.filePath("NoMusicHere"));
        QVERIFY(h.step->MusicListFolder.isEmpty());
        QCOMPARE(h.step->lvPlayList->rowCount(), 0);
    }

    void closingTheMainWindowStopsTheMusic() {
        TfrmMain w;
        QVERIFY(w.MusicStep);
        TMusicStep& s = *w.MusicStep;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.pcSteps->setCurrentIndex(1);
        QCOMPARE(s.lvPlayList->rowCount(), 3);
        QTableWidgetItem* a = s.lvPlayList->findItems("a.MID", Qt::MatchExactly).value(0);
        QVERIFY(a);
        QTest::mouseClick(s.lvPlayList->viewport(), Qt::LeftButton, {}, s.lvPlayList->visualItemRect(a).center());
        QCOMPARE(w.MusicFile, QDir(music).absolutePath() + "/a.MID");
        QVERIFY(s.stvMusic->width() >= 200);
        QTest::qWait(1500);
        const QString shot = qEnvironmentVariable("VELMORA_SCREENSHOT");
        if (!shot.isEmpty()) w.grab().save(shot);

        QVERIFY(!w.close());  // refused until the picture components report
        QVERIFY(!s.tmMusic->isActive());
        QVERIFY(s.MP->Mode() != MciMode::Playing);
        QTRY_VERIFY(!w.isVisible());
    }
};

QTEST_MAIN(MusicStepTest)
#include "test_music_step.moc"
