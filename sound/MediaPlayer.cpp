#include "MediaPlayer.h"

#include "MidiSynth.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rate = MidiSynth::SampleRate;
constexpr int ChunkFrames = 1024;
// How far the sound runs ahead of what is heard: small enough that pause and seek answer at
// once, large enough that the stream never starves.
constexpr int BufferMs = 100;
// After the last event the notes are released and left to fade for this long.
constexpr int TailFrames = Rate * 3 / 2;

class PcmOutput {
public:
    virtual ~PcmOutput() = default;
    virtual bool write(const int16_t* samples, int frames) = 0;
    // Frames written but not yet heard.
    virtual int64_t pendingFrames() = 0;
    virtual void flush() = 0;
    virtual bool audible() const = 0;
};

// No sound server: keeps the pace of a real stream so that the music step behaves the same.
class ClockOutput : public PcmOutput {
public:
    bool write(const int16_t*, int frames) override {
        const auto now = Clock::now();
        if (due_ < now) due_ = now;
        due_ += std::chrono::microseconds(int64_t(frames) * 1000000 / Rate);
        std::this_thread::sleep_until(due_ - std::chrono::milliseconds(BufferMs));
        return true;
    }
    int64_t pendingFrames() override {
        const auto ahead = std::chrono::duration_cast<std::chrono::microseconds>(due_ - Clock::now()).count();
        return ahead > 0 ? ahead * Rate / 1000000 : 0;
    }
    void flush() override { due_ = Clock::now(); }
    bool audible() const override { return false; }

private:
    Clock::time_point due_ = Clock::now();
};

class PulseOutput : public PcmOutput {
public:
    static std::unique_ptr<PcmOutput> connect() {
        pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, uint32_t(Rate), uint8_t(MidiSynth::Channels)};
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(BufferMs * 1000, &sampleFormat));
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int error = 0;
        pa_simple* s = pa_simple_new(nullptr, "Velmora", PA_STREAM_PLAYBACK, nullptr, "Card music", &sampleFormat, nullptr,
                                     &attr, &error);
        if (!s) return nullptr;
        return std::unique_ptr<PcmOutput>(new PulseOutput(s));
    }
    ~PulseOutput() override { pa_simple_free(stream_); }
    bool write(const int16_t* samples, int frames) override {
        int error = 0;
        return pa_simple_write(stream_, samples, size_t(frames) * MidiSynth::Channels * sizeof(int16_t), &error) == 0;
    }
    int64_t pendingFrames() override {
        int error = 0;
        const pa_usec_t us = pa_simple_get_latency(stream_, &error);
        return us == pa_usec_t(-1) ? 0 : int64_t(us) * Rate / 1000000;
    }
    void flush() override {
        int error = 0;
        pa_simple_flush(stream_, &error);
    }
    bool audible() const override { return true; }

private:
    explicit PulseOutput(pa_simple* s) : stream_(s) {}
    pa_simple* stream_;
};

}  // namespace

const QString MediaPlayer::NoDeviceText = QStringLiteral("No MCI device open");

// Everything below the mutex is shared between the caller and the worker that renders.
struct MediaPlayer::Engine {
    Output output;
    QString soundFont;
    std::thread worker;
    std::mutex m;
    std::condition_variable wake;

    std::unique_ptr<MidiSynth> synth;
    MidiFile timing;
    bool open = false;
    MciMode mode = MciMode::NotReady;
    int64_t baseMs = 0;       // position where rendering (re)started
    int64_t frames = 0;       // frames rendered since then
    int64_t pending = 0;      // of those, frames not yet heard
    bool atEnd = false;       // rendered up to the last event
    int64_t tail = 0;         // release frames still to render after the end
    uint64_t generation = 0;  // bumped by every jump, so a late report of the old place is dropped
    bool flush = false;
    bool reconnect = false;
    bool quit = false;
    std::atomic<bool> audible{false};

