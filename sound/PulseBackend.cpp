// The audio backend over a PulseAudio server, through the threaded main loop of libpulse. Every
// call from our side takes the main-loop lock; stream callbacks run on the main loop's thread
// with that lock held. Every wait for the server has a time-out: a server that stops answering
// costs one time-out, after which the backend gives up on it and fails at once.

#include "AudioBackend.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace velmora {

namespace {

class Lock {
public:
    explicit Lock(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
    ~Lock() { pa_threaded_mainloop_unlock(ml_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* ml_;
};

QString text(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

pa_sample_spec specFor(int rate, int channels) {
    pa_sample_spec sampleFormat;
    sampleFormat.format = PA_SAMPLE_S16LE;
    sampleFormat.rate = uint32_t(rate);
    sampleFormat.channels = uint8_t(channels);
    return sampleFormat;
}

class PulseCapture : public CaptureStream {
public:
    PulseCapture(pa_threaded_mainloop* ml, pa_stream* s, CaptureCallback cb, std::function<void()> failed)
        : ml_(ml), s_(s), cb_(std::move(cb)), failed_(std::move(failed)) {}
    ~PulseCapture() override {
        Lock lock(ml_);
        pa_stream_set_read_callback(s_, nullptr, nullptr);
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        pa_stream_disconnect(s_);
        pa_stream_unref(s_);
    }
    static void onRead(pa_stream* s, size_t, void* self) {
        auto* me = static_cast<PulseCapture*>(self);
        const void* data = nullptr;
        size_t n = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0) return;
            // A hole (data null) carries no samples; odd bytes cannot happen with whole frames.
            if (data) me->cb_(static_cast<const int16_t*>(data), n / 2);
            pa_stream_drop(s);
        }
    }
    static void onState(pa_stream* s, void* self) {
        auto* me = static_cast<PulseCapture*>(self);
        const pa_stream_state_t st = pa_stream_get_state(s);
        if ((st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !me->reported_.exchange(true) && me->failed_)
            me->failed_();
    }

private:
    pa_threaded_mainloop* ml_;
    pa_stream* s_;
    CaptureCallback cb_;
    std::function<void()> failed_;
    std::atomic<bool> reported_{false};
};

class PulsePlayback : public PlaybackStream {
public:
    PulsePlayback(pa_threaded_mainloop* ml, pa_stream* s, int rate, int channels, Pull pull, Drained drained)
        : ml_(ml), s_(s), rate_(rate), channels_(channels), pull_(std::move(pull)), drained_(std::move(drained)) {}
    ~PulsePlayback() override {
        Lock lock(ml_);
        pa_stream_set_write_callback(s_, nullptr, nullptr);
        if (drainOp_) {
            pa_operation_cancel(drainOp_);
            pa_operation_unref(drainOp_);
        }
        pa_stream_disconnect(s_);
        pa_stream_unref(s_);
    }
    void kick() override {
        Lock lock(ml_);
        fillWritable();
    }
    void drain() override {
        Lock lock(ml_);
        draining_ = true;
        fillWritable();
    }
    int64_t playedFrames() override {
        Lock lock(ml_);
        pa_usec_t usec = 0;
        if (pa_stream_get_time(s_, &usec) < 0) return lastPlayed_;
        lastPlayed_ = std::max<int64_t>(lastPlayed_, int64_t(usec * uint64_t(rate_) / 1000000u));
        return lastPlayed_;
    }
    int64_t queuedFrames() override {
        Lock lock(ml_);
        pa_usec_t usec = 0;
        int negative = 0;
        if (pa_stream_get_latency(s_, &usec, &negative) < 0 || negative) return 0;
        return int64_t(usec * uint64_t(rate_) / 1000000u);
    }
    void flush() override {
        Lock lock(ml_);
        if (pa_stream_get_state(s_) != PA_STREAM_READY) return;
        // Not waited for: the server drops its queue when the request arrives.
        if (pa_operation* op = pa_stream_flush(s_, nullptr, nullptr)) pa_operation_unref(op);
    }
    static void onWrite(pa_stream*, size_t n, void* self) { static_cast<PulsePlayback*>(self)->fill(n); }
    static void onDrained(pa_stream*, int, void* self) {
        auto* me = static_cast<PulsePlayback*>(self);
        if (me->drainOp_) {
            pa_operation_unref(me->drainOp_);
            me->drainOp_ = nullptr;
        }
        if (me->drained_) me->drained_();
    }

private:
    void fillWritable() {
        if (pa_stream_get_state(s_) != PA_STREAM_READY) return;
        const size_t n = pa_stream_writable_size(s_);
        if (n != size_t(-1)) fill(n);
    }
    void fill(size_t bytes) {
        if (drainStarted_) return;
        const size_t want = bytes / 2 / size_t(channels_) * size_t(channels_);
        size_t got = 0;
        if (want > 0) {
            buffer_.resize(want);
            got = pull_(buffer_.data(), want);
            if (got > 0) pa_stream_write(s_, buffer_.data(), got * 2, nullptr, 0, PA_SEEK_RELATIVE);
        }
        if (draining_ && got < want) {
            drainStarted_ = true;
            // A short sound may not have filled the start-up buffer: start it anyway.
            if (pa_operation* t = pa_stream_trigger(s_, nullptr, nullptr)) pa_operation_unref(t);
            drainOp_ = pa_stream_drain(s_, &PulsePlayback::onDrained, this);
        }
    }

    pa_threaded_mainloop* ml_;
    pa_stream* s_;
    int rate_, channels_;
    Pull pull_;
    Drained drained_;
    std::vector<int16_t> buffer_;
    bool draining_ = false;
    bool drainStarted_ = false;
    pa_operation* drainOp_ = nullptr;
    int64_t lastPlayed_ = 0;
};

class PulseBackend : public AudioBackend {
public:
    ~PulseBackend() override {
        if (ml_) pa_threaded_mainloop_stop(ml_);
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        if (ml_) pa_threaded_mainloop_free(ml_);
    }

    bool connect(int timeoutMs) {
        ml_ = pa_threaded_mainloop_new();
        if (!ml_) return false;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Velmora");
        ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(ml_), "Velmora", props);
        pa_proplist_free(props);
        if (!ctx_) return false;
        pa_context_set_state_callback(ctx_, [](pa_context*, void* ml) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); }, ml_);
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        if (pa_threaded_mainloop_start(ml_) < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pa_context_state_t st;
            {
                Lock lock(ml_);
                st = pa_context_get_state(ctx_);
            }
            if (st == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(st) || std::chrono::steady_clock::now() > deadline) return false;
            QThread::msleep(5);
        }
    }

