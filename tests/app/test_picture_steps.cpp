// Steps 1 and 3 in the real main window: the side folders opened at start, picking pictures,
// the full-size window, the pictures handed to card builds, and closing while the picture
// workers are busy.

#include "app/Main.h"
#include "card/CardDraft.h"
#include "core/Definition.h"
#include "ui/FolderTree.h"
#include "pictures/ui/Thumbnailer.h"
#include "pictures/ui/Viewer.h"
#include "pictures/ui/formFullSizeView.h"
#include "../pictures/ui/TestPictures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace velmora;

namespace {

// Writes a w by h JPEG of one colour at quality 90 and returns its path, or an empty string if
// encoding fails, so a comparison against the returned path then fails.
QString Solid(const QString& path, int w, int h, uint32_t colour) {
    PictureBitmap b;
    b.reset(w, h, colour);
    return EncodeJpeg(b, path, 90) ? path : QString();
}

// Turns a thumbnail index into the centre of its cell, in row-major order: column = index %
// columns, row = index / columns. For example, index 5 with 3 columns is column 2 of row 1, so x =
// CellSpacing + 2 * (CellWidth + CellSpacing) + CellWidth / 2.
QPoint CellCentre(int index, int columns) {
    return QPoint(CellSpacing + (index % columns) * (CellWidth + CellSpacing) + CellWidth / 2,
                  CellSpacing + (index / columns) * (CellHeight + CellSpacing) + CellHeight / 2);
}

}  // namespace

class PictureStepsTest : public QObject {
    Q_OBJECT
    QTemporaryDir tempDir;

    // A fresh program folder with the two picture folders.
    struct App {
        // Each App owns its temporary folder, so the pictures a test writes vanish with it; the
        // two picture folders are created inside it at once.
        QTemporaryDir dir;
        QString cover, greeting;
        App() {
            cover = dir.filePath(QStringLiteral("Image/Cover"));
            greeting = dir.filePath(QStringLiteral("Image/Greeting"));
            QDir().mkpath(cover);
            QDir().mkpath(greeting);
        }
    };

    // Must run before TfrmMain is built, because the window opens the side folders while it
    // starts, as the first test checks.
    void Start(App& app) { InitFolders(app.dir.path(), tempDir.path()); }

private slots:
    void startOpensTheSideFoldersAndRunsTheBar() {
        App app;
        Solid(app.cover + QStringLiteral("/one.jpg"), 640, 480, 0x3050A0);
        Solid(app.cover + QStringLiteral("/two.jpg"), 300, 200, 0x30A050);
        Solid(app.greeting + QStringLiteral("/back.jpg"), 500, 400, 0xA05030);
        Start(app);
        TfrmMain w;
        auto* bar = w.findChild<QProgressBar*>(QStringLiteral("pbarThumb1"));
        QVERIFY(bar);
        QList<int> values;
        // Every value the bar takes is recorded, so the whole sequence checked below must match,
        // not just the last value.
        connect(bar, &QProgressBar::valueChanged, this, [&](int v) { values << v; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.findChild<FolderTree*>(QStringLiteral("stvThumb1"))->SelectedFolder(), app.cover);
        QCOMPARE(w.findChild<FolderTree*>(QStringLiteral("stvThumb2"))->SelectedFolder(), app.greeting);
        QCOMPARE(w.plThumbFilelist1->width(), 233);
        QCOMPARE(w.plThumbFilelist2->width(), 233);
        // The browser's folder carries a trailing slash, while the tree's selected folder has
        // none.
        QCOMPARE(w.CoverBrowser->CurrentFolder(), app.cover + '/');
        QTRY_VERIFY(!w.CoverBrowser->IsRunning() && !w.GreetingBrowser->IsRunning());
        QCOMPARE(w.CoverBrowser->ItemCount(), 2);
        QCOMPARE(w.GreetingBrowser->ItemCount(), 1);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(values, (QList<int>{50, 100, 0}));
        QVERIFY(!bar->isTextVisible());
        // The placeholder hints gave way to the viewers.
        QVERIFY(!w.plPreviewLeft->findChild<QLabel*>(QStringLiteral("lbPreviewHint")));
        QCOMPARE(w.CoverViewer->parentWidget(), w.plPreviewLeft);
    }

    void missingSideFoldersLeaveTheBrowsersEmpty() {
        QTemporaryDir bare;
        // This program folder has no Image subfolders, so neither tree has anything to select.
        InitFolders(bare.path(), tempDir.path());
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.findChild<FolderTree*>(QStringLiteral("stvThumb1"))->SelectedFolder().isEmpty());
        QVERIFY(!w.CoverBrowser->IsRunning());
        QCOMPARE(w.CoverBrowser->ItemCount(), 0);
    }

