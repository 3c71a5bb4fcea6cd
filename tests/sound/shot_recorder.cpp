// shot_recorder OUT.png: shows the real main window on step 4, plays speech into the default
// sink, presses Record and saves a picture of the window while the recording runs. Run it with a
// sound server (scripts/with-services) under a display (scripts/screenshot).

#include "app/Main.h"
#include "sound/ui/RecorderPanel.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace velmora;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("recorder.png");
    TfrmMain w;
    w.show();
    QTest::qWaitForWindowExposed(&w);
    // The devices arrive once the sound server has answered.
    QTest::qWaitFor([&] { return w.Recorder->SoundKnown(); }, 5000);
    w.pcSteps->setCurrentIndex(3);

    const QString wav = QDir::temp().filePath(QStringLiteral("velmora-shot-speech.wav"));
    QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, QStringLiteral("Happy birthday, dear Anna. We all wish you a wonderful day and a very good year.")});
    // Three recordings: two finished, the third running while the picture is taken.
    for (int i = 0; i < 2; ++i) {
        QTest::mouseClick(w.Recorder->btnGreetingRecord, Qt::LeftButton);
        QTest::qWait(1200);
        QTest::mouseClick(w.Recorder->btnGreetingStop, Qt::LeftButton);
    }
    QProcess player;
    player.start(QStringLiteral("paplay"), {wav});
    QTest::mouseClick(w.Recorder->btnGreetingRecord, Qt::LeftButton);
    QTest::qWait(2300);
    const bool saved = w.grab().save(out);
    QTest::qWait(1500);  // the display's own screenshot is taken now
    w.Recorder->Stop();
    player.waitForFinished(5000);
    return saved ? 0 : 1;
}
