// velmora-bench-ui-gaps: how long the user-interface thread goes without running its event loop,
// measured as the largest gap between the ticks of a 5 ms timer on that thread.
//   startup [missing|silent]  start-up as the program does it (splash, main window made from
//                             the event loop, shown), with PULSE_SERVER naming a socket that
//                             does not exist or one that never answers; measured for 3 s
//   musiclist FOLDER          the music step listing FOLDER, until its last row is in
// Prints one line of figures in milliseconds; bench/ui-gaps.sh runs rounds and takes medians.

#include "app/About.h"
#include "app/Main.h"
#include "core/Definition.h"
#include "sound/ui/MusicStep.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Ticks of a 5 ms timer; the largest gap between two ticks since the last reset.
class GapMeter {
public:
    GapMeter() {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) worst_ = std::max(worst_, now - last_);
            last_ = now;
            if (splitPending_) {
                splitPending_ = false;
                worstBeforeSplit_ = worst_;
                worst_ = 0;
                splitAt_ = now;
            }
        });
        timer_.start(5);
    }
    void reset() { worst_ = 0; }
    // The next tick closes the first part of the measurement (the gap it ends counts there).
    void splitAtNextTick() { splitPending_ = true; }
    double worstMs() const { return double(worst_) / 1e6; }
    double worstBeforeSplitMs() const { return double(worstBeforeSplit_) / 1e6; }
    double sinceSplitMs() const { return double(clock_.nsecsElapsed() - splitAt_) / 1e6; }
    double nowMs() const { return double(clock_.nsecsElapsed()) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 worst_ = 0;
    bool splitPending_ = false;
    qint64 worstBeforeSplit_ = 0;
    qint64 splitAt_ = 0;
};

// With VELMORA_BENCH_TRACE set, every event that keeps the thread longer than 10 ms is named.
struct SlowEvents {
    static bool notify(QObject* receiver, QEvent* event, const std::function<bool()>& deliver) {
        // Named before delivery: the event may delete its receiver (and itself).
        const char* className = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const int type = int(event->type());
        QElapsedTimer t;
        t.start();
        const bool r = deliver();
        const qint64 ms = t.elapsed();
        if (ms >= 10)
            std::fprintf(stderr, "slow %lld ms: event %d to %s %s\n", static_cast<long long>(ms), type, className,
                         qPrintable(name));
        return r;
    }
};

// Calls once on the first paint of a widget.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<void()> then) : then_(std::move(then)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && then_) std::exchange(then_, nullptr)();
        return false;
    }

private:
    std::function<void()> then_;
};

class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!trace_) return QApplication::notify(receiver, event);
        return SlowEvents::notify(receiver, event, [&] { return QApplication::notify(receiver, event); });
    }
    bool trace_ = !qEnvironmentVariableIsEmpty("VELMORA_BENCH_TRACE");
};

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

int startup(QApplication& app) {
    GapMeter meter;
    TfrmAbout splash;
    std::unique_ptr<TfrmMain> frmMain;
    double made = 0, shown = 0, worstAfter = 0, watched = 0;
    // The gap that ends with the tick after the first paint holds the making of the window and
    // its first frame; what follows is the running window, where the sound server is looked
    // for, the devices are set up and the first folders are listed.
    FirstPaint firstPaint([&] {
        shown = meter.nowMs();
        meter.splitAtNextTick();
        // Taken before quitting: quitting closes the window, which saves the side files.
        QTimer::singleShot(3000, &app, [&] {
            worstAfter = meter.worstMs();
            watched = meter.sinceSplitMs();
            app.quit();
        });
    });
    auto start = [&] {
        if (frmMain) return;
        const double t0 = meter.nowMs();
        InitFolders();
        frmMain = std::make_unique<TfrmMain>();
        frmMain->installEventFilter(&firstPaint);
        frmMain->show();
        splash.hide();
        made = meter.nowMs() - t0;
        shown = meter.nowMs();
    };
    QObject::connect(&splash, &TfrmAbout::Painted, &app, start, Qt::QueuedConnection);
    splash.show();
    const double t0 = meter.nowMs();
    app.exec();
    std::printf("construct_ms %.1f shown_at_ms %.1f worst_gap_until_first_frame_ms %.1f worst_gap_after_ms %.1f "
                "watched_ms %.0f\n",
                made, shown - t0, meter.worstBeforeSplitMs(), worstAfter, watched);
    frmMain.reset();
    return 0;
}

int musicList(QApplication& app, const QString& folder) {
    QWidget page;
    page.resize(723, 187);
    auto* tree = new QFrame(&page);
    tree->setGeometry(2, 2, 233, 183);
    auto* play = new QFrame(&page);
    play->setGeometry(239, 2, 482, 183);
    TMusicStep step(tree, play, QString(), MediaPlayer::Output::Clock);
    page.show();
    GapMeter meter;
    double startedAt = 0, filled = 0, worst = 0;
    QTimer::singleShot(200, &app, [&] {
        meter.reset();
        startedAt = meter.nowMs();
        step.SelectFolder(folder);
        step.stvMusicClick();
    });
    QObject::connect(&step, &TMusicStep::MusicListFilled, &app, [&] {
        if (startedAt <= 0) return;
        filled = meter.nowMs() - startedAt;
        worst = meter.worstMs();
        app.quit();
    });
    app.exec();
    std::printf("rows %d fill_ms %.1f worst_gap_ms %.1f\n", step.lvPlayList->rowCount(), filled, worst);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QTemporaryDir sockets;
    if (mode == QLatin1String("startup")) {
        const QString socket = sockets.filePath("native");
        if (argc > 2 && QLatin1String(argv[2]) == QLatin1String("silent") && listenSilently(socket) < 0) return 2;
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + socket));
    }
    TracingApplication app(argc, argv);
    if (mode == QLatin1String("startup")) return startup(app);
    if (mode == QLatin1String("musiclist") && argc > 2) return musicList(app, QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: velmora-bench-ui-gaps startup [missing|silent] | musiclist FOLDER\n");
    return 2;
}