    void pickingAPictureRecordsItAndShowsItInItsOwnViewer() {
        App app;
        const QString cover = Solid(app.cover + QStringLiteral("/cover.jpg"), 640, 480, 0x3050A0);
        const QString back = Solid(app.greeting + QStringLiteral("/back.jpg"), 200, 150, 0xA05030);
        Start(app);
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(!w.CoverBrowser->IsRunning() && !w.GreetingBrowser->IsRunning());
        // The spy is attached before the click, so an OnStopped emitted as soon as the viewer
        // finishes is not missed.
        QSignalSpy coverShown(w.CoverViewer, &TViewer::OnStopped);

        // Cell 0 is the only picture in the cover folder.
        QTest::mouseClick(w.CoverBrowser->Surface(), Qt::LeftButton, {}, CellCentre(0, w.CoverBrowser->Columns()));
        QCOMPARE(w.Card->CoverPictureFile(), cover);
        QCOMPARE(w.Card->CoverSourceFile(), cover);
        QCOMPARE(QSize(w.Card->CoverPictureWidth(), w.Card->CoverPictureHeight()), QSize(640, 480));
        // The viewer counts as busy from the pick until it emits OnStopped.
        QVERIFY(!w.CoverViewerIdle);
        QVERIFY(coverShown.wait(5000));
        QVERIFY(w.CoverViewerIdle);
        QCOMPARE(w.CoverViewer->CurrentFile(), cover);
        QVERIFY(w.GreetingViewer->CurrentFile().isEmpty());
        // Shown reduced: a build renders the file anew.
        QCOMPARE(w.CoverRenderJob().path, cover);
        QVERIFY(!w.CoverRenderJob().shown);

        // Index 2 is step 3, the greeting background, whose browser lists back.jpg.
        w.pcSteps->setCurrentIndex(2);
        QSignalSpy backShown(w.GreetingViewer, &TViewer::OnStopped);
        QTest::mouseClick(w.GreetingBrowser->Surface(), Qt::LeftButton, {}, CellCentre(0, w.GreetingBrowser->Columns()));
        QCOMPARE(w.Card->GreetingPictureFile(), back);
        QVERIFY(backShown.wait(5000));
        // Picking the greeting picture leaves the cover's viewer and the cover recorded in the
        // card draft as they were.
        QCOMPARE(w.CoverViewer->CurrentFile(), cover);
        QCOMPARE(w.Card->CoverPictureFile(), cover);
        // Shown at its own size: a build takes the shown picture.
        const ViewerRenderJob job = w.GreetingRenderJob();
        QCOMPARE(job.path, back);
        QVERIFY(job.shown);
        QCOMPARE(QSize(job.shown->width, job.shown->height), QSize(200, 150));
    }