    QString name() const override { return QStringLiteral("PulseAudio"); }

    QVector<AudioDevice> sources() override { return devices(true); }
    QVector<AudioDevice> sinks() override { return devices(false); }

    bool selectPort(bool input, const QString& device, const QString& port) override {
        if (port.isEmpty()) return true;
        const QByteArray d = device.toUtf8(), p = port.toUtf8();
        Lock lock(ml_);
        if (!usable()) return false;
        pa_operation* op = input ? pa_context_set_source_port_by_name(ctx_, d.constData(), p.constData(), &success, this)
                                 : pa_context_set_sink_port_by_name(ctx_, d.constData(), p.constData(), &success, this);
        return wait(op);
    }

    int volume(bool input, const QString& device) override {
        Info info = infoOf(input, device);
        if (!info.found) return 0;
        return int(std::min<pa_volume_t>(pa_cvolume_avg(&info.volume), 65535));
    }

    bool setVolume(bool input, const QString& device, int volume) override {
        Info info = infoOf(input, device);
        if (!info.found) return false;
        pa_cvolume cv;
        pa_cvolume_set(&cv, info.volume.channels, pa_volume_t(std::clamp(volume, 0, 65535)));
        const QByteArray d = device.toUtf8();
        Lock lock(ml_);
        if (!usable()) return false;
        pa_operation* op = input ? pa_context_set_source_volume_by_name(ctx_, d.constData(), &cv, &success, this)
                                 : pa_context_set_sink_volume_by_name(ctx_, d.constData(), &cv, &success, this);
        return wait(op);
    }

    bool setMute(bool input, const QString& device, bool mute) override {
        const QByteArray d = device.toUtf8();
        Lock lock(ml_);
        if (!usable()) return false;
        pa_operation* op = input ? pa_context_set_source_mute_by_name(ctx_, d.constData(), mute, &success, this)
                                 : pa_context_set_sink_mute_by_name(ctx_, d.constData(), mute, &success, this);
        return wait(op);
    }

