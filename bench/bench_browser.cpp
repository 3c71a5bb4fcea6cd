// velmora-bench-browser: the thumbnail browser as a user meets it, timed from inside.
//   respond FOLDER [ROUNDS]  ticks of a 5 ms timer on the user-interface thread while the whole
//                            folder is thumbnailed and the view is scrolled end to end and back:
//                            median and worst gap between ticks
//   first FOLDER [ROUNDS]    from the folder's choice to the 12th visible thumbnail painted,
//                            against the floor: the same 12 files (the first 12 by name) decoded
//                            one after another by libjpeg at the DCT scale the thumbnails use
//   large FOLDER [ROUNDS]    a large folder: from its choice to the first visible thumbnail
//                            painted, and to all visible ones
// Each round uses a fresh browser; a warm-up round comes first. Prints one line per round and
// the medians.

#include "pictures/ui/Thumbnailer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

using namespace velmora;

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The browser as in the program's step: 12 cells on screen (4 columns, 3 rows).
std::unique_ptr<TThumbnail> MakeBrowser() {
    auto b = std::make_unique<TThumbnail>();
    b->resize(4 * (CellWidth + CellSpacing) + CellSpacing + 24, 3 * (CellHeight + CellSpacing) + CellSpacing + 4);
    b->show();
    return b;
}

// Milliseconds from the folder's choice until `cells` visible thumbnails have been painted.
double TimeToPainted(const QString& folder, int cells, double* first = nullptr) {
    auto b = MakeBrowser();
    QEventLoop loop;
    QElapsedTimer clock;
    double firstMs = -1, doneMs = -1;
    QObject::connect(b.get(), &TThumbnail::Painted, [&](int n) {
        if (n >= 1 && firstMs < 0) firstMs = clock.nsecsElapsed() / 1e6;
        if (n >= cells && doneMs < 0) {
            doneMs = clock.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    clock.start();
    b->SetFolder(folder);
    loop.exec();
    b->Stop();
    QEventLoop end;
    QObject::connect(b.get(), &TThumbnail::OnStopped, &end, &QEventLoop::quit);
    if (b->IsRunning()) end.exec();
    if (first) *first = firstMs;
    return doneMs;
}

// The floor: one process, the same files decoded by libjpeg at 1/8 with the same settings as the
// thumbnails' decoder, one after another.
double DecodeFloor(const QStringList& files) {
    QElapsedTimer clock;
    clock.start();
    std::vector<uint8_t> row;
    for (const QString& file : files) {
        std::FILE* f = std::fopen(QFile::encodeName(file).constData(), "rb");
        if (!f) continue;
        jpeg_decompress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_stdio_src(&c, f);
        jpeg_read_header(&c, TRUE);
        // The decode the thumbnails themselves ask for: 1/8 scale, plain chroma upsampling.
        c.scale_num = 1;
        c.scale_denom = 8;
        c.do_fancy_upsampling = FALSE;
        c.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&c);
        row.resize(size_t(c.output_width) * size_t(c.output_components));
        while (c.output_scanline < c.output_height) {
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&c, &r, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        std::fclose(f);
    }
    return clock.nsecsElapsed() / 1e6;
}

class PaintClock : public QObject {
public:
    explicit PaintClock(const QElapsedTimer& clock) : clock_(clock) {}
    void Ended() {
        if (start_ < 0) return;
        longest = std::max(longest, (clock_.nsecsElapsed() - start_) / 1e6);
        ++count;
        start_ = -1;
    }
    double longest = 0;
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) start_ = clock_.nsecsElapsed();
        return false;
    }

private:
    const QElapsedTimer& clock_;
    qint64 start_ = -1;
};

int Respond(const QString& folder, int rounds) {
    std::vector<double> medians, worsts;
    for (int round = 0; round <= rounds; ++round) {
        auto b = MakeBrowser();
        std::vector<double> gaps;
        QElapsedTimer clock;
        qint64 last = -1;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0) gaps.push_back((now - last) / 1e6);
            last = now;
        });
        // The view goes from the top to the end and back while the thumbnails are made, one
        // step of the bar's small step every 20 ms.
        int direction = 1;
        QTimer scroll;
        scroll.setInterval(20);
        QObject::connect(&scroll, &QTimer::timeout, [&] {
            QScrollBar* bar = b->ScrollBar();
            if (bar->isHidden()) return;
            const int next = bar->value() + direction * bar->singleStep();
            if (next >= bar->maximum()) direction = -1;
            if (next <= 0) direction = 1;
            bar->setValue(std::clamp(next, 0, bar->maximum()));
        });
        // The longest paint of the surface, to tell our own work from the machine's.
        PaintClock paints(clock);
        b->Surface()->installEventFilter(&paints);
        QObject::connect(b.get(), &TThumbnail::Painted, [&](int) { paints.Ended(); });
        QEventLoop loop;
        QObject::connect(b.get(), &TThumbnail::OnStopped, &loop, &QEventLoop::quit);
        clock.start();
        tick.start();
        scroll.start();
        b->SetFolder(folder);
        loop.exec();
        tick.stop();
        scroll.stop();
        const double median = Median(gaps), worst = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
        std::vector<double> sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
        const auto over = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 16; });
        std::printf("%s respond: %zu ticks in %.1f s, gap median %.2f ms, 99th percentile %.2f ms, worst %.2f ms, "
                    "%zd gaps over 16 ms; %d paints, longest %.2f ms\n",
                    round ? "round" : "warm-up", gaps.size(), clock.nsecsElapsed() / 1e9, median, p99, worst, over,
                    paints.count, paints.longest);
        std::fflush(stdout);
        if (round) {
            medians.push_back(median);
            worsts.push_back(worst);
        }
    }
    std::printf("respond: gap median %.2f ms (goal <= 16), worst gap median over rounds %.2f ms, largest %.2f ms (goal <= 33)\n",
                Median(medians), Median(worsts), *std::max_element(worsts.begin(), worsts.end()));
    return 0;
}

