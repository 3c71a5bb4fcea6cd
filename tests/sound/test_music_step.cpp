// Step 2: the MIDI list (filled from a worker without holding up the window), the list's
// selection guard, choosing and playing, pause, stop, the progress display and seeking by a
// click on the bar, a file that cannot play, and the main window's close stopping the music.

#include "MidiBuild.h"
#include "core/Definition.h"
#include "app/Main.h"
#include "card/CardDraft.h"
#include "sound/Format.h"
#include "sound/ui/MusicStep.h"
#include "ui/FolderTree.h"

#include <QDir>
#include <functional>
#include <QFile>
#include <QFrame>
#include <QToolButton>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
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
    // At 480 ticks a quarter and 500000 µs a quarter (120 bpm), 960 ticks are one second, so each
    // of the 90 notes starts on a whole second and lasts 600 ticks, or 625 ms.
    MidiTrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0);
    // The pitch cycles through the twelve notes 60 to 71; s % 12 keeps it from climbing past one
    // octave.
    for (int s = 0; s < 90; ++s) t.note(uint32_t(s * 960), 600, 0, 60 + s % 12);
    // The track ends at 90 * 960 = 86400 ticks, which is 90000 ms; the tests expect exactly that
    // as the progress bar's maximum.
    return MidiHeader(0, 1, 480) + t.chunk(90 * 960);
}

// QVERIFY returns from this void helper on failure, so a file that cannot be opened fails the
// running test slot and is not written.
void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The step's two panels on a page of their own, as the main window lays them out; the host
// keeps the music file the step announces, as the main window does.
struct Host {
    // 723 by 187 gives room for a 200-wide tree frame and a 515-wide play frame side by side, with
    // 2-pixel margins and a 4-pixel gap.
    QWidget page;
    QString musicFile;
    std::unique_ptr<TMusicStep> step;
    explicit Host(const QString& folder) {
        page.resize(723, 187);
        auto* tree = new QFrame(&page);
        tree->setGeometry(2, 2, 200, 183);
        auto* play = new QFrame(&page);
        play->setGeometry(206, 2, 515, 183);
        step = std::make_unique<TMusicStep>(tree, play, folder, MediaPlayer::Output::Clock);
        // The lambda keeps `this`, so a Host must stay at the address where it was built; moving
        // it would leave the connection writing into a dead object.
        QObject::connect(step.get(), &TMusicStep::MusicFileChanged, [this](const QString& file) { musicFile = file; });
        page.show();
        // The result is dropped here; a test that needs the listing finished calls filled() again
        // and checks it.
        filled();
    }
    // Waits up to ten seconds, running the event loop, until the step reports its worker's listing
    // done; it returns false on timeout.
    bool filled() { return QTest::qWaitFor([this] { return step->MusicListDone(); }, 10000); }
    int row(const QString& name) const {
        // A linear search of column 0 by exact name; it returns -1 when no row matches.
        for (int r = 0; r < step->lvPlayList->rowCount(); ++r)
            if (step->lvPlayList->item(r, 0)->text() == name) return r;
        return -1;
    }
    QPoint rowCenter(const QString& name) const {
        const int r = row(name);
        // A missing row gives a null point, which QTest treats as the widget's centre, so callers
        // check row() first.
        return r < 0 ? QPoint() : step->lvPlayList->visualItemRect(step->lvPlayList->item(r, 0)).center();
    }
    void clickRow(const QString& name) {
        QVERIFY2(row(name) >= 0, qPrintable(name));
        QTest::mouseClick(step->lvPlayList->viewport(), Qt::LeftButton, {}, rowCenter(name));
    }
    QString selected() const {
        const QModelIndexList rows = step->lvPlayList->selectionModel()->selectedRows();
        return rows.isEmpty() ? QString() : step->lvPlayList->item(rows.first().row(), 0)->text();
    }
    void clickBar(double share) {
        QProgressBar* bar = step->pbMusicProgress;
        // The x position is the share of the bar's width in whole pixels, for example 0.5 of a
        // 400-pixel bar is 200; y is the bar's middle.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(int(bar->width() * share), bar->height() / 2));
    }
    QString time() const { return step->plMusicTime->text(); }
};

