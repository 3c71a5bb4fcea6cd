// recorder_cpu [SECONDS] [FOLDER]: records from the default input for SECONDS (default 10) at the
// quality preset through the voice recorder, as the Record and Stop buttons do, and prints the
// length of the file written. The CPU time is measured from outside (bench/recorder-cpu.sh).

#include "core/Definition.h"
#include "sound/Recorder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace velmora;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    InitFolders(folder, folder);
    TVoiceRecorder rec(AudioBackend::shared());
    rec.QualityRecording = true;
    rec.SetUpAudio();
    rec.Record();
    if (!rec.IsRecording) {
        std::fprintf(stderr, "recorder_cpu: the recording did not start\n");
        return 1;
    }
    QTimer::singleShot(seconds * 1000, &app, [&] {
        rec.Stop();
        app.quit();
    });
    app.exec();
    std::printf("%s %lld bytes\n", qPrintable(rec.RecordingFile), static_cast<long long>(QFileInfo(rec.RecordingFile).size()));
    return 0;
}
