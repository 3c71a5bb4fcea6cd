// The thumbnail browser and its worker: cell geometry, scrolling, click selection, folder
// changes, the order in which thumbnails are made, and stopping.

#include "TestPictures.h"
#include "pictures/ui/Thumbnailer.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>
#include <atomic>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmora;

namespace {

constexpr int Frame = 1;  // the browser's lowered bevel

QPoint CellCentre(int index, int columns) {
    return QPoint(CellSpacing + (index % columns) * (CellWidth + CellSpacing) + CellWidth / 2,
                  CellSpacing + (index / columns) * (CellHeight + CellSpacing) + CellHeight / 2);
}

// Collects a worker's notices in the order they arrive.
class Collector : public QObject {
public:
    std::vector<ThumbnailNotice::What> kinds;
    std::vector<int> made;
    std::vector<int> percents;
    qint64 total = -1;
    QStringList names;
    bool ended = false;

protected:
    bool event(QEvent* e) override {
        if (e->type() != ThumbnailNotice::Kind) return QObject::event(e);
        auto* n = static_cast<ThumbnailNotice*>(e);
        kinds.push_back(n->what);
        if (n->what == ThumbnailNotice::Scanned) {
            total = n->totalSize;
            for (const ThumbnailEntry& entry : n->entries) names << entry.FileName;
        } else if (n->what == ThumbnailNotice::Made) {
            made.push_back(n->index);
            percents.push_back(n->percent);
        } else {
            ended = true;
        }
        return true;
    }
};

// A renderer that holds every item until released (or told to stop), so that a worker stays
// busy for as long as a test needs.
struct HeldRenderer {
    std::atomic<bool> release{false};
    ThumbnailRenderer make() {
        return [this](const QString&, PictureBitmap& out, const ScaleProgress& scale, const DecoderProgress&) {
            while (!release.load() && scale(0)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            out.reset(4, 3, 0x336699);
            return RenderResult{true, 40, 30, 24};
        };
    }
};

}  // namespace

class ThumbnailBrowserTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString Folder(const QString& name, const QStringList& files) {
        const QString path = dir.filePath(name);
        test::MakeNamedFiles(path, files);
        return path;
    }

    // A shown browser whose drawing surface has the given size, listing a folder.
    std::unique_ptr<TThumbnail> Browser(const QSize& surface, const QString& folder) {
        auto b = std::make_unique<TThumbnail>();
        b->resize(surface.width() + 2 * Frame, surface.height() + 2 * Frame);
        b->show();
        QSignalSpy scanned(b.get(), &TThumbnail::OnScanned);
        b->SetFolder(folder);
        if (!scanned.wait(5000)) qWarning("no scan notice");
        return b;
    }

private slots:
    void cellGeometryForA480WideSurface() {
        auto b = Browser(QSize(480, 500), Folder("seven", test::Numbered("p%1.jpg", 7)));
        QCOMPARE(b->Surface()->width(), 480);
        QCOMPARE(b->ItemCount(), 7);
        QCOMPARE(b->Columns(), 3);
        QCOMPARE(b->RowCount(), 3);
        QCOMPARE(b->ContentHeight(), 402);
        QVERIFY(b->ScrollBar()->isHidden());
    }

    void scrollBarRangeAndEndOffset() {
        auto b = Browser(QSize(700, 300), Folder("twelve", test::Numbered("p%1.jpg", 12)));
        QVERIFY(!b->ScrollBar()->isHidden());
        QCOMPARE(b->Columns(), 4);  // the bar narrows the surface, still four columns wide
        QCOMPARE(b->Surface()->height(), 300);
        QCOMPARE(b->ScrollMaximum(), 402);
        QCOMPARE(b->ScrollPageSize(), 300);
        QCOMPARE(b->ScrollOffset(), 0);
        b->ScrollBar()->setValue(b->ScrollBar()->maximum());
        QCOMPARE(b->ScrollOffset(), -103);
        QCOMPARE(b->FirstVisible(), 0);
        QCOMPARE(b->LastVisible(), 11);
    }

