// The picture viewer with its preview worker and the full-size window: request queuing, fitted
// and full-size display, panning limits, RenderCurrent, stopping, and GIF frame timing.

#include "TestPictures.h"
#include "pictures/ui/Viewer.h"
#include "pictures/ui/formFullSizeView.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace velmora;

namespace {

// A PPM (read without loss) whose four quadrants are red, green, blue and yellow.
QString Quadrants(const QString& path, int w, int h) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("P6 %1 %2 255\n").arg(w).arg(h).toLatin1());
    QByteArray px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, low = y >= h / 2;
            const char rgb[3] = {char(!low ? (right ? 0 : 255) : (right ? 255 : 0)), char(right ? 255 : 0),
                                 char(low && !right ? 255 : 0)};
            px.append(rgb, 3);
        }
    f.write(px);
    return path;
}

QString Solid(const QString& path, int w, int h, uint32_t colour) {
    PictureBitmap b;
    b.reset(w, h, colour);
    return EncodeJpeg(b, path, 95) ? path : QString();
}

void Move(QWidget* w, const QPoint& to) {
    QMouseEvent move(QEvent::MouseMove, to, w->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

}  // namespace

class ViewerTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString huge;

    std::unique_ptr<TViewer> Viewer(const QSize& size, bool fit = true) {
        auto v = std::make_unique<TViewer>();
        v->resize(size);
        v->show();
        if (!fit) v->SetFit(false);
        return v;
    }

private slots:
    void initTestCase() { huge = test::CachedJpeg(QStringLiteral("huge.jpg"), 16000, 12000); }

    void pictureAskedForWhileAnotherRendersIsShownAfterIt() {
        auto v = Viewer(QSize(400, 300));
        const QString b = Solid(dir.filePath(QStringLiteral("b.jpg")), 640, 480, 0x2080E0);
        QSignalSpy stopped(v.get(), &TViewer::OnStopped);
        v->ShowPicture(huge);
        QTRY_VERIFY(v->IsRunning());
        v->ShowPicture(b);
        QVERIFY(stopped.wait(5000));
        QCOMPARE(v->CurrentFile(), b);
        QCOMPARE(v->RendersStarted(), 2);
        const PictureBitmap* shown = v->Shown();
        QVERIFY(shown);
        QCOMPARE(QSize(shown->width, shown->height), QSize(400, 300));
        const uint8_t* centre = shown->row(150) + 200 * 3;
        QVERIFY(std::abs(centre[0] - 0x20) < 6 && std::abs(centre[1] - 0x80) < 6 && std::abs(centre[2] - 0xE0) < 6);
        QTest::qWait(50);
        QCOMPARE(stopped.count(), 1);
    }

    void theSameFittedPictureIsNotRenderedAgain() {
        auto v = Viewer(QSize(300, 200));
        const QString b = Solid(dir.filePath(QStringLiteral("same.jpg")), 600, 400, 0x00FF00);
        QSignalSpy stopped(v.get(), &TViewer::OnStopped);
        v->ShowPicture(b);
        QVERIFY(stopped.wait(5000));
        v->ShowPicture(b);
        QTest::qWait(100);
        QCOMPARE(v->RendersStarted(), 1);
        QCOMPARE(stopped.count(), 1);
        // A surface of another size needs another fit.
        v->resize(200, 200);
        v->ShowPicture(b);
        QVERIFY(stopped.wait(5000));
        QCOMPARE(v->RendersStarted(), 2);
        QCOMPARE(v->Shown()->width, 200);
    }

    void undecodablePictureLeavesTheViewerEmpty() {
        auto v = Viewer(QSize(300, 200));
        test::MakeNamedFiles(dir.path(), {QStringLiteral("broken.jpg")});
        QSignalSpy stopped(v.get(), &TViewer::OnStopped);
        v->ShowPicture(dir.filePath(QStringLiteral("broken.jpg")));
        QTRY_VERIFY(!v->IsRunning());
        QVERIFY(!v->Shown());
        QCOMPARE(stopped.count(), 0);  // fitted: a failure reports nothing
        PictureBitmap b;
        QCOMPARE(v->RenderCurrent(b), dir.filePath(QStringLiteral("broken.jpg")));
        QVERIFY(b.empty());
    }

    void fullSizeCentresSmallPicturesAndLimitsDragging() {
        auto v = Viewer(QSize(200, 150), false);
        QSignalSpy stopped(v.get(), &TViewer::OnStopped);
        QSignalSpy clicked(v.get(), &TViewer::OnClick);
        v->ShowPicture(Quadrants(dir.filePath(QStringLiteral("small.ppm")), 100, 80));
        QVERIFY(stopped.wait(5000));
        QCOMPARE(v->DrawOffset(), QPoint(50, 35));
        QCOMPARE(v->ViewRect(), QRect(-50, -35, 200, 150));
        QCOMPARE(v->Surface()->cursor().shape(), Qt::ArrowCursor);

        const QString large = Quadrants(dir.filePath(QStringLiteral("large.ppm")), 400, 300);
        v->ShowPicture(large);
        QVERIFY(stopped.wait(5000));
        QCOMPARE(v->ViewRect(), QRect(0, 0, 200, 150));
        QCOMPARE(v->Surface()->cursor().shape(), Qt::OpenHandCursor);
        QCOMPARE(v->Surface()->grab().toImage().pixelColor(10, 10), QColor(255, 0, 0));

        QWidget* s = v->Surface();
        QTest::mousePress(s, Qt::LeftButton, {}, QPoint(100, 75));
        Move(s, QPoint(60, 45));  // a small pan first
        QCOMPARE(v->ViewRect().topLeft(), QPoint(40, 30));
        Move(s, QPoint(-900, -925));  // far beyond the bottom-right corner
        QCOMPARE(v->ViewRect(), QRect(200, 150, 200, 150));
        const QImage corner = s->grab().toImage();
        QCOMPARE(corner.pixelColor(0, 0), QColor(255, 255, 0));
        QCOMPARE(corner.pixelColor(199, 149), QColor(255, 255, 0));
        Move(s, QPoint(2000, 2000));  // and beyond the top-left one
        QCOMPARE(v->ViewRect(), QRect(0, 0, 200, 150));
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(150, 100));
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.last().at(0).toString(), large);
    }

    void renderCurrentGivesThePictureAtItsOwnSize() {
        auto v = Viewer(QSize(400, 300));
        QSignalSpy stopped(v.get(), &TViewer::OnStopped);
        const QString big = Solid(dir.filePath(QStringLiteral("big.jpg")), 3000, 2000, 0x4060A0);
        v->ShowPicture(big);
        QVERIFY(!v->CurrentRenderJob().shown);  // nothing half-made is ever handed over
        QVERIFY(stopped.wait(5000));
        QVERIFY(!v->CurrentRenderJob().shown);  // shown reduced: the job renders the file anew
        PictureBitmap full;
        QCOMPARE(v->RenderCurrent(full), big);
        QCOMPARE(QSize(full.width, full.height), QSize(3000, 2000));

        const QString small = Solid(dir.filePath(QStringLiteral("unreduced.jpg")), 200, 150, 0x4060A0);
        v->ShowPicture(small);
        QVERIFY(stopped.wait(5000));
        const ViewerRenderJob job = v->CurrentRenderJob();
        QVERIFY(job.shown);
        QCOMPARE(job.shown.get(), v->Shown());
        PictureBitmap same;
        QCOMPARE(v->RenderCurrent(same), small);
        QCOMPARE(same.pixels, v->Shown()->pixels);
    }

    void stopDuringALargeRenderReportsPromptly() {
        auto v = Viewer(QSize(400, 300));
        QSignalSpy stopped(v.get(), &TViewer::OnStopped);
        QSignalSpy progress(v.get(), &TViewer::OnProgress);
        v->ShowPicture(huge);
        QVERIFY(progress.wait(10000));
        QElapsedTimer clock;
        clock.start();
        v->Stop();
        QVERIFY(stopped.wait(2000));
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!v->IsRunning());
        QVERIFY(!v->Shown());
        v->Stop();  // nothing runs now: at once
        QCOMPARE(stopped.count(), 2);
    }

    void gifFramesKeepTheirTiming_data() {
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("wait");  // each frame stays more than this many milliseconds
        QTest::newRow("no delay: about 30 frames a second") << 0 << 33;
        QTest::newRow("10 hundredths") << 10 << 110;
        QTest::newRow("no control extension") << -1 << 110;
    }

    void gifFramesKeepTheirTiming() {
        QFETCH(int, delay);
        QFETCH(int, wait);
        const QString gif = dir.filePath(QStringLiteral("anim%1.gif").arg(delay + 1));
        QVERIFY(test::WriteGif(gif, 60, 40, 3, delay));
        auto v = Viewer(QSize(120, 80));
        QList<qint64> times;
        QElapsedTimer clock;
        clock.start();
        connect(v.get(), &TViewer::FrameShown, this, [&](int) { times << clock.nsecsElapsed() / 1000; });
        v->ShowPicture(gif);
        QTRY_VERIFY_WITH_TIMEOUT(times.size() >= 7, 5000);
        QVERIFY(v->IsAnimating());
        QList<qint64> gaps;
        for (qsizetype k = 1; k < times.size(); ++k) gaps << times[k] - times[k - 1];
        std::sort(gaps.begin(), gaps.end());
        QVERIFY2(gaps.first() > wait * 1000, qPrintable(QString::number(gaps.first())));
        QVERIFY2(gaps[gaps.size() / 2] < (wait + 40) * 1000, qPrintable(QString::number(gaps[gaps.size() / 2])));
        // Animation frames are the GIF's own size, scaled when painted.
        QCOMPARE(v->Shown()->width, 60);
        QSignalSpy stopped(v.get(), &TViewer::OnStopped);
        v->Stop();
        QVERIFY(stopped.wait(1000));
        QVERIFY(!v->IsAnimating());
    }

    void singleFrameGifIsAStillPicture() {
        auto v = Viewer(QSize(200, 200));
        QSignalSpy stopped(v.get(), &TViewer::OnStopped);
        v->ShowPicture(QStringLiteral(PICTURE_DATA "/gif100.gif"));
        QVERIFY(stopped.wait(5000));
        QVERIFY(!v->IsAnimating());
        QVERIFY(!v->IsRunning());
    }

    void fullSizeWindowSitsCentredAroundThePicture() {
        const QRect screen(0, 0, 1024, 768);
        QCOMPARE(TfrmFullSizeView::PlaceFor(640, 480, screen), QRect(191, 143, 642, 482));
        // Larger than the screen: the window takes the screen and the picture is panned inside.
        QCOMPARE(TfrmFullSizeView::PlaceFor(3000, 2000, screen), QRect(0, 0, 1024, 768));
        QCOMPARE(TfrmFullSizeView::PlaceFor(3000, 500, screen), QRect(0, 133, 1024, 502));

        TfrmFullSizeView window;
        QSignalSpy stopped(window.Viewer, &TViewer::OnStopped);
        const QString picture = Quadrants(dir.filePath(QStringLiteral("window.ppm")), 120, 90);
        window.ShowPicture(picture, 120, 90);
        QVERIFY(window.isVisible());
        QCOMPARE(window.size(), QSize(122, 92));
        QCOMPARE(window.Viewer->geometry(), QRect(1, 1, 120, 90));
        QVERIFY(window.Viewer->FullSize());
        QVERIFY(stopped.wait(5000));
        QVERIFY(window.ViewerIdle);
        QCOMPARE(window.Viewer->ViewRect(), QRect(0, 0, 120, 90));
        QTest::mouseClick(window.Viewer->Surface(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!window.isVisible());  // a click closes it

        // A picture larger than the screen is panned: letting go after a pan keeps the window,
        // a plain click still closes it.
        const QRect avail = window.screen()->availableGeometry();
        const QString big = Quadrants(dir.filePath(QStringLiteral("big.ppm")), avail.width() + 400, avail.height() + 300);
        window.ShowPicture(big, avail.width() + 400, avail.height() + 300);
        QVERIFY(stopped.wait(5000));
        QWidget* surface = window.Viewer->Surface();
        QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(200, 200));
        QTest::mouseMove(surface, QPoint(150, 170));
        QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(150, 170));
        QCOMPARE(window.Viewer->ViewRect().topLeft(), QPoint(50, 30));
        QVERIFY(window.isVisible());
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(150, 170));
        QVERIFY(!window.isVisible());
    }
};

QTEST_MAIN(ViewerTest)
#include "test_viewer.moc"