    std::unique_ptr<CaptureStream> openCapture(const QString& device, int rate, int channels, CaptureCallback onData,
                                               std::function<void()> failed) override {
        if (rate <= 0 || channels < 1 || channels > 2) return nullptr;
        const pa_sample_spec sampleFormat = specFor(rate, channels);
        Lock lock(ml_);
        if (!usable()) return nullptr;
        pa_stream* s = pa_stream_new(ctx_, "Voice recording", &sampleFormat, nullptr);
        if (!s) return nullptr;
        auto stream = std::make_unique<PulseCapture>(ml_, s, std::move(onData), std::move(failed));
        pa_stream_set_read_callback(s, &PulseCapture::onRead, stream.get());
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = uint32_t(pa_usec_to_bytes(50 * 1000, &sampleFormat));  // 50 ms pieces keep the level display live
        const QByteArray d = device.toUtf8();
        if (pa_stream_connect_record(s, d.isEmpty() ? nullptr : d.constData(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return nullptr;
        if (!waitReady(s)) return nullptr;
        pa_stream_set_state_callback(s, &PulseCapture::onState, stream.get());
        return stream;
    }

    std::unique_ptr<PlaybackStream> openPlayback(const QString& device, int rate, int channels, PlaybackStream::Pull pull,
                                                 PlaybackStream::Drained drained, int bufferMs) override {
        if (rate <= 0 || channels < 1 || channels > 2) return nullptr;
        const pa_sample_spec sampleFormat = specFor(rate, channels);
        Lock lock(ml_);
        if (!usable()) return nullptr;
        pa_stream* s = pa_stream_new(ctx_, "Sound playback", &sampleFormat, nullptr);
        if (!s) return nullptr;
        auto stream = std::make_unique<PulsePlayback>(ml_, s, rate, channels, std::move(pull), std::move(drained));
        pa_stream_set_write_callback(s, &PulsePlayback::onWrite, stream.get());
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        // Very short buffers (20 ms) ran slower than real time on the test machines.
        attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(std::max(50, bufferMs)) * 1000, &sampleFormat));
        const QByteArray d = device.toUtf8();
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_playback(s, d.isEmpty() ? nullptr : d.constData(), &attr, flags, nullptr, nullptr) < 0)
            return nullptr;
        if (!waitReady(s)) return nullptr;
        return stream;
    }

private:
    struct Info {
        bool found = false;
        pa_cvolume volume{};
    };
    struct Listing {
        PulseBackend* self;
        QVector<AudioDevice>* out;
        QString defaultName;
    };

    static void success(pa_context*, int ok, void* self) {
        auto* me = static_cast<PulseBackend*>(self);
        me->lastOk_ = ok != 0;
        pa_threaded_mainloop_signal(me->ml_, 0);
    }

    // False once the connection has failed or the server has let a request time out.
    bool usable() const { return !stalled_ && pa_context_get_state(ctx_) == PA_CONTEXT_READY; }

