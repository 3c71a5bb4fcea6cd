// Stand-ins for a sound server. The silent one lists no devices, records silence and consumes
// played sound at real-time pace, so that recording and playback run their course; the
// unavailable one, used where no server answers, opens nothing.

#include "AudioBackend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Tick = std::chrono::milliseconds(20);

// Runs step(framesDue) every tick on its own thread until stopped.
class Pacer {
public:
    template <class Step>
    void start(int rate, Step step) {
        thread_ = std::thread([this, rate, step]() mutable {
            const auto t0 = Clock::now();
            int64_t done = 0;
            std::unique_lock<std::mutex> lock(m_);
            while (!stop_) {
                cv_.wait_for(lock, Tick, [this] { return stop_; });
                if (stop_) break;
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
                const int64_t due = us * rate / 1000000 - done;
                if (due <= 0) continue;
                lock.unlock();
                step(due);
                lock.lock();
                done += due;
            }
        });
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
};

class NullCapture : public CaptureStream {
public:
    NullCapture(int rate, int channels, CaptureCallback cb) {
        pacer_.start(rate, [channels, cb, silence = std::vector<int16_t>()](int64_t frames) mutable {
            silence.assign(size_t(frames) * size_t(channels), 0);
            cb(silence.data(), silence.size());
        });
    }
    ~NullCapture() override { pacer_.stop(); }

private:
    Pacer pacer_;
};

class NullPlayback : public PlaybackStream {
public:
    NullPlayback(int rate, int channels, Pull pull, Drained drained) {
        pacer_.start(rate, [this, channels, pull, drained, buffer = std::vector<int16_t>()](int64_t frames) mutable {
            if (finished_) return;
            buffer.resize(size_t(frames) * size_t(channels));
            const size_t got = pull(buffer.data(), buffer.size());
            played_ += int64_t(got / size_t(channels));
            if (got < buffer.size() && draining_) {
                finished_ = true;
                drained();
            }
        });
    }
    ~NullPlayback() override { pacer_.stop(); }
    void kick() override {}
    void drain() override { draining_ = true; }
    int64_t playedFrames() override { return played_; }

private:
    std::atomic<bool> draining_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int64_t> played_{0};
    Pacer pacer_;  // last: its thread stops before the fields above go
};

class NullBackend : public AudioBackend {
public:
    QString name() const override { return QStringLiteral("none"); }
    QVector<AudioDevice> sources() override { return {}; }
    QVector<AudioDevice> sinks() override { return {}; }
    bool selectPort(bool, const QString&, const QString&) override { return false; }
    int volume(bool, const QString&) override { return 0; }
    bool setVolume(bool, const QString&, int) override { return false; }
    bool setMute(bool, const QString&, bool) override { return false; }
    std::unique_ptr<CaptureStream> openCapture(const QString&, int rate, int channels, CaptureCallback onData,
                                               std::function<void()>) override {
        if (rate <= 0 || channels < 1 || channels > 2) return nullptr;
        return std::make_unique<NullCapture>(rate, channels, std::move(onData));
    }
    std::unique_ptr<PlaybackStream> openPlayback(const QString&, int rate, int channels, PlaybackStream::Pull pull,
                                                 PlaybackStream::Drained drained, int) override {
        if (rate <= 0 || channels < 1 || channels > 2) return nullptr;
        return std::make_unique<NullPlayback>(rate, channels, std::move(pull), std::move(drained));
    }
};

// No devices like the silent backend, but nothing opens either: sound is reported missing.
class UnavailableBackend : public NullBackend {
public:
    QString name() const override { return QStringLiteral("unavailable"); }
    bool available() const override { return false; }
    std::unique_ptr<CaptureStream> openCapture(const QString&, int, int, CaptureCallback, std::function<void()>) override {
        return nullptr;
    }
    std::unique_ptr<PlaybackStream> openPlayback(const QString&, int, int, PlaybackStream::Pull, PlaybackStream::Drained,
                                                 int) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<AudioBackend> AudioBackend::createNull() { return std::make_shared<NullBackend>(); }
std::shared_ptr<AudioBackend> AudioBackend::createUnavailable() { return std::make_shared<UnavailableBackend>(); }

}  // namespace velmora
