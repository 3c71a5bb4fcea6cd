// shot_pictures OUTDIR [APPFOLDER]: pictures of the picture steps for looking at, taken from the
// real main window with the sample pictures beside the program (default: the build's bin folder):
//   step1.png      step 1 with its thumbnails, a picked cell and the cover viewer showing it
//   step3.png      step 3 with a picked background
//   fullsize.png   the full-size window over the main window (the whole screen)
//   gif-a.png, gif-b.png   an animated GIF cover at two moments of its animation
// Run it under a display (scripts/screenshot). Not a test.

#include "app/Main.h"
#include "core/Definition.h"
#include "pictures/ui/Thumbnailer.h"
#include "pictures/ui/Viewer.h"
#include "pictures/ui/formFullSizeView.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using namespace velmora;

namespace {

QPoint CellCentre(int index, int columns) {
    return QPoint(CellSpacing + (index % columns) * (CellWidth + CellSpacing) + CellWidth / 2,
                  CellSpacing + (index / columns) * (CellHeight + CellSpacing) + CellHeight / 2);
}

int IndexOf(const TThumbnail* browser, const QString& suffix) {
    for (int i = 0; i < browser->ItemCount(); ++i)
        if (browser->Items()[size_t(i)].FileName.endsWith(suffix)) return i;
    return 0;
}

bool Pick(TThumbnail* browser, TViewer* viewer, int index) {
    QSignalSpy shown(viewer, &TViewer::OnStopped);
    QTest::mouseClick(browser->Surface(), Qt::LeftButton, {}, CellCentre(index, browser->Columns()));
    return shown.wait(10000);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const QString out = args.size() > 1 ? args[1] : QStringLiteral(".");
    QDir().mkpath(out);
    InitFolders(args.size() > 2 ? args[2] : QStringLiteral(VELMORA_BIN_DIR));
    TfrmMain w;
    w.show();
    bool ok = QTest::qWaitForWindowExposed(&w);
    ok &= QTest::qWaitFor([&] { return !w.CoverBrowser->IsRunning() && !w.GreetingBrowser->IsRunning(); }, 20000);

    ok &= Pick(w.CoverBrowser, w.CoverViewer, IndexOf(w.CoverBrowser, QStringLiteral("Flowers.jpg")));
    QTest::qWait(200);
    ok &= w.grab().save(out + QStringLiteral("/step1.png"));

    w.pcSteps->setCurrentIndex(2);
    ok &= Pick(w.GreetingBrowser, w.GreetingViewer, IndexOf(w.GreetingBrowser, QStringLiteral("Hearts.jpg")));
    QTest::qWait(200);
    ok &= w.grab().save(out + QStringLiteral("/step3.png"));

    QTest::mouseClick(w.CoverViewer->Surface(), Qt::LeftButton, {}, QPoint(100, 100));
    ok &= QTest::qWaitFor([&] { return w.frmFullSizeView->ViewerIdle; }, 10000);
    QTest::qWait(300);
    ok &= w.screen()->grabWindow(0).save(out + QStringLiteral("/fullsize.png"));
    QTest::mouseClick(w.frmFullSizeView->Viewer->Surface(), Qt::LeftButton, {}, QPoint(10, 10));

    w.pcSteps->setCurrentIndex(0);
    QTest::mouseClick(w.CoverBrowser->Surface(), Qt::LeftButton, {},
                      CellCentre(IndexOf(w.CoverBrowser, QStringLiteral(".gif")), w.CoverBrowser->Columns()));
    QSignalSpy frames(w.CoverViewer, &TViewer::FrameShown);
    ok &= QTest::qWaitFor([&] { return frames.count() >= 3; }, 10000);
    ok &= w.grab().save(out + QStringLiteral("/gif-a.png"));
    ok &= QTest::qWaitFor([&] { return frames.count() >= 6; }, 10000);
    ok &= w.grab().save(out + QStringLiteral("/gif-b.png"));
    w.close();
    ok &= QTest::qWaitFor([&] { return !w.isVisible(); }, 5000);
    return ok ? 0 : 1;
}