// The display while nothing plays: elapsed and total time, each as hours, minutes and seconds,
// with spaces around the slash.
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
        // The folder is kept absolute and with a trailing slash, so file paths are built by
        // appending the name.
        QCOMPARE(s.MusicListFolder, QDir(music).absolutePath() + "/");
        // Only a.MID, b.mid and broken.mid count; c.midi and d.wav are left out by their
        // extensions, and broken.mid is listed although its content is not MIDI.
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
        QCOMPARE(s.SelectedFolder(), QDir(music).absolutePath());

        // A click in the tree lists its folder again, also when it has not changed.
        write(music + "/e.mid", QByteArray());
        s.stvMusicClick();
        QVERIFY(h.filled());
        QCOMPARE(s.lvPlayList->rowCount(), 4);
        QFile::remove(music + "/e.mid");
    }

    void aLargeFolderIsListedWithoutHoldingUpTheWindow() {
        QTemporaryDir big;
        const int files = 3000;
        // Four-digit names keep every name distinct, and sizes of 0 to 6 bytes keep writing 3000
        // files quick.
        for (int i = 0; i < files; ++i) write(big.filePath(QString("tune%1.mid").arg(i, 4, 10, QChar('0'))), QByteArray(i % 7, 'm'));
        write(big.filePath("other.wav"), "w");
        Host h(music);
        TMusicStep& s = *h.step;

        // Nothing is listed inside the call: the rows come from the event loop, between other
        // events, so a timer keeps ticking and a click can arrive meanwhile.
        s.SelectFolder(big.path());
        s.FillMusicList();
        // Right after the call nothing is listed yet; the rows can only arrive once the event loop
        // runs.
        QCOMPARE(s.lvPlayList->rowCount(), 0);
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(1);
        QVERIFY(QTest::qWaitFor([&] { return s.lvPlayList->rowCount() > 0; }, 10000));
        QVERIFY(h.filled());
        // More than one tick of a 1 ms timer during the wait shows that the event loop ran while
        // the listing was filled.
        QVERIFY2(ticks > 1, qPrintable(QString::number(ticks)));
        QCOMPARE(s.lvPlayList->rowCount(), files);
        QCOMPARE(h.row("other.wav"), -1);
        // tune0006.mid was written with 6 % 7 = 6 bytes.
        QCOMPARE(s.lvPlayList->item(h.row("tune0006.mid"), 1)->text(), QString("6 Bytes"));

        // A new listing started before the last has ended shows only its own folder.
        s.FillMusicList();
        // Five milliseconds let the first listing get under way before the folder is changed.
        QTest::qWait(5);
        s.SelectFolder(music);
        s.stvMusicClick();
        QVERIFY(h.filled());
        // Any late rows from the abandoned listing would have arrived within this wait and raised
        // the count above three.
        QTest::qWait(100);
        QCOMPARE(s.lvPlayList->rowCount(), 3);

        // Nor does a step destroyed in the middle of a listing meet its rows later.
        s.SelectFolder(big.path());
        s.FillMusicList();
        QVERIFY(QTest::qWaitFor([&] { return s.lvPlayList->rowCount() > 0; }, 10000));
        // The step is destroyed while its worker may still be sending rows; the wait below gives
        // those rows time to arrive, and the test must end without a crash.
        h.step.reset();
        QTest::qWait(200);
    }

    void aPressAndDragChangesTheSelectionOnlyFromASelectedRow() {
        Host h(music);
        TMusicStep& s = *h.step;
        QWidget* vp = s.lvPlayList->viewport();
        // Three pixels above the bottom of the viewport, below the three rows, so a press there
        // hits no row.
        const QPoint beside(5, vp->height() - 3);
        // The End key moves the current row to the last one, whose name depends on the list's
        // order.
        const QString last = s.lvPlayList->item(s.lvPlayList->rowCount() - 1, 0)->text();
        struct Step {
            const char* what;
            std::function<void()> act;
            QString selected;  // the selected row after it (empty for none)
        };
        const Step steps[] = {
            {"press on a row with none selected", [&] { QTest::mousePress(vp, Qt::LeftButton, {}, h.rowCenter("a.MID")); }, "a.MID"},
            {"drag onto another row", [&] { QTest::mouseMove(vp, h.rowCenter("b.mid")); }, "b.mid"},
            {"release", [&] { QTest::mouseRelease(vp, Qt::LeftButton, {}, h.rowCenter("b.mid")); }, "b.mid"},
            {"press beside the rows", [&] { QTest::mousePress(vp, Qt::LeftButton, {}, beside); }, ""},
            {"drag onto a row with none selected", [&] { QTest::mouseMove(vp, h.rowCenter("a.MID")); }, ""},
            {"release there", [&] { QTest::mouseRelease(vp, Qt::LeftButton, {}, h.rowCenter("a.MID")); }, ""},
            {"keys while no button is held", [&] { s.lvPlayList->setFocus(); QTest::keyClick(s.lvPlayList, Qt::Key_End); }, last},
        };
        // Each step acts and is then checked against the selection it should leave; the message
        // names the step and what is selected instead.
        for (const Step& step : steps) {
            step.act();
            QVERIFY2(h.selected() == step.selected, qPrintable(QString("%1: %2").arg(step.what, h.selected())));
        }
        // The release after the refused drag was a click with no row selected: no music.
        QVERIFY(h.musicFile.isEmpty());
        // The mouse-down flag must be cleared by the final release, or later key moves would be
        // judged as drags.
        QVERIFY(!s.PlayListMouseDown);
    }

    void choosingPlaysAndStopKeepsTheChoice() {
        Host h(music);
        TMusicStep& s = *h.step;
        QSignalSpy announced(&s, &TMusicStep::MusicFileChanged);
        // With no file loaded the bar ignores clicks and the player stays not ready.
        h.clickBar(0.5);  // before any file: nothing happens
        QCOMPARE(s.pbMusicProgress->value(), 0);
        QCOMPARE(s.MP->Mode(), MciMode::NotReady);

        h.clickRow("a.MID");
        QCOMPARE(h.musicFile, QDir(music).absolutePath() + "/a.MID");
        QCOMPARE(announced.count(), 1);
        QCOMPARE(s.MusicFile, h.musicFile);
        QVERIFY(s.MusicLoaded);
        QVERIFY(s.tmMusic->isActive());
        QCOMPARE(s.MP->Mode(), MciMode::Playing);
        // The progress bar counts milliseconds: a.MID lasts 90000 ms.
        QCOMPARE(s.pbMusicProgress->maximum(), 90000);
        QTRY_VERIFY(s.pbMusicProgress->value() > 100);
        // The total shows 90 s as 00 : 01 : 30 after a slash with no space before it, unlike the
        // stopped display.
        QCOMPARE(h.time().right(13), QString("/00 : 01 : 30"));

        s.btnMusicStop->click();
        QCOMPARE(h.time(), Stopped);
        QCOMPARE(s.pbMusicProgress->value(), 0);
        QVERIFY(!s.MusicLoaded);
        QVERIFY(!s.tmMusic->isActive());
        QCOMPARE(s.MP->Mode(), MciMode::NotReady);
        // Stop unloads the player but keeps the file chosen for the card.
        QCOMPARE(h.musicFile, QDir(music).absolutePath() + "/a.MID");
        h.clickBar(0.5);  // after Stop: nothing happens
        QCOMPARE(s.MP->Mode(), MciMode::NotReady);
        QCOMPARE(s.pbMusicProgress->value(), 0);

        // A press beside the rows leaves none selected: the choice is taken back.
        h.clickRow("b.mid");
        const QRect below(0, s.lvPlayList->viewport()->height() - 3, 1, 1);
        QTest::mouseClick(s.lvPlayList->viewport(), Qt::LeftButton, {}, below.center());
        QVERIFY(h.musicFile.isEmpty());
        // The last signal carries an empty path, which the host stores as no music.
        QCOMPARE(announced.last().at(0).toString(), QString());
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
        // The position is read 200 ms after the pause and must not move in the next 300 ms.
        const int64_t paused = s.MP->Position();
        QTest::qWait(300);
        QCOMPARE(s.MP->Position(), paused);
        QVERIFY(s.tmMusic->isActive());  // the timer keeps running
        s.btnMusicPause->click();
        QCOMPARE(s.MP->Mode(), MciMode::Playing);
        QTest::qWait(300);
        const int64_t now = s.MP->Position();
        // After 300 ms of playing the position should be about 300 ms later; the window of 100 to
        // 600 allows for timer jitter.
        QVERIFY2(now > paused + 100 && now < paused + 600, qPrintable(QString("%1 -> %2").arg(paused).arg(now)));
    }

    void clickingTheBarSeeksAndPlaysOn() {
        Host h(music);
        TMusicStep& s = *h.step;
        h.clickRow("a.MID");
        h.clickBar(0.5);
        // One pixel of the bar stands for 90000 / width ms, so the value may miss 45000 by that
        // much plus one for rounding.
        QVERIFY(qAbs(s.pbMusicProgress->value() - 45000) <= 90000 / s.pbMusicProgress->width() + 1);
        QCOMPARE(s.MP->Mode(), MciMode::Playing);
        // The extra 50 ms allows for play that has gone on since the click.
        QVERIFY(qAbs(s.MP->Position() - 45000) <= 90000 / s.pbMusicProgress->width() + 50);
        QTest::qWait(250);
        QVERIFY(s.MP->Position() > 45000);

        // From a pause too: it plays on from the clicked point.
        s.btnMusicPause->click();
        h.clickBar(0.75);
        QCOMPARE(s.MP->Mode(), MciMode::Playing);
        QVERIFY(qAbs(s.MP->Position() - 67500) <= 90000 / s.pbMusicProgress->width() + 50);
        // 67500 ms is 1 minute and 7.5 seconds, shown as 00 : 01 : 07 once the timer has refreshed
        // the label.
        QTRY_COMPARE(h.time().left(12), QString("00 : 01 : 07"));
        s.btnMusicStopClick();
    }

    void aFileThatDoesNotOpenSaysSoAndKeepsTheDisplayQuiet() {
        Host h(music);
        TMusicStep& s = *h.step;
        h.clickRow("broken.mid");
        QCOMPARE(h.musicFile, QDir(music).absolutePath() + "/broken.mid");
        QVERIFY(s.MessageBox() && s.MessageBox()->isVisible());
        QVERIFY2(s.MessageBox()->text().contains("\"broken.mid\" cannot be played"), qPrintable(s.MessageBox()->text()));
        s.MessageBox()->close();
        // A file that fails to open still counts as loaded, and the timer keeps running.
        QVERIFY(s.MusicLoaded);
        QVERIFY(s.tmMusic->isActive());
        QTest::qWait(250);
        // Both times stay zero, written without spaces around the slash.
        QCOMPARE(h.time(), QString("00 : 00 : 00/00 : 00 : 00"));
        h.clickBar(0.5);
        QCOMPARE(s.pbMusicProgress->value(), 0);
        QCOMPARE(s.MP->Mode(), MciMode::NotReady);
    }

    void withoutAMusicFolderTheListIsEmpty() {
        Host h(appDir.filePath("NoMusicHere"));
        // With no such folder the step keeps no list folder and shows no rows.
        QVERIFY(h.step->MusicListFolder.isEmpty());
        QCOMPARE(h.step->lvPlayList->rowCount(), 0);
    }

    void closingTheMainWindowStopsTheMusic() {
        TfrmMain w;
        QVERIFY(w.MusicStep);
        TMusicStep& s = *w.MusicStep;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Tab index 1 is the music step.
        w.pcSteps->setCurrentIndex(1);
        QCOMPARE(s.lvPlayList->rowCount(), 3);
        QVERIFY(QTest::qWaitFor([&] { return s.MusicListDone(); }, 10000));
        QTableWidgetItem* a = s.lvPlayList->findItems("a.MID", Qt::MatchExactly).value(0);
        QVERIFY(a);
        QTest::mouseClick(s.lvPlayList->viewport(), Qt::LeftButton, {}, s.lvPlayList->visualItemRect(a).center());
        QCOMPARE(w.Card->MusicFile(), QDir(music).absolutePath() + "/a.MID");
        QVERIFY(s.stvMusic->width() >= 200);
        QTest::qWait(1500);
        // When VELMORA_SCREENSHOT names a path, the window is saved there as a picture.
        const QString shot = qEnvironmentVariable("VELMORA_SCREENSHOT");
        if (!shot.isEmpty()) w.grab().save(shot);

        // The first close is refused, yet it already stops the music timer and playback.
        QVERIFY(!w.close());  // refused until the picture components report
        QVERIFY(!s.tmMusic->isActive());
        QVERIFY(s.MP->Mode() != MciMode::Playing);
        // The window hides once the close can go ahead.
        QTRY_VERIFY(!w.isVisible());
    }
};

// QTEST_MAIN makes a QApplication, which these widget tests need, and runs each private slot of
// MusicStepTest in order.
QTEST_MAIN(MusicStepTest)
#include "test_music_step.moc"
