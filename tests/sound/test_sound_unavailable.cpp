// The whole program where no sound server answers: PULSE_SERVER names a socket that does not
// exist, or (with VELMORA_SILENT_SERVER set) one that accepts and never answers. The main window
// shows and keeps running while the server is looked for; Record then fails with the recorder's
// error, says once why, and leaves no silent recording behind; music is still chosen for the
// card, its clock stays at the start, and nothing is said again.

#include "MidiBuild.h"
#include "app/Main.h"
#include "card/CardDraft.h"
#include "core/Definition.h"
#include "sound/ui/MusicStep.h"
#include "sound/ui/RecorderPanel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;

namespace {

QTemporaryDir& socketDir() {
    static QTemporaryDir dir;
    return dir;
}

bool silentServer() { return !qEnvironmentVariableIsEmpty("VELMORA_SILENT_SERVER"); }

// A socket that takes connections into its backlog and never says a word.
int listenSilently(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (fd < 0 || size_t(name.size()) >= sizeof addr.sun_path) return -1;
    memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) return -1;
    return fd;
}

}  // namespace

class SoundUnavailableTest : public QObject {
    Q_OBJECT
    QTemporaryDir appDir, tempDir;

private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(appDir.filePath("Music")));
        velmora::test::MidiTrackBuilder tune;
        tune.note(0, 480, 0, 64);
        QFile f(appDir.filePath("Music/tune.mid"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(velmora::test::MidiHeader(0, 1, 480) + tune.chunk());
        f.close();
        InitFolders(appDir.path(), tempDir.path());
    }

    void recordFailsWithTheRecordersErrorAndSaysWhyOnce() {
        int ticks = 0, ticksBeforeAnswer = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(5);
        QElapsedTimer probe;
        probe.start();
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The window runs while the server is looked for; the recorder then has no devices.
        QVERIFY(QTest::qWaitFor([&] {
            if (!w.Recorder->SoundKnown()) ticksBeforeAnswer = ticks;
            return w.Recorder->SoundKnown();
        }, AudioBackend::ProbeTimeoutMs + 5000));
        if (silentServer()) {
            QVERIFY2(probe.elapsed() >= AudioBackend::ProbeTimeoutMs / 2, qPrintable(QString::number(probe.elapsed())));
            QVERIFY2(ticksBeforeAnswer > 20, qPrintable(QString::number(ticksBeforeAnswer)));
        }
        TVoiceRecorder* rec = w.Recorder->Recorder();
        QVERIFY(!rec->SoundAvailable());
        QCOMPARE(w.Recorder->comboxSource->count(), 0);

        w.pcSteps->setCurrentIndex(3);
        QTest::mouseClick(w.Recorder->btnGreetingRecord, Qt::LeftButton);
        QVERIFY(!rec->IsRecording);
        QCOMPARE(w.Recorder->lvRecordList->rowCount(), 0);
        QVERIFY(w.Card->VoiceGreetingFile().isEmpty());
        QVERIFY(w.Recorder->btnGreetingRecord->isEnabled());
        QMessageBox* box = w.Recorder->MessageBox();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->text(), QString("Cannot start recording from the sound input."));
        QCOMPARE(box->informativeText(), SoundUnavailableText());
        QCOMPARE(QDir(TempFolder()).entryList({"*.mp3"}, QDir::Files), QStringList());
        box->close();

        // The error again, the explanation not.
        QTest::mouseClick(w.Recorder->btnGreetingRecord, Qt::LeftButton);
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), QString("Cannot start recording from the sound input."));
        QCOMPARE(box->informativeText(), QString());
        box->close();

        // Music is still chosen for the card; nothing is heard, so its clock stays at the start;
        // it was said already.
        w.pcSteps->setCurrentIndex(1);
        TMusicStep& music = *w.MusicStep;
        QVERIFY(QTest::qWaitFor([&] { return music.MusicListDone(); }, 10000));
        QCOMPARE(music.lvPlayList->rowCount(), 1);
        QTest::mouseClick(music.lvPlayList->viewport(), Qt::LeftButton, {},
                          music.lvPlayList->visualItemRect(music.lvPlayList->item(0, 0)).center());
        QCOMPARE(w.Card->MusicFile(), QDir(appDir.filePath("Music")).absolutePath() + "/tune.mid");
        QVERIFY(music.MusicLoaded);
        QVERIFY(!music.MP->HasSoundOutput());
        QVERIFY(!music.MessageBox() || !music.MessageBox()->isVisible());
        QTest::qWait(500);
        QCOMPARE(music.MP->Position(), 0);
        QVERIFY2(music.plMusicTime->text().startsWith("00 : 00 : 00/"), qPrintable(music.plMusicTime->text()));
        QCOMPARE(music.pbMusicProgress->value(), 0);
        music.btnMusicStopClick();
    }
};

int main(int argc, char** argv) {
    const QString socket = socketDir().filePath("native");
    if (silentServer()) {
        if (listenSilently(socket) < 0) {
            qCritical("cannot make the silent server's socket");
            return 1;
        }
    }
    qputenv("PULSE_SERVER", QFile::encodeName("unix:" + socket));
    QApplication app(argc, argv);
    SoundUnavailableTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_sound_unavailable.moc"
