// The voice greeting recorder of step 4 on the silent backend (no sound server needed): file
// naming, the record list's texts through recording and playback, the list's selection guard
// against every way of moving it, the options, and its place in the main window.

#include "AudioTestSupport.h"
#include "SoundRequired.h"
#include "core/Definition.h"
#include "app/Main.h"
#include "card/CardDraft.h"
#include "sound/ui/MusicStep.h"
#include "sound/Format.h"
#include "sound/ui/RecorderPanel.h"

#include <QCheckBox>
#include <functional>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;

class VoiceRecorderTest : public QObject {
    Q_OBJECT
    QTemporaryDir appDir;
    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<QWidget> window;
    TRecorderPanel* panel = nullptr;
    QString announced = QStringLiteral("<never>");  // the last VoiceGreetingFileChanged
    int musicStops = 0;

    TVoiceRecorder* rec() { return panel->Recorder(); }
    QString cell(int row, int column) {
        auto* item = panel->lvRecordList->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    void clickRow(int row) {
        QWidget* vp = panel->lvRecordList->viewport();
        const QPoint at = row >= 0 ? panel->lvRecordList->visualItemRect(panel->lvRecordList->item(row, 1)).center()
                                   : QPoint(40, panel->lvRecordList->rowCount() * 17 + 6);
        QVERIFY(vp->rect().contains(at));
        QTest::mouseClick(vp, Qt::LeftButton, {}, at);
    }
    void recordFor(int ms) {
        QTest::mouseClick(panel->btnGreetingRecord, Qt::LeftButton);
        QVERIFY(rec()->IsRecording);
        QTest::qWait(ms);
        QTest::mouseClick(panel->btnGreetingStop, Qt::LeftButton);
        QVERIFY(!rec()->IsRecording);
    }

private slots:
    void init() {
        tempDir = std::make_unique<QTemporaryDir>();
        InitFolders(appDir.path(), tempDir->path());
        window = std::make_unique<QWidget>();
        window->resize(340, 240);
        auto* plRecord = new QFrame(window.get());
        plRecord->setGeometry(2, 2, 330, 183);
        panel = new TRecorderPanel(plRecord, AudioBackend::createNull());
        announced = QStringLiteral("<never>");
        connect(panel, &TRecorderPanel::VoiceGreetingFileChanged, this, [this](const QString& file) { announced = file; });
        musicStops = 0;
        panel->StopMusic = [this] { ++musicStops; };
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        panel->SetUpAudio();
    }
    void cleanup() {
        window.reset();
        tempDir.reset();
    }

    // The headers are in the list's own font (a desktop may give headers a larger one) and each
    // fits its column, "File Size" in the last one included.
    void everyHeaderFitsItsColumn() {
        QTableWidget* list = panel->lvRecordList;
        QHeaderView* header = list->horizontalHeader();
        QCOMPARE(header->font(), list->font());
        const QFontMetrics fm(header->font());
        int total = 0;
        for (int c = 0; c < list->columnCount(); ++c) {
            QVERIFY2(header->sectionSize(c) >= fm.horizontalAdvance(list->horizontalHeaderItem(c)->text()) + 6,
                     qPrintable(list->horizontalHeaderItem(c)->text()));
            total += header->sectionSize(c);
        }
        // All of them in view: no part of the last one under the scroll bar.
        QVERIFY2(total <= list->viewport()->width(), qPrintable(QString::number(total)));
    }

    void recordingFilesTakeNewSuffixesWhileTheNameIsTaken() {
        const QString folder = TempFolder();
        const QDateTime at(QDate(2026, 3, 1), QTime(9, 5, 30));
        QCOMPARE(TVoiceRecorder::RecordingFileFor(folder, at), folder + "09-05-30.mp3");
        QCOMPARE(TVoiceRecorder::RecordingFileFor(folder, QDateTime(QDate(2026, 3, 1), QTime(23, 0, 7))), folder + "23-00-07.mp3");
        for (const char* taken : {"09-05-30.mp3", "09-05-30 New.mp3"}) {
            QFile f(folder + taken);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        rec()->Clock = [at] { return at; };
        recordFor(300);
        QCOMPARE(rec()->RecordingFile, folder + "09-05-30 New New.mp3");
        QCOMPARE(cell(0, 0), QString("09-05-30 New New"));
        QCOMPARE(QFileInfo(folder + "09-05-30.mp3").size(), 0);  // the older files are left alone
        QVERIFY(QFileInfo(folder + "09-05-30 New New.mp3").size() > 0);
        // A second press within the same second gets its own file and its own row.
        recordFor(200);
        QCOMPARE(panel->lvRecordList->rowCount(), 2);
        QCOMPARE(cell(1, 0), QString("09-05-30 New New New"));
        QCOMPARE(rec()->VoiceGreetingFile, folder + "09-05-30 New New New.mp3");
    }

    void rowTextsThroughARecordingAndStopTwice() {
        QCOMPARE(panel->lvRecordList->rowCount(), 0);
        QTest::mouseClick(panel->btnGreetingStop, Qt::LeftButton);  // nothing under way: nothing happens
        QCOMPARE(panel->lvRecordList->rowCount(), 0);

        QTest::mouseClick(panel->btnGreetingRecord, Qt::LeftButton);
        QCOMPARE(musicStops, 1);
        QCOMPARE(cell(0, 1), QString("Recording ..."));
        QCOMPARE(cell(0, 2), QString());
        QCOMPARE(cell(0, 3), QString());
        QVERIFY(!panel->btnGreetingRecord->isEnabled());
        QVERIFY(!panel->btnGreetingPlay->isEnabled());
        QVERIFY(panel->btnGreetingStop->isEnabled());
        // The new recording is the voice greeting at once, before any sound is written.
        const QString file = rec()->RecordingFile;
        QCOMPARE(rec()->VoiceGreetingFile, file);
        QCOMPARE(announced, file);
        QCOMPARE(panel->lvRecordList->selectionModel()->selectedRows().size(), 1);

        // While recording, the list and Play stay still.
        clickRow(-1);
        QCOMPARE(rec()->VoiceGreetingFile, file);
        QCOMPARE(panel->lvRecordList->selectionModel()->selectedRows().size(), 1);

        QTRY_COMPARE_WITH_TIMEOUT(cell(0, 2), QString("00 : 00 : 01"), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(cell(0, 3).endsWith("Bytes") || cell(0, 3).endsWith("KB"), 2000);
        QVERIFY(!panel->AV->samples().isEmpty());

        QTest::mouseClick(panel->btnGreetingStop, Qt::LeftButton);
        QCOMPARE(cell(0, 1), QString("Done"));
        QCOMPARE(cell(0, 3), FormatFileSize(QFileInfo(file).size()));
        QVERIFY(panel->btnGreetingRecord->isEnabled());
        QVERIFY(panel->btnGreetingPlay->isEnabled());
        QVERIFY(panel->AV->samples().isEmpty());
        const qint64 size = QFileInfo(file).size();
        const testing::Decoded d = testing::decodeMp3(file);
        QCOMPARE(d.rate, 22050L);
        QCOMPARE(d.channels, 1);
        QVERIFY(d.seconds() > 0.9);

        QSignalSpy changes(rec(), &TVoiceRecorder::RowChanged);
        QTest::mouseClick(panel->btnGreetingStop, Qt::LeftButton);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(cell(0, 1), QString("Done"));
        QCOMPARE(QFileInfo(file).size(), size);
    }

    void playbackShowsItsTimeAndAnEmptyClickClearsTheGreetingOnly() {
        recordFor(1600);
        const QString file = rec()->RecordingFile;
        clickRow(0);
        QVERIFY(rec()->IsPlayingGreeting);
        QCOMPARE(rec()->VoiceGreetingFile, file);
        QTRY_VERIFY_WITH_TIMEOUT(cell(0, 1).startsWith("Playing: 00 : 00 : 0"), 2000);
        QVERIFY(!panel->AV->samples().isEmpty());

        // A click on the empty part of the list: no greeting, playback goes on.
        clickRow(-1);
        QCOMPARE(rec()->VoiceGreetingFile, QString());
        QCOMPARE(announced, QString());
        QVERIFY(rec()->IsPlayingGreeting);
        QVERIFY(cell(0, 1).startsWith("Playing"));

        QTRY_COMPARE_WITH_TIMEOUT(cell(0, 1), QString("Done"), 5000);
        QVERIFY(!rec()->IsPlayingGreeting);
        QVERIFY(panel->AV->samples().isEmpty());
        QCOMPARE(panel->lvRecordList->selectionModel()->selectedRows().size(), 0);

        // Play with no row selected does not play.
        QTest::mouseClick(panel->btnGreetingPlay, Qt::LeftButton);
        QVERIFY(!rec()->IsPlayingGreeting);
    }

    void anotherRowOrRecordDuringPlaybackEndsThePlayedRow() {
        recordFor(300);
        recordFor(300);
        const QString first = rec()->Rows()[0].path;
        clickRow(0);
        QCOMPARE(cell(0, 1), QString("Playing..."));
        clickRow(1);
        QCOMPARE(cell(0, 1), QString("Done"));
        QCOMPARE(cell(1, 1), QString("Playing..."));
        QCOMPARE(rec()->PlayingRow, 1);

        musicStops = 0;
        QTest::mouseClick(panel->btnGreetingRecord, Qt::LeftButton);
        QCOMPARE(musicStops, 1);
        QVERIFY(!rec()->IsPlayingGreeting);
        QVERIFY(rec()->IsRecording);
        QCOMPARE(cell(1, 1), QString("Done"));
        QCOMPARE(cell(2, 1), QString("Recording ..."));
        QCOMPARE(rec()->VoiceGreetingFile, rec()->Rows()[2].path);
        QVERIFY(rec()->VoiceGreetingFile != first);
        QTest::mouseClick(panel->btnGreetingStop, Qt::LeftButton);
        QCOMPARE(cell(2, 1), QString("Done"));
    }

    void aDamagedRecordingDoesNotPlayButStaysChosen() {
        recordFor(300);
        const QString file = rec()->RecordingFile;
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(5000, 'x'));
        f.close();
        clickRow(0);
        QVERIFY(!rec()->IsPlayingGreeting);
        QCOMPARE(cell(0, 1), QString("Done"));
        QCOMPARE(rec()->VoiceGreetingFile, file);
        QCOMPARE(announced, file);
    }

    void duringARecordingNothingMovesTheListsSelection() {
        recordFor(200);
        recordFor(200);
        QTest::mouseClick(panel->btnGreetingRecord, Qt::LeftButton);
        QVERIFY(rec()->IsRecording);
        QTableWidget* list = panel->lvRecordList;
        QCOMPARE(list->rowCount(), 3);
        const QString recording = rec()->RecordingFile;
        auto selectedRow = [&] {
            const QModelIndexList rows = list->selectionModel()->selectedRows();
            return rows.size() == 1 ? rows.first().row() : -1;
        };
        QCOMPARE(selectedRow(), 2);
        QWidget* vp = list->viewport();
        const struct {
            const char* what;
            std::function<void()> act;
        } attempts[] = {
            {"Up", [&] { QTest::keyClick(list, Qt::Key_Up); }},
            {"PageUp", [&] { QTest::keyClick(list, Qt::Key_PageUp); }},
            {"PageDown", [&] { QTest::keyClick(list, Qt::Key_PageDown); }},
            {"Home", [&] { QTest::keyClick(list, Qt::Key_Home); }},
            {"Ctrl+Home", [&] { QTest::keyClick(list, Qt::Key_Home, Qt::ControlModifier); }},
            {"type-ahead", [&] { QTest::keyClicks(list, QFileInfo(rec()->Rows()[0].path).completeBaseName().left(2)); }},
            {"Ctrl+Space", [&] { QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier); }},
            {"Ctrl+Up, Ctrl+Space", [&] {
                 QTest::keyClick(list, Qt::Key_Up, Qt::ControlModifier);
                 QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
             }},
            {"click on a row", [&] { clickRow(0); }},
            {"click beside the rows", [&] { clickRow(-1); }},
            {"drag across rows", [&] {
                 QTest::mousePress(vp, Qt::LeftButton, {}, list->visualItemRect(list->item(2, 1)).center());
                 QTest::mouseMove(vp, list->visualItemRect(list->item(0, 1)).center());
                 QTest::mouseRelease(vp, Qt::LeftButton, {}, list->visualItemRect(list->item(0, 1)).center());
             }},
            {"code", [&] { list->selectRow(0); }},
        };
        list->setFocus();
        for (const auto& attempt : attempts) {
            attempt.act();
            QVERIFY2(selectedRow() == 2, attempt.what);
            QVERIFY2(list->currentIndex().row() == 2, attempt.what);
            QVERIFY2(rec()->SelectedRow() == 2, attempt.what);
            QVERIFY2(rec()->VoiceGreetingFile == recording, attempt.what);
        }
        QTest::mouseClick(panel->btnGreetingStop, Qt::LeftButton);

        // Once stopped, the same keys move it, and Play uses the row they chose.
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(selectedRow(), 0);
        QTest::keyClick(list, Qt::Key_PageDown);
        QCOMPARE(selectedRow(), 2);
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(rec()->SelectedRow(), 1);
        QTest::mouseClick(panel->btnGreetingPlay, Qt::LeftButton);
        QCOMPARE(rec()->PlayingRow, 1);
        QCOMPARE(rec()->VoiceGreetingFile, rec()->Rows()[1].path);
    }

    void qualityRecordingPicksThePresetAndTurnsTheFiltersOff() {
        // Loading the stored setting runs the same click handler.
        panel->cboxQualityRecording->setChecked(true);
        QVERIFY(!panel->cboxReduceNoise->isEnabled());
        panel->cboxReduceNoise->setChecked(true);
        recordFor(400);
        QCOMPARE(rec()->AF2->FormatValue1, 44100);
        QCOMPARE(rec()->AF2->FormatValue2, 2);
        QCOMPARE(rec()->BlockSize, 44100 / 5 * 4);
        QVERIFY(!rec()->AR->HighPassFilterEnabled && !rec()->AR->LowPassFilterEnabled && !rec()->AR->NotchFilterEnabled);
        testing::Decoded d = testing::decodeMp3(rec()->RecordingFile);
        QCOMPARE(d.rate, 44100L);
        QCOMPARE(d.channels, 2);
        QCOMPARE(d.bitrate, 128);

        QTest::mouseClick(panel->cboxQualityRecording, Qt::LeftButton);
        QVERIFY(panel->cboxReduceNoise->isEnabled());
        recordFor(400);
        QCOMPARE(rec()->AF2->FormatValue1, 22050);
        QVERIFY(rec()->AR->HighPassFilterEnabled && rec()->AR->LowPassFilterEnabled && rec()->AR->NotchFilterEnabled);
        QCOMPARE(rec()->AR->HighPassFilterFrequency, 100.0f);
        QCOMPARE(rec()->AR->LowPassFilterFrequency, 8000.0f);
        QCOMPARE(rec()->AR->NotchFilterFrequency, 50.0f);
        d = testing::decodeMp3(rec()->RecordingFile);
        QCOMPARE(d.bitrate, 32);
        QCOMPARE(d.channels, 1);
    }

    void aComponentErrorStopsTheRecorderButTheRowWaitsForStop() {
        QTest::mouseClick(panel->btnGreetingRecord, Qt::LeftButton);
        QTest::qWait(400);
        emit rec()->AR->OnError(7);
        QVERIFY(!rec()->AR->IsRecording());
        QVERIFY(!rec()->AF2->IsWriting());
        QVERIFY(rec()->IsRecording);
        QCOMPARE(cell(0, 1), QString("Recording ..."));
        QVERIFY(!panel->btnGreetingRecord->isEnabled());
        const qint64 size = QFileInfo(rec()->RecordingFile).size();
        QVERIFY(size > 0);
        QTRY_COMPARE_WITH_TIMEOUT(cell(0, 3), FormatFileSize(size), 2500);  // the size poll goes on
        emit rec()->AF2->OnError(3);  // a second stop and close are harmless
        QTest::mouseClick(panel->btnGreetingStop, Qt::LeftButton);
        QCOMPARE(cell(0, 1), QString("Done"));
        QCOMPARE(cell(0, 3), FormatFileSize(size));
        QVERIFY(panel->btnGreetingRecord->isEnabled());
        QCOMPARE(testing::decodeMp3(rec()->RecordingFile).rate, 22050L);
    }

    void noDevicesLeaveTheSourceBoxEmpty() {
        QCOMPARE(panel->comboxSource->count(), 0);
        QCOMPARE(rec()->AR->devInput(), 0);
        QVERIFY(!rec()->IsRecording && !rec()->IsPlayingGreeting);
    }

    void mainWindowHoldsTheRecorderAndStopsItWhenClosing() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
            SOUND_QSKIP_OR_FAIL("PULSE_SERVER is unset: the main window records through scripts/with-services");
        TfrmMain w;
        QVERIFY(w.Recorder);
        QCOMPARE(w.Recorder->parentWidget(), w.plRecord);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The devices arrive when the sound server has answered; the first show set them up.
        QTRY_VERIFY_WITH_TIMEOUT(w.Recorder->Recorder()->SoundAvailable(), 5000);
        QTRY_VERIFY(w.Recorder->Recorder()->AP->TimerEnabled);
        w.MusicStep->MusicLoaded = true;  // as if a tune were playing on step 2
        w.pcSteps->setCurrentIndex(3);
        QTest::mouseClick(w.Recorder->btnGreetingRecord, Qt::LeftButton);
        QVERIFY(!w.MusicStep->MusicLoaded);  // Record went through the music step's Stop
        QVERIFY(w.Recorder->Recorder()->IsRecording);
        QCOMPARE(w.Card->VoiceGreetingFile(), w.Recorder->Recorder()->RecordingFile);
        QTest::qWait(300);
        w.StopVoice();
        QVERIFY(!w.Recorder->Recorder()->IsRecording);
        QCOMPARE(w.Recorder->Recorder()->Rows()[0].status, QString("Done"));
    }
};

QTEST_MAIN(VoiceRecorderTest)
#include "test_voice_recorder.moc"