    void clickSelection_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<QList<int>>("modifiers");
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("selectEvents");
        const int none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
        QTest::newRow("plain click selects one") << QList<int>{2, 5} << QList<int>{none, none} << QList<int>{5} << 2;
        QTest::newRow("same cell twice raises one select") << QList<int>{3, 3} << QList<int>{none, none} << QList<int>{3} << 1;
        QTest::newRow("shift selects the rectangle, not the run")
            << QList<int>{1, 6} << QList<int>{none, shift} << QList<int>{1, 2, 5, 6} << 2;
        QTest::newRow("ctrl adds a cell") << QList<int>{0, 2} << QList<int>{none, ctrl} << QList<int>{0, 2} << 2;
        QTest::newRow("ctrl on a selected cell unselects it and still selects its file")
            << QList<int>{0, 1, 0} << QList<int>{none, ctrl, ctrl} << QList<int>{1} << 3;
        QTest::newRow("ctrl shift takes the anchor's state over the rectangle")
            << QList<int>{0, 9} << QList<int>{none, ctrl | shift} << QList<int>{0, 1, 4, 5, 8, 9} << 2;
    }

    void clickSelection() {
        QFETCH(QList<int>, clicks);
        QFETCH(QList<int>, modifiers);
        QFETCH(QList<int>, selected);
        QFETCH(int, selectEvents);
        auto b = Browser(QSize(620, 420), Folder("clicks", test::Numbered("p%1.jpg", 12)));
        QCOMPARE(b->Columns(), 4);
        QSignalSpy select(b.get(), &TThumbnail::OnSelect);
        QSignalSpy released(b.get(), &TThumbnail::OnSelectionChanged);
        for (qsizetype k = 0; k < clicks.size(); ++k)
            QTest::mouseClick(b->Surface(), Qt::LeftButton, Qt::KeyboardModifiers(modifiers[k]),
                              CellCentre(clicks[k], 4));
        QList<int> now;
        for (int i = 0; i < b->ItemCount(); ++i)
            if (b->Items()[size_t(i)].Selected) now << i;
        QCOMPARE(now, selected);
        QCOMPARE(select.count(), selectEvents);
        QCOMPARE(released.count(), clicks.size());
        QCOMPARE(released.last().at(1).toInt(), int(selected.size()));
        // The last select names the last clicked file, counted from 1.
        const QList<QVariant> last = select.last();
        QCOMPARE(last.at(0).toString(), b->CurrentFolder() + QStringLiteral("p%1.jpg").arg(clicks.last(), 3, 10, QLatin1Char('0')));
        QCOMPARE(last.at(6).toInt(), 12);
        QCOMPARE(last.at(7).toInt(), clicks.last() + 1);
    }

    void gapClickHitsNothingAndClears() {
        auto b = Browser(QSize(620, 420), Folder("gap", test::Numbered("p%1.jpg", 8)));
        QTest::mouseClick(b->Surface(), Qt::LeftButton, {}, CellCentre(1, 4));
        QVERIFY(b->Items()[1].Selected);
        const QPoint gap(CellSpacing + (CellWidth + CellSpacing) - 2, CellCentre(1, 4).y());  // 2 px left of cell 1
        QCOMPARE(b->HitTest(gap), -1);
        QCOMPARE(b->HitTest(gap + QPoint(2, 0)), 1);
        QTest::mouseClick(b->Surface(), Qt::LeftButton, {}, gap);
        QCOMPARE(b->SelectedCount(), 0);
    }

    void rubberBandSelectsCoveredCells() {
        auto b = Browser(QSize(620, 420), Folder("band", test::Numbered("p%1.jpg", 12)));
        QWidget* s = b->Surface();
        const QPoint from(2, 2), to = CellCentre(5, 4);  // from the gap at the top-left to cell 5
        QTest::mousePress(s, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, to, s->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(s, &move);
        QTest::mouseRelease(s, Qt::LeftButton, {}, to);
        QList<int> now;
        for (int i = 0; i < b->ItemCount(); ++i)
            if (b->Items()[size_t(i)].Selected) now << i;
        QCOMPARE(now, (QList<int>{0, 1, 4, 5}));
    }

    void clickScrollsTheCellIntoView() {
        auto b = Browser(QSize(640, 200), Folder("scroll", test::Numbered("p%1.jpg", 12)));
        QCOMPARE(b->Columns(), 4);
        // Row 1 is only partly visible: a click on it scrolls it fully into view.
        QTest::mouseClick(b->Surface(), Qt::LeftButton, {}, QPoint(CellCentre(4, 4).x(), 150));
        QCOMPARE(b->ScrollOffset(), -(CellHeight + CellSpacing + CellHeight + CellSpacing - 200 + 1));
        QCOMPARE(b->ScrollBar()->value(), -b->ScrollOffset());
    }

    void namesAndSizeLines() {
        const QFontMetrics metrics(QFont(QStringLiteral("DejaVu Sans"), 9));
        const QString shortName = QStringLiteral("a.jpg");
        QCOMPARE(TThumbnail::FitTextToWidth(shortName, 140, metrics), shortName);
        const QString longName = QStringLiteral("a very long file name from the holiday by the sea.jpg");
        const QString fitted = TThumbnail::FitTextToWidth(longName, 140, metrics);
        QVERIFY(fitted.endsWith(QStringLiteral("...")));
        QVERIFY(longName.startsWith(fitted.chopped(3)));
        QVERIFY(metrics.horizontalAdvance(fitted) <= 140);
        // Multi-byte characters (and a letter with its accent) are taken whole or not at all.
        const QString wide = QStringLiteral("Ålesund 日本語の写真 🎂🎈 cafe\u0301 čćž 😀😀😀😀😀.jpg");
        for (int width = 20; width < 400; width += 7) {
            const QString cut = TThumbnail::FitTextToWidth(wide, width, metrics);
            const QString kept = cut.endsWith(QStringLiteral("...")) ? cut.chopped(3) : cut;
            QVERIFY(wide.startsWith(kept));
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, wide);
            finder.setPosition(kept.size());
            QVERIFY2(finder.isAtBoundary(), qPrintable(cut));
            QCOMPARE(QString::fromUtf8(cut.toUtf8()), cut);
        }

        struct Case {
            int bits;
            const char* text;
        } cases[] = {{0, "640x480x2"}, {1, "640x480x2"}, {4, "640x480x16"}, {8, "640x480x256"}, {15, "640x480x15b"},
                     {24, "640x480x24b"}, {32, "640x480x32b"}};
        for (const Case& c : cases) QCOMPARE(TThumbnail::SizeLine(640, 480, c.bits), QString::fromLatin1(c.text));
    }

    void listingTakesRegularPictureFilesOnly() {
        const QString f = Folder("listing", {QStringLiteral("b.txt"), QStringLiteral(".hidden.jpg"), QStringLiteral("img10.JPG"),
                                             QStringLiteral("img2.jpg"), QStringLiteral("c.gif")});
        QDir(f).mkdir(QStringLiteral("folder.jpg"));
        QVERIFY(QFile::link(f + QStringLiteral("/img2.jpg"), f + QStringLiteral("/link.jpg")));
        QVERIFY(mkfifo(QFile::encodeName(f + QStringLiteral("/pipe.jpg")).constData(), 0600) == 0);
        qint64 total = 0;
        const std::vector<ThumbnailEntry> entries = ListPictureFiles(f + QLatin1Char('/'), &total);
        QStringList names;
        for (const ThumbnailEntry& e : entries) names << e.FileName;
        QCOMPARE(names, (QStringList{QStringLiteral(".hidden.jpg"), QStringLiteral("c.gif"), QStringLiteral("img2.jpg"),
                                     QStringLiteral("img10.JPG")}));
        QCOMPARE(total, qint64(4 * 13));
        QVERIFY(ListPictureFiles(QString()).empty());
        QVERIFY(ListPictureFiles(dir.filePath(QStringLiteral("missing/"))).empty());
    }

    void workerNoticesComeScanFirstThenProgress() {
        const QString f = dir.filePath(QStringLiteral("notices"));
        QDir().mkpath(f);
        PictureBitmap small;
        small.reset(30, 20, 0x2040C0);
        QVERIFY(EncodeJpeg(small, f + QStringLiteral("/a.jpg")));
        test::MakeNamedFiles(f, {QStringLiteral("b.txt")});
        QFile::copy(QStringLiteral(PICTURE_DATA "/gif100.gif"), f + QStringLiteral("/c.gif"));
        Collector collector;
        TMakeThumbnailThread::Start(std::make_shared<PostBox>(&collector), f + QLatin1Char('/'), 1);
        QTRY_VERIFY_WITH_TIMEOUT(collector.ended, 10000);
        QCOMPARE(collector.names, (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.gif")}));
        QCOMPARE(collector.total, QFileInfo(f + QStringLiteral("/a.jpg")).size() + QFileInfo(f + QStringLiteral("/c.gif")).size());
        QCOMPARE(collector.kinds, (std::vector{ThumbnailNotice::Scanned, ThumbnailNotice::Made, ThumbnailNotice::Made,
                                               ThumbnailNotice::Ended}));
        QCOMPARE(collector.percents, (std::vector<int>{50, 100}));
    }

    void undecodableOnlyPictureGivesOneAttemptAndNoProgress() {
        Collector collector;
        TMakeThumbnailThread::Start(std::make_shared<PostBox>(&collector), Folder("bad", {QStringLiteral("x.jpg")}) + '/', 1);
        QTRY_VERIFY_WITH_TIMEOUT(collector.ended, 5000);
        QCOMPARE(collector.kinds, (std::vector{ThumbnailNotice::Scanned, ThumbnailNotice::Ended}));
    }

    void visibleCellsComeFirstAndAScrollIsServedAtTheNextItem() {
        const QString f = Folder("order", test::Numbered("p%1.jpg", 100));
        std::mutex lock;
        std::vector<int> order;
        std::atomic<TMakeThumbnailThread*> self{nullptr};
        ThumbnailRenderer render = [&](const QString& path, PictureBitmap& out, const ScaleProgress&, const DecoderProgress&) {
            const int index = QFileInfo(path).completeBaseName().mid(1).toInt();
            if (index == 20) {
                // The user scrolls while item 20 is being made.
                while (!self.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                self.load()->SetVisibleRange(40, 51);
            }
            {
                std::lock_guard<std::mutex> g(lock);
                order.push_back(index);
            }
            out.reset(2, 2);
            return RenderResult{true, 2, 2, 24};
        };
        Collector collector;
        auto worker = TMakeThumbnailThread::Start(std::make_shared<PostBox>(&collector), f + '/', 1, render);
        worker->SetVisibleRange(0, 11);
        self.store(worker.get());
        QTRY_VERIFY_WITH_TIMEOUT(collector.ended, 10000);
        std::vector<int> expected;
        for (int i = 0; i <= 20; ++i) expected.push_back(i);
        for (int i = 40; i <= 51; ++i) expected.push_back(i);
        for (int i = 21; i <= 39; ++i) expected.push_back(i);
        for (int i = 52; i <= 99; ++i) expected.push_back(i);
        QCOMPARE(order, expected);
        QCOMPARE(collector.made, expected);  // each handed over once, in the order made
        QCOMPARE(collector.percents.back(), 100);
    }

    void stopDuringALargeDecodeEndsBeforeTheNextItem() {
        const QString f = dir.filePath(QStringLiteral("large"));
        QDir().mkpath(f);
        QVERIFY(QFile::link(test::CachedJpeg(QStringLiteral("huge.jpg"), 16000, 12000), f + QStringLiteral("/a-huge.jpg")) ||
                QFile::copy(test::CachedJpeg(QStringLiteral("huge.jpg"), 16000, 12000), f + QStringLiteral("/a-huge.jpg")));
        PictureBitmap small;
        small.reset(30, 20);
        QVERIFY(EncodeJpeg(small, f + QStringLiteral("/b.jpg")));
        // The decoder's first progress call waits for the stop, so the stop lands mid-decode.
        std::atomic<bool> decoding{false};
        std::atomic<TMakeThumbnailThread*> self{nullptr};
        ThumbnailRenderer render = [&](const QString& path, PictureBitmap& out, const ScaleProgress& s, const DecoderProgress& d) {
            const DecoderProgress held = [&](int percent, RowSpan rows) {
                decoding = true;
                while (!self.load() || !self.load()->TerminateRequested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return d(percent, rows);
            };
            return RenderThumbnail(path, out, ThumbBoxWidth, ThumbBoxHeight, s, held);
        };
        Collector collector;
        auto worker = TMakeThumbnailThread::Start(std::make_shared<PostBox>(&collector), f + '/', 1, render);
        self.store(worker.get());
        QTRY_VERIFY_WITH_TIMEOUT(decoding.load(), 5000);
        QElapsedTimer clock;
        clock.start();
        worker->Terminate();
        QTRY_VERIFY_WITH_TIMEOUT(collector.ended, 2000);
        QVERIFY2(clock.elapsed() < 400, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(collector.kinds, (std::vector{ThumbnailNotice::Scanned, ThumbnailNotice::Ended}));
    }

    void setFolderOfTheShownFolderStopsAtOnceWhileTheWorkerRuns() {
        HeldRenderer held;
        TThumbnail b;
        b.resize(500, 300);
        b.SetRenderer(held.make());
        const QString f = Folder("shown", test::Numbered("p%1.jpg", 3));
        QSignalSpy stopped(&b, &TThumbnail::OnStopped);
        b.SetFolder(f);
        QVERIFY(b.IsRunning());
        b.SetFolder(f + '/');
        QCOMPARE(stopped.count(), 1);  // at once, not after the worker
        QVERIFY(b.IsRunning());
        QCOMPARE(b.WorkersStarted(), 1);
        held.release = true;
        QTRY_VERIFY(!b.IsRunning());
        QCOMPARE(stopped.count(), 2);  // the worker's end reports too
        QCOMPARE(b.WorkersStarted(), 1);
    }

    void threeQuickFolderChoicesStartTwoWorkers() {
        HeldRenderer held;
        TThumbnail b;
        b.resize(500, 300);
        b.SetRenderer(held.make());
        const QString a = Folder("qa", test::Numbered("a%1.jpg", 3)), bf = Folder("qb", test::Numbered("b%1.jpg", 3)),
                      c = Folder("qc", test::Numbered("c%1.jpg", 2));
        QSignalSpy stopped(&b, &TThumbnail::OnStopped);
        b.SetFolder(a);
        b.SetFolder(bf);
        b.SetFolder(c);
        QCOMPARE(b.WorkersStarted(), 1);
        QCOMPARE(b.CurrentFolder(), a + '/');
        QTRY_COMPARE(b.CurrentFolder(), c + '/');  // the first worker stopped inside its first item
        QCOMPARE(b.WorkersStarted(), 2);
        QCOMPARE(stopped.count(), 0);
        held.release = true;
        QTRY_VERIFY(!b.IsRunning());
        QCOMPARE(stopped.count(), 1);
        QCOMPARE(b.ItemCount(), 2);
        QCOMPARE(b.WorkersStarted(), 2);
    }

    void stopReportsOnceTheWorkerHasEnded() {
        HeldRenderer held;
        TThumbnail b;
        b.SetRenderer(held.make());
        QSignalSpy stopped(&b, &TThumbnail::OnStopped);
        b.Stop();  // nothing runs: at once
        QCOMPARE(stopped.count(), 1);
        b.SetFolder(Folder("stop", test::Numbered("s%1.jpg", 3)));
        b.Stop();
        QCOMPARE(stopped.count(), 1);
        QTRY_COMPARE(stopped.count(), 2);
        QVERIFY(!b.IsRunning());
    }

    void vanishedFileRaisesNoSelect() {
        auto b = Browser(QSize(620, 420), Folder("vanish", test::Numbered("v%1.jpg", 4)));
        QVERIFY(QFile::remove(b->CurrentFolder() + QStringLiteral("v002.jpg")));
        QSignalSpy select(b.get(), &TThumbnail::OnSelect);
        QTest::mouseClick(b->Surface(), Qt::LeftButton, {}, CellCentre(2, 4));
        QCOMPARE(select.count(), 0);
        QVERIFY(b->Items()[2].Selected);
    }
};

QTEST_MAIN(ThumbnailBrowserTest)
#include "test_thumbnail_browser.moc"