int First(const QString& folder, int rounds) {
    const std::vector<ThumbnailEntry> entries = ListPictureFiles(folder);
    if (entries.size() < 12) {
        std::fprintf(stderr, "first: the folder needs at least 12 pictures\n");
        return 2;
    }
    QStringList twelve;
    for (int i = 0; i < 12; ++i) twelve << folder + entries[size_t(i)].FileName;
    std::vector<double> ours, floors, ratios;
    for (int round = 0; round <= rounds; ++round) {
        const double floor = DecodeFloor(twelve);
        const double t = TimeToPainted(folder, 12);
        std::printf("%s first: 12th thumbnail painted %.1f ms, libjpeg 1/8 floor %.1f ms, ratio %.3f\n",
                    round ? "round" : "warm-up", t, floor, t / floor);
        std::fflush(stdout);
        if (round) {
            ours.push_back(t);
            floors.push_back(floor);
            ratios.push_back(t / floor);
        }
    }
    std::printf("first: median %.1f ms, floor median %.1f ms, ratio median %.3f (goal <= 1.15)\n", Median(ours),
                Median(floors), Median(ratios));
    return 0;
}

int Large(const QString& folder, int rounds) {
    std::vector<double> firsts, alls;
    for (int round = 0; round <= rounds; ++round) {
        double first = -1;
        const double all = TimeToPainted(folder, 12, &first);
        std::printf("%s large: first visible thumbnail %.1f ms, all 12 visible %.1f ms\n", round ? "round" : "warm-up",
                    first, all);
        std::fflush(stdout);
        if (round) {
            firsts.push_back(first);
            alls.push_back(all);
        }
    }
    std::printf("large: first visible thumbnail median %.1f ms, all visible median %.1f ms (goal <= 1000)\n",
                Median(firsts), Median(alls));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() >= 2) {
        QString folder = args[1];
        if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
        const int rounds = args.size() >= 3 ? std::max(1, args[2].toInt()) : 5;
        if (args[0] == QLatin1String("respond")) return Respond(folder, rounds);
        if (args[0] == QLatin1String("first")) return First(folder, rounds);
        if (args[0] == QLatin1String("large")) return Large(folder, rounds);
    }
    std::fprintf(stderr, "usage: velmora-bench-browser respond|first|large FOLDER [ROUNDS]\n");
    return 2;
}