    int64_t positionLocked() const {
        if (!open) return 0;
        const int64_t length = timing.lengthMs();
        if (atEnd) return length;
        const int64_t heard = std::max<int64_t>(0, frames - pending);
        return std::min(length, baseMs + heard * 1000 / Rate);
    }
    // Restarts rendering at ms with nothing queued.
    void jumpLocked(int64_t ms) {
        baseMs = std::clamp<int64_t>(ms, 0, timing.lengthMs());
        frames = pending = 0;
        atEnd = false;
        tail = 0;
        ++generation;
        flush = true;
        if (synth) synth->seekTick(timing.msToTick(baseMs));
    }

    void run();
};

void MediaPlayer::Engine::run() {
    std::unique_ptr<PcmOutput> out = std::make_unique<ClockOutput>();
    std::vector<int16_t> buffer(size_t(ChunkFrames) * MidiSynth::Channels);
    std::unique_lock lock(m);
    while (!quit) {
        if (reconnect) {
            reconnect = false;
            lock.unlock();
            std::unique_ptr<PcmOutput> pulse = output == Output::Default ? PulseOutput::connect() : nullptr;
            lock.lock();
            if (pulse) out = std::move(pulse);
            audible = out->audible();
            continue;
        }
        if (flush) {
            flush = false;
            lock.unlock();
            out->flush();
            lock.lock();
            continue;
        }
        const bool rendering = open && synth && (mode == MciMode::Playing || tail > 0);
        if (!rendering) {
            // Paused or stopped: what was queued plays out; keep the heard position current.
            const uint64_t gen = generation;
            lock.unlock();
            const int64_t p = out->pendingFrames();
            lock.lock();
            if (gen == generation) pending = std::min(p, frames);
            wake.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        int n = ChunkFrames;
        const bool playing = mode == MciMode::Playing;
        if (playing) {
            const int64_t endFrames = ((timing.lengthMs() - baseMs) * Rate + 999) / 1000;
            if (frames >= endFrames) {
                // The last event has sounded: the device stops at the end and the notes fade.
                mode = MciMode::Stopped;
                atEnd = true;
                tail = TailFrames;
                synth->releaseNotes();
                continue;
            }
            n = int(std::min<int64_t>(n, endFrames - frames));
        } else {
            n = int(std::min<int64_t>(n, tail));
        }
        synth->render(buffer.data(), n);
        if (playing)
            frames += n;
        else
            tail -= n;
        const uint64_t gen = generation;
        lock.unlock();
        bool ok = out->write(buffer.data(), n);
        const int64_t p = ok ? out->pendingFrames() : 0;
        lock.lock();
        if (!ok) {
            // The server went away: carry on by the clock.
            out = std::make_unique<ClockOutput>();
            audible = false;
        }
        if (gen == generation) pending = std::min(p, frames);
    }
}

MediaPlayer::MediaPlayer(Output output, const QString& soundFont) : engine_(std::make_unique<Engine>()) {
    engine_->output = output;
    engine_->soundFont = soundFont.isEmpty() ? MidiSynth::DefaultSoundFont() : soundFont;
    engine_->worker = std::thread([e = engine_.get()] { e->run(); });
}

MediaPlayer::~MediaPlayer() {
    {
        std::lock_guard lock(engine_->m);
        engine_->quit = true;
    }
    engine_->wake.notify_all();
    engine_->worker.join();
}

bool MediaPlayer::fail(const QString& text) const {
    error_ = text;
    return false;
}

bool MediaPlayer::requireOpen() const {
    std::lock_guard lock(engine_->m);
    return engine_->open || fail(NoDeviceText);
}

bool MediaPlayer::IsOpen() const {
    std::lock_guard lock(engine_->m);
    return engine_->open;
}

bool MediaPlayer::HasSoundOutput() const { return engine_->audible; }

bool MediaPlayer::Open() {
    Close();
    QFile f(FileName);
    if (FileName.isEmpty() || !f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The specified file cannot be found or opened."));
    if (f.size() > MidiFile::MaxFileSize) return fail(QStringLiteral("The file is too large for a MIDI file."));
    const QByteArray data = f.read(MidiFile::MaxFileSize + 1);
    MidiFile timing;
    QString why;
    if (data.size() > MidiFile::MaxFileSize || !timing.parse(data, &why)) return fail(why);

    Engine& e = *engine_;
    {
        std::lock_guard lock(e.m);
        if (!e.synth) e.synth = std::make_unique<MidiSynth>(e.soundFont);
        // The synthesizer reads the standard file only, without a RIFF wrapper.
        e.synth->setFile(data.mid(timing.headerOffset()));
        e.timing = timing;
        e.open = true;
        e.mode = MciMode::Stopped;
        e.jumpLocked(0);
        // A sound server may have come up since the last file: try it again.
        if (e.output == Output::Default && !e.audible) e.reconnect = true;
    }
    e.wake.notify_all();
    return true;
}

bool MediaPlayer::Close() {
    Engine& e = *engine_;
    {
        std::lock_guard lock(e.m);
        if (!e.open) return true;
        e.open = false;
        e.mode = MciMode::NotReady;
        e.baseMs = e.frames = e.pending = e.tail = 0;
        e.atEnd = false;
        ++e.generation;
        e.flush = true;
        if (e.synth) {
            e.synth->releaseNotes();
            e.synth->silence();
        }
    }
    e.wake.notify_all();
    return true;
}

bool MediaPlayer::Play() {
    if (!requireOpen()) return false;
    {
        std::lock_guard lock(engine_->m);
        Engine& e = *engine_;
        if (e.atEnd && e.mode != MciMode::Playing) {
            // At the end already: the play completes at once.
            return true;
        }
        e.mode = MciMode::Playing;
    }
    engine_->wake.notify_all();
    return true;
}

bool MediaPlayer::Pause() {
    if (!requireOpen()) return false;
    std::lock_guard lock(engine_->m);
    if (engine_->mode == MciMode::Playing) engine_->mode = MciMode::Paused;
    return true;
}

bool MediaPlayer::Resume() {
    if (!requireOpen()) return false;
    {
        std::lock_guard lock(engine_->m);
        if (engine_->mode != MciMode::Paused) return fail(QStringLiteral("The device is not paused."));
        engine_->mode = MciMode::Playing;
    }
    engine_->wake.notify_all();
    return true;
}

bool MediaPlayer::Seek(int64_t ms) {
    if (!requireOpen()) return false;
    {
        std::lock_guard lock(engine_->m);
        engine_->mode = MciMode::Stopped;
        engine_->jumpLocked(ms);
    }
    engine_->wake.notify_all();
    return true;
}

bool MediaPlayer::Stop() {
    if (!requireOpen()) return false;
    {
        std::lock_guard lock(engine_->m);
        Engine& e = *engine_;
        e.mode = MciMode::Stopped;
        // What was queued but not heard is dropped, so the device stands where it was heard.
        if (!e.atEnd) e.jumpLocked(e.positionLocked());
        else {
            e.tail = 0;
            e.flush = true;
            if (e.synth) e.synth->silence();
        }
    }
    engine_->wake.notify_all();
    return true;
}

bool MediaPlayer::Length(int64_t* ms) const {
    if (!requireOpen()) return false;
    std::lock_guard lock(engine_->m);
    *ms = engine_->timing.lengthMs();
    return true;
}

int64_t MediaPlayer::Position() const {
    std::lock_guard lock(engine_->m);
    return engine_->positionLocked();
}

MciMode MediaPlayer::Mode() const {
    std::lock_guard lock(engine_->m);
    return engine_->open ? engine_->mode : MciMode::NotReady;
}

}  // namespace velmora
