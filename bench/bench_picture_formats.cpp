// Decoding time of our own readers on 4000 x 3000 photo-like pictures. The files are written to
// a folder (the first argument, or a temporary one) so that other tools can be timed on the
// same bytes, e.g. `convert FILE null:`.
//
//   bench_picture_formats [FOLDER] [RUNS] [ONLY-THIS-FILE]

#include "pictures/Picture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

using namespace velmora;

namespace {

constexpr int W = 4000, H = 3000;

// Smooth gradients with a little noise: runs are short, as in a photograph.
std::vector<uint8_t> Photo() {
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int n = int(seed >> 29);  // 0..7
            uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
            p[0] = uint8_t((x * 255 / W + n) & 255);
            p[1] = uint8_t((y * 255 / H + n) & 255);
            p[2] = uint8_t(((x + y) / 28 + n) & 255);
        }
    return rgb;
}

void Le16(std::vector<uint8_t>& o, int v) { o.push_back(uint8_t(v)); o.push_back(uint8_t(v >> 8)); }
void Be16(std::vector<uint8_t>& o, int v) { o.push_back(uint8_t(v >> 8)); o.push_back(uint8_t(v)); }
void Be32(std::vector<uint8_t>& o, uint32_t v) { Be16(o, int(v >> 16)); Be16(o, int(v & 0xFFFF)); }

std::vector<uint8_t> Targa(const std::vector<uint8_t>& rgb, bool rle) {
    std::vector<uint8_t> o = {0, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Le16(o, W);
    Le16(o, H);
    o.push_back(24);
    o.push_back(0);
    for (int y = H - 1; y >= 0; --y) {
        const uint8_t* row = &rgb[size_t(y) * W * 3];
        for (int x = 0; x < W;) {
            int n = 1, copies;
            if (rle) {
                while (x + n < W && n < 128 && !std::memcmp(row + (x + n) * 3, row + x * 3, 3)) ++n;
                if (n > 1) {
                    o.push_back(uint8_t(0x80 | (n - 1)));
                    copies = 1;
                } else {
                    while (x + n < W && n < 128 && std::memcmp(row + (x + n) * 3, row + (x + n - 1) * 3, 3)) ++n;
                    o.push_back(uint8_t(n - 1));
                    copies = n;
                }
            } else {
                n = copies = W;
            }
            for (int i = 0; i < copies; ++i) {
                const uint8_t* p = row + (x + i) * 3;
                o.insert(o.end(), {p[2], p[1], p[0]});
            }
            x += n;
        }
    }
    return o;
}

std::vector<uint8_t> Pcx(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> o = {0x0A, 5, 1, 8, 0, 0, 0, 0};
    Le16(o, W - 1);
    Le16(o, H - 1);
    Le16(o, 72);
    Le16(o, 72);
    o.resize(65);
    o.push_back(3);
    Le16(o, W);
    Le16(o, 1);
    o.resize(128);
    for (int y = 0; y < H; ++y)
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < W;) {
                const uint8_t v = rgb[(size_t(y) * W + x) * 3 + c];
                int n = 1;
                while (x + n < W && n < 63 && rgb[(size_t(y) * W + x + n) * 3 + c] == v) ++n;
                if (n > 1 || v >= 0xC0) o.push_back(uint8_t(0xC0 | n));
                o.push_back(v);
                x += n;
            }
    return o;
}

std::vector<uint8_t> Psd(const std::vector<uint8_t>& rgb, bool rle) {
    std::vector<uint8_t> o = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    Be16(o, 3);
    Be32(o, H);
    Be32(o, W);
    Be16(o, 8);
    Be16(o, 3);
    Be32(o, 0);
    Be32(o, 0);
    Be32(o, 0);
    Be16(o, rle ? 1 : 0);
    if (!rle) {
        for (int c = 0; c < 3; ++c)
            for (size_t i = 0; i < size_t(W) * H; ++i) o.push_back(rgb[i * 3 + c]);
        return o;
    }
    std::vector<uint8_t> data;
    std::vector<int> counts;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < H; ++y) {
            const size_t before = data.size();
            for (int x = 0; x < W;) {
                auto at = [&](int i) { return rgb[(size_t(y) * W + i) * 3 + c]; };
                int n = 1;
                while (x + n < W && n < 128 && at(x + n) == at(x)) ++n;
                if (n > 1) {
                    data.push_back(uint8_t(1 - n));
                    data.push_back(at(x));
                } else {
                    while (x + n < W && n < 128 && at(x + n) != at(x + n - 1)) ++n;
                    data.push_back(uint8_t(n - 1));
                    for (int i = 0; i < n; ++i) data.push_back(at(x + i));
                }
                x += n;
            }
            counts.push_back(int(data.size() - before));
        }
    for (int n : counts) Be16(o, n);
    o.insert(o.end(), data.begin(), data.end());
    return o;
}

std::vector<uint8_t> Ppm(const std::vector<uint8_t>& rgb) {
    const QByteArray head = QStringLiteral("P6\n%1 %2\n255\n").arg(W).arg(H).toLatin1();
    std::vector<uint8_t> o(head.begin(), head.end());
    o.insert(o.end(), rgb.begin(), rgb.end());
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir temp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path();
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 7;
    const char* only = argc > 3 ? argv[3] : nullptr;
    QDir().mkpath(folder);

    const std::vector<uint8_t> rgb = Photo();
    const struct { const char* name; const char* type; std::vector<uint8_t> bytes; } files[] = {
        {"photo_raw.tga", "TGA", Targa(rgb, false)}, {"photo_rle.tga", "TGA", Targa(rgb, true)},
        {"photo.pcx", "PCX", Pcx(rgb)},              {"photo_rle.psd", "PSD", Psd(rgb, true)},
        {"photo_raw.psd", "PSD", Psd(rgb, false)},   {"photo.ppm", "PPM", Ppm(rgb)},
    };
    std::printf("%-16s %10s %12s %12s\n", "file", "bytes", "median ms", "cpu ms");
    for (const auto& f : files) {
        if (only && std::strcmp(only, f.name) != 0) continue;
        const QString path = folder + QLatin1Char('/') + QLatin1String(f.name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(reinterpret_cast<const char*>(f.bytes.data()), qint64(f.bytes.size())) != qint64(f.bytes.size()))
            return 1;
        out.close();
        std::vector<double> times, cpu;
        for (int r = 0; r < runs; ++r) {
            PictureBitmap bmp;
            PictureInfo info;
            QElapsedTimer t;
            timespec c0{}, c1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
            t.start();
            const bool ok = DecodePicture(path, f.type, {}, bmp, info);
            times.push_back(double(t.nsecsElapsed()) / 1e6);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
            cpu.push_back(double(c1.tv_sec - c0.tv_sec) * 1e3 + double(c1.tv_nsec - c0.tv_nsec) / 1e6);
            if (!ok || bmp.width != W || bmp.height != H || bmp.row(0)[0] != rgb[2] || bmp.row(0)[2] != rgb[0]) {
                std::fprintf(stderr, "%s does not decode (%d %dx%d)\n", f.name, int(ok), bmp.width, bmp.height);
                return 1;
            }
        }
        std::sort(times.begin(), times.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("%-16s %10zu %12.1f %12.1f\n", f.name, f.bytes.size(), times[times.size() / 2], cpu[cpu.size() / 2]);
    }
    return 0;
}
