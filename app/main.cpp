#include "About.h"
#include "core/Definition.h"
#include "Main.h"
#include "Termination.h"

#include <QApplication>
#include <QTimer>
#include <memory>

int main(int argc, char** argv) {
    velmora::CatchTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));

    // The splash shows first. The main window is created from the event loop once the splash's
    // picture has been painted, so the user never sees an empty box and nothing spins a loop of
    // its own meanwhile; settings and lists load while the splash is up.
    velmora::TfrmAbout splash;
    std::unique_ptr<velmora::TfrmMain> frmMain;
    auto start = [&] {
        if (frmMain) return;
        velmora::InitFolders();
        frmMain = std::make_unique<velmora::TfrmMain>();
        velmora::CloseOnTermination(frmMain.get());
        frmMain->show();
        splash.hide();
    };
    QObject::connect(&splash, &velmora::TfrmAbout::Painted, &app, start, Qt::QueuedConnection);
    // A splash the desktop never exposes must not hold the program up.
    QTimer::singleShot(1500, &app, start);
    splash.show();
    const int result = QApplication::exec();
    frmMain.reset();
    return result;
}
