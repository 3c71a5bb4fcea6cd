#include "About.h"
#include "core/Definition.h"
#include "Main.h"
#include "Termination.h"

#include <QApplication>

int main(int argc, char** argv) {
    velmora::CatchTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));

    velmora::TfrmAbout splash;
    splash.show();
    splash.repaint();
    QApplication::processEvents();

    velmora::InitFolders();
    // Long-lived windows in their fixed order; the main window loads the side files while the
    // splash is up.
    velmora::TfrmMain frmMain;
    velmora::CloseOnTermination(&frmMain);
    splash.hide();
    frmMain.show();
    return QApplication::exec();
}
