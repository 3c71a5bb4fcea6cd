// The main window's shape and its closing protocol, with stand-ins for the picture components.

#include "core/Definition.h"
#include "app/Main.h"
#include "core/CommandLock.h"

#include <QFrame>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace velmora;

class MainWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir appDir;
    QTemporaryDir tempDir;

private slots:
    void initTestCase() { InitFolders(appDir.path(), tempDir.path()); }

    void layoutHasTheStepsGuideAndToolColumn() {
        TfrmMain w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The expected sizes are exact pixel values, so any change to the main window's layout
        // fails here first.
        QCOMPARE(w.size(), QSize(802, 601));
        QCOMPARE(w.windowTitle(), QString(" Velmora"));
        QCOMPARE(w.plPreviewLeft->width(), 396);
        QCOMPARE(w.plHelp->size(), QSize(800, 73));
        QCOMPARE(w.pcSteps->width(), 729);
        // The doubled ampersand is Qt's escape for a literal ampersand in a tab caption, so the
        // fourth tab reads with a single one.
        const QStringList captions = {"1: Cover Picture", "2: Card Music", "3: Greeting Background",
                                      "4: Literal && Audio", "5: Contact Info.", "6: Build Card", "7: Send to Friends"};
        QCOMPARE(w.pcSteps->count(), 7);
        for (int i = 0; i < 7; ++i) QCOMPARE(w.pcSteps->tabText(i), captions[i]);
        QCOMPARE(w.pcSteps->currentIndex(), 0);
        QCOMPARE(w.btnHome->toolTip(), QString("Home"));
        QCOMPARE(w.btnHelp->toolTip(), QString("Help"));
        QCOMPARE(w.btnExit->toolTip(), QString("Exit"));
        // A freshly built window starts with its commands unlocked and no close under way.
        QVERIFY(w.Lock->CommandsEnabled());
        QVERIFY(!w.Lock->Closing());
    }

    void contactListCoversThePreviewsOnStepsFiveToSeven() {
        TfrmMain w;
        w.show();
        for (int i = 0; i < 7; ++i) {
            w.pcSteps->setCurrentIndex(i);
            // Indexes 4 to 6 are steps five to seven in the captions above, the only ones where
            // the contact list panel shows.
            QCOMPARE(w.plContactList->isVisible(), i >= 4);
            // The guide frames are named plHelpStep1 to plHelpStep7, one per tab, and each sits at
            // the same place inside plHelp.
            auto* guide = w.plHelp->findChild<QFrame*>(QString("plHelpStep%1").arg(i + 1));
            QVERIFY(guide);
            QCOMPARE(guide->pos(), QPoint(8, 32));
        }
    }

    void closingRightAfterStartClosesWithoutFurtherAction() {
        TfrmMain w;
        QSignalSpy saved(&w, &TfrmMain::SideFilesSaved);
        int musicStops = 0, voiceStops = 0;
        w.StopMusic = [&] { ++musicStops; };
        w.StopVoice = [&] { ++voiceStops; };
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // close() returns false because the close is held while the picture components are busy;
        // the window then finishes the close by itself once they report, which the polling check
        // below waits for.
        QVERIFY(!w.close());  // refused: the components have not reported yet
        QVERIFY(w.Lock->Closing());
        QCOMPARE(saved.count(), 0);
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(saved.count(), 1);
        QVERIFY(w.CoverBrowserIdle && w.BackgroundBrowserIdle && w.CoverViewerIdle && w.BackgroundViewerIdle);
        // At least two calls each: one for the first request and more for the repeated close
        // attempts.
        QVERIFY(musicStops >= 2 && voiceStops >= 2);  // the repeated request stops them again
    }

    void busyWorkerHoldsTheCloseUntilItReports() {
        TfrmMain w;
        QSignalSpy saved(&w, &TfrmMain::SideFilesSaved);
        int stopRequests = 0;
        // With the cover browser's stop replaced by a counter, nothing reports that browser as
        // stopped, so the close stays pending until CoverBrowserStopped is called below.
        w.StopCoverBrowser = [&] { ++stopRequests; };  // a listing that takes its time
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QVERIFY(!w.close());
        // The short wait lets repeated close attempts run, so the checks below show they still do
        // not close or save.
        QTest::qWait(50);
        QVERIFY(w.isVisible());
        QCOMPARE(saved.count(), 0);  // never saved on a refused close
        QVERIFY(stopRequests >= 1);  // asked again on every repeated close; stopping is idempotent

        w.CoverBrowserStopped();
        QTRY_VERIFY(!w.isVisible());
        QCOMPARE(saved.count(), 1);
        QVERIFY(w.Lock->Closing());
    }

    void exitButtonTakesTheSameRoute() {
        TfrmMain w;
        QSignalSpy saved(&w, &TfrmMain::SideFilesSaved);
        // All four idle flags are set first, so the exit button's close is not held and the window
        // is hidden right after the click, with no wait.
        w.CoverBrowserIdle = w.BackgroundBrowserIdle = w.CoverViewerIdle = w.BackgroundViewerIdle = true;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.btnExit->click();
        QVERIFY(!w.isVisible());
        QCOMPARE(saved.count(), 1);
    }
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
