#pragma once
// Helpers shared by the sound tests: tones, decoding an MP3 with mpg123 directly (not through
// our own reader), and energy measures.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>
#include <cmath>
#include <cstdint>
#include <mpg123.h>
#include <vector>

namespace velmora::testing {

// Runs the event loop until pred holds or the time is up; returns pred's last value.
template <class Pred>
bool waitFor(Pred pred, int ms) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

inline void pump(int ms) {
    waitFor([] { return false; }, ms);
}

inline std::vector<int16_t> tone(double hz, int rate, int channels, double seconds, double amplitude = 12000) {
    const size_t frames = size_t(rate * seconds);
    std::vector<int16_t> s(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) s[i * size_t(channels) + size_t(c)] = int16_t(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    return s;
}

inline double rms(const int16_t* s, size_t n) {
    if (n == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(n));
}

struct Decoded {
    bool ok = false;
    long rate = 0;
    int channels = 0;
    int bitrate = 0;  // kbit/s of the first frame
    int vbr = -1;
    std::vector<int16_t> samples;  // interleaved
    double seconds() const { return rate && channels ? double(samples.size()) / channels / double(rate) : 0; }
};

inline Decoded decodeMp3(const QString& path) {
    Decoded d;
    mpg123_init();
    int err = 0;
    mpg123_handle* h = mpg123_new(nullptr, &err);
    if (!h) return d;
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(h);
    const long* rates = nullptr;
    size_t nr = 0;
    mpg123_rates(&rates, &nr);
    for (size_t i = 0; i < nr; ++i) mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    int enc = 0;
    if (mpg123_open(h, path.toLocal8Bit().constData()) == MPG123_OK && mpg123_getformat(h, &d.rate, &d.channels, &enc) == MPG123_OK) {
        mpg123_frameinfo fi;
        if (mpg123_info(h, &fi) == MPG123_OK) {
            d.bitrate = fi.bitrate;
            d.vbr = fi.vbr;
        }
        unsigned char buf[16384];
        size_t done = 0;
        int r;
        while ((r = mpg123_read(h, buf, sizeof buf, &done)) == MPG123_OK || r == MPG123_NEW_FORMAT || done > 0) {
            const auto* s = reinterpret_cast<const int16_t*>(buf);
            d.samples.insert(d.samples.end(), s, s + done / 2);
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
        }
        d.ok = true;
    }
    mpg123_close(h);
    mpg123_delete(h);
    return d;
}

// RMS of the loudest and of the quietest window of the given length (in frames, mono mix).
inline void windowLevels(const Decoded& d, size_t windowFrames, double* loudest, double* quietest) {
    *loudest = 0;
    *quietest = 1e9;
    const size_t ch = size_t(std::max(1, d.channels));
    const size_t frames = d.samples.size() / ch;
    for (size_t at = 0; at + windowFrames <= frames; at += windowFrames) {
        const double r = rms(d.samples.data() + at * ch, windowFrames * ch);
        *loudest = std::max(*loudest, r);
        *quietest = std::min(*quietest, r);
    }
}

}  // namespace velmora::testing