    // Waits, lock held, until done() holds or RequestTimeoutMs have passed; a timer of the main
    // loop wakes the wait at the deadline. A time-out marks the server as stalled.
    template <class Done>
    bool waitUntil(Done done) {
        if (done()) return true;
        if (stalled_) return false;
        const pa_usec_t deadline = pa_rtclock_now() + pa_usec_t(RequestTimeoutMs) * 1000;
        pa_time_event* alarm = pa_context_rttime_new(
            ctx_, deadline, [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ml) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0);
            }, ml_);
        if (!alarm) return false;
        while (!done() && pa_rtclock_now() < deadline) pa_threaded_mainloop_wait(ml_);
        pa_threaded_mainloop_get_api(ml_)->time_free(alarm);
        if (done()) return true;
        stalled_ = true;
        return false;
    }

    // Waits, lock held, for an operation to end; true when its success callback said so. An
    // operation that times out is cancelled, so that its callback never sees the caller's
    // stack data again.
    bool wait(pa_operation* op) {
        if (!op) return false;
        lastOk_ = false;
        const bool ended = waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!ended) pa_operation_cancel(op);
        const bool done = ended && pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done && lastOk_;
    }
    bool waitOnly(pa_operation* op) {
        if (!op) return false;
        const bool ended = waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!ended) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ended;
    }

    bool waitReady(pa_stream* s) {
        pa_stream_set_state_callback(s, [](pa_stream*, void* ml) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ml), 0); }, ml_);
        const bool settled = waitUntil([s] { return pa_stream_get_state(s) != PA_STREAM_CREATING; });
        pa_stream_set_state_callback(s, nullptr, nullptr);
        return settled && pa_stream_get_state(s) == PA_STREAM_READY;
    }

    QString defaultName(bool input) {
        QString name;
        auto cb = [](pa_context*, const pa_server_info* i, void* p) {
            auto* out = static_cast<std::pair<PulseBackend*, std::pair<bool, QString*>>*>(p);
            if (i) *out->second.second = text(out->second.first ? i->default_source_name : i->default_sink_name);
            pa_threaded_mainloop_signal(out->first->ml_, 0);
        };
        std::pair<PulseBackend*, std::pair<bool, QString*>> ctx{this, {input, &name}};
        waitOnly(pa_context_get_server_info(ctx_, cb, &ctx));
        return name;
    }

    template <class InfoT>
    static void addDevice(Listing* l, const InfoT* i) {
        AudioDevice d;
        d.name = text(i->name);
        d.description = text(i->description);
        d.isDefault = d.name == l->defaultName;
        bool anyUsable = i->n_ports == 0;
        for (uint32_t p = 0; p < i->n_ports; ++p) {
            const auto* port = i->ports[p];
            AudioLine line;
            line.name = text(port->description);
            line.port = text(port->name);
            line.usable = port->available != PA_PORT_AVAILABLE_NO;
            line.active = i->active_port && std::strcmp(i->active_port->name, port->name) == 0;
            anyUsable = anyUsable || line.usable;
            d.lines.push_back(line);
        }
        if (d.lines.isEmpty()) d.lines.push_back(AudioLine{d.description, QString(), true, true});
        d.usable = anyUsable;
        l->out->push_back(d);
    }

    QVector<AudioDevice> devices(bool input) {
        QVector<AudioDevice> out;
        Lock lock(ml_);
        if (!usable()) return out;
        Listing l{this, &out, defaultName(input)};
        if (input) {
            waitOnly(pa_context_get_source_info_list(ctx_, [](pa_context*, const pa_source_info* i, int eol, void* p) {
                auto* l = static_cast<Listing*>(p);
                if (eol == 0 && i) addDevice(l, i);
                else pa_threaded_mainloop_signal(l->self->ml_, 0);
            }, &l));
        } else {
            waitOnly(pa_context_get_sink_info_list(ctx_, [](pa_context*, const pa_sink_info* i, int eol, void* p) {
                auto* l = static_cast<Listing*>(p);
                if (eol == 0 && i) addDevice(l, i);
                else pa_threaded_mainloop_signal(l->self->ml_, 0);
            }, &l));
        }
        return out;
    }

    Info infoOf(bool input, const QString& device) {
        Info info;
        const QByteArray d = device.toUtf8();
        std::pair<PulseBackend*, Info*> p{this, &info};
        Lock lock(ml_);
        if (!usable()) return info;
        if (input) {
            waitOnly(pa_context_get_source_info_by_name(ctx_, d.constData(), [](pa_context*, const pa_source_info* i, int eol, void* v) {
                auto* p = static_cast<std::pair<PulseBackend*, Info*>*>(v);
                if (eol == 0 && i) { p->second->found = true; p->second->volume = i->volume; }
                else pa_threaded_mainloop_signal(p->first->ml_, 0);
            }, &p));
        } else {
            waitOnly(pa_context_get_sink_info_by_name(ctx_, d.constData(), [](pa_context*, const pa_sink_info* i, int eol, void* v) {
                auto* p = static_cast<std::pair<PulseBackend*, Info*>*>(v);
                if (eol == 0 && i) { p->second->found = true; p->second->volume = i->volume; }
                else pa_threaded_mainloop_signal(p->first->ml_, 0);
            }, &p));
        }
        return info;
    }

    pa_threaded_mainloop* ml_ = nullptr;
    pa_context* ctx_ = nullptr;
    bool lastOk_ = false;
    bool stalled_ = false;  // guarded by the main-loop lock
};

}  // namespace

std::shared_ptr<AudioBackend> AudioBackend::connectPulse(int timeoutMs) {
    auto b = std::make_shared<PulseBackend>();
    if (!b->connect(timeoutMs)) return nullptr;
    return b;
}

}  // namespace velmora