    void clickingTheViewerOpensTheFullSizeWindow() {
        App app;
        const QString cover = Solid(app.cover + QStringLiteral("/cover.jpg"), 640, 480, 0x3050A0);
        Start(app);
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Before any pick the viewer has nothing to open.
        QTest::mouseClick(w.CoverViewer->Surface(), Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(!w.frmFullSizeView->isVisible());

        QTRY_VERIFY(!w.CoverBrowser->IsRunning());
        QSignalSpy shown(w.CoverViewer, &TViewer::OnStopped);
        QTest::mouseClick(w.CoverBrowser->Surface(), Qt::LeftButton, {}, CellCentre(0, w.CoverBrowser->Columns()));
        QVERIFY(shown.wait(5000));
        QTest::mouseClick(w.CoverViewer->Surface(), Qt::LeftButton, {}, QPoint(50, 50));
        TfrmFullSizeView* full = w.frmFullSizeView;
        QVERIFY(full->isVisible());
        const QRect screen = w.screen()->geometry();
        // PlaceFor derives the window's geometry from the picture size and the screen; the window
        // comes out two pixels larger than the 640 x 480 picture in each dimension.
        QCOMPARE(full->geometry(), TfrmFullSizeView::PlaceFor(640, 480, screen));
        QCOMPARE(full->size(), QSize(642, 482));
        QTRY_VERIFY(full->ViewerIdle);
        QCOMPARE(full->Viewer->CurrentFile(), cover);
        QVERIFY(full->Viewer->FullSize());
        // A click on the full-size viewer hides its window.
        QTest::mouseClick(full->Viewer->Surface(), Qt::LeftButton, {}, QPoint(10, 10));
        QVERIFY(!full->isVisible());
    }

    // A text file named like a JPEG: the pick is recorded, the viewer says it cannot show it, and
    // a click on the viewer opens nothing (once a window of nothing but its border, modal).
    void aDamagedPictureNeverOpensTheFullSizeWindow() {
        App app;
        // The .jpg name makes the browser list the file even though its content is text.
        const QString damaged = app.cover + QStringLiteral("/x.jpg");
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a picture\n");
        f.close();
        Start(app);
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(!w.CoverBrowser->IsRunning());
        // The viewer's look before the pick is kept, so the comparison below proves it drew
        // something once the file failed.
        const QImage empty = w.CoverViewer->Surface()->grab().toImage();
        QTest::mouseClick(w.CoverBrowser->Surface(), Qt::LeftButton, {}, CellCentre(0, w.CoverBrowser->Columns()));
        QCOMPARE(w.Card->CoverPictureFile(), damaged);
        QTRY_VERIFY(!w.CoverViewer->IsRunning());
        QTRY_VERIFY(w.CoverViewer->Surface()->grab().toImage() != empty);  // it says so

        QTest::mouseClick(w.CoverViewer->Surface(), Qt::LeftButton, {}, QPoint(50, 50));
        QVERIFY(!w.frmFullSizeView->isVisible());
        // No modal widget is left behind, so the application stays usable.
        QVERIFY(!QApplication::activeModalWidget());

        // A size known from elsewhere does not hold the window open once the file fails.
        TfrmFullSizeView* full = w.frmFullSizeView;
        // Given a size, ShowPicture returns true and shows the window before decoding; the failed
        // decode then hides it again.
        QVERIFY(full->ShowPicture(damaged, 640, 480));
        QVERIFY(full->isVisible());
        QTRY_VERIFY(!full->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void closingWhileAListingAndAHugePreviewRunClosesByItself() {
        App app;
        // 10,000 pictures (links to one file), and a 16000 x 12000 background.
        const QString one = Solid(app.dir.filePath(QStringLiteral("one.jpg")), 1600, 1200, 0x506070);
        // Hard links give 10,000 directory entries without 10,000 copies; ::link returns 0 on
        // success, and the names run p00000 to p09999.
        for (int i = 0; i < 10000; ++i)
            QVERIFY(::link(QFile::encodeName(one).constData(),
                           QFile::encodeName(app.cover + QStringLiteral("/p%1.jpg").arg(i, 5, 10, QLatin1Char('0'))).constData()) == 0);
        const QString huge = test::CachedJpeg(QStringLiteral("huge.jpg"), 16000, 12000);
        // A hard link can fail, for instance across file systems, so a copy is the fallback.
        QVERIFY(::link(QFile::encodeName(huge).constData(), QFile::encodeName(app.greeting + QStringLiteral("/huge.jpg")).constData()) == 0 ||
                QFile::copy(huge, app.greeting + QStringLiteral("/huge.jpg")));
        Start(app);
        TfrmMain w;
        QSignalSpy saved(&w, &TfrmMain::SideFilesSaved);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The greeting listing has to finish (one item) before its only cell can be clicked.
        QTRY_COMPARE_WITH_TIMEOUT(w.GreetingBrowser->ItemCount(), 1, 10000);
        QSignalSpy rendering(w.GreetingViewer, &TViewer::OnProgress);
        w.pcSteps->setCurrentIndex(2);
        QTest::mouseClick(w.GreetingBrowser->Surface(), Qt::LeftButton, {}, CellCentre(0, w.GreetingBrowser->Columns()));
        // The first OnProgress shows the 16000 x 12000 render has started, so it is running when
        // the close is asked for.
        QVERIFY(rendering.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(w.CoverBrowser->ItemCount(), 10000, 10000);
        // All 10,000 entries are listed while the browser still reports running, so both workers
        // are busy at the close.
        QVERIFY(w.CoverBrowser->IsRunning());
        QVERIFY(w.GreetingViewer->IsRunning());

        QElapsedTimer clock;
        clock.start();
        QVERIFY(!w.close());  // refused while the workers run
        // The poll allows up to 2000 ms, so a slow stop fails on the elapsed check below, with its
        // time printed, rather than here.
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 2000);
        // The window must be gone within 500 ms of the refused close, counted from just before it.
        QVERIFY2(clock.elapsed() <= 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(saved.count(), 1);
        QVERIFY(w.CoverBrowserIdle && w.BackgroundBrowserIdle && w.CoverViewerIdle && w.BackgroundViewerIdle);
        QVERIFY(!w.CoverBrowser->IsRunning() && !w.GreetingViewer->IsRunning());
    }
};

QTEST_MAIN(PictureStepsTest)
#include "test_picture_steps.moc"
