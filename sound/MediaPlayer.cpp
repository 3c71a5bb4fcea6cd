#include "MediaPlayer.h"

#include "MidiSynth.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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

// The Clock output: the pace of a real stream without sound, for tests and benchmarks.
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

// Through the audio layer's playback stream: the worker renders into a small queue that the
// stream takes from on the backend's thread. Nothing here waits for the server without a bound:
// a stream that takes nothing for a second counts as broken.
class StreamOutput : public PcmOutput {
public:
    static std::unique_ptr<PcmOutput> open(AudioBackend& backend) {
        std::unique_ptr<StreamOutput> out(new StreamOutput);
        StreamOutput* self = out.get();
        out->stream_ = backend.openPlayback(
            QString(), Rate, MidiSynth::Channels, [self](int16_t* buffer, size_t max) { return self->take(buffer, max); }, {},
            BufferMs);
        if (!out->stream_) return nullptr;
        return out;
    }
    ~StreamOutput() override { stream_.reset(); }  // no more takes after this
    bool write(const int16_t* samples, int frames) override {
        const size_t count = size_t(frames) * MidiSynth::Channels;
        {
            std::unique_lock lock(m_);
            if (!room_.wait_for(lock, std::chrono::seconds(1), [&] { return queue_.size() < QueueSamples; })) return false;
            queue_.insert(queue_.end(), samples, samples + count);
        }
        stream_->kick();
        return true;
    }
    int64_t pendingFrames() override {
        size_t queued;
        {
            std::lock_guard lock(m_);
            queued = queue_.size();
        }
        return int64_t(queued / MidiSynth::Channels) + stream_->queuedFrames();
    }
    void flush() override {
        {
            std::lock_guard lock(m_);
            queue_.clear();
        }
        room_.notify_all();
        stream_->flush();
    }
    bool audible() const override { return true; }

private:
    StreamOutput() = default;
    // The backend's thread asks for samples.
    size_t take(int16_t* out, size_t max) {
        size_t n;
        {
            std::lock_guard lock(m_);
            n = std::min(max, queue_.size() / MidiSynth::Channels * MidiSynth::Channels);
            std::copy(queue_.begin(), queue_.begin() + std::ptrdiff_t(n), out);
            queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(n));
        }
        room_.notify_all();
        return n;
    }

    // Two chunks: enough that the stream never waits for the renderer.
    static constexpr size_t QueueSamples = size_t(ChunkFrames) * 2 * MidiSynth::Channels;
    std::mutex m_;
    std::condition_variable room_;
    std::deque<int16_t> queue_;
    std::unique_ptr<PlaybackStream> stream_;
};

}  // namespace

const QString MediaPlayer::NoDeviceText = QStringLiteral("No MCI device open");

// Everything below the mutex is shared between the caller and the worker that renders.
struct MediaPlayer::Engine {
    Output output;
    std::shared_ptr<AudioBackend> backend;  // Default output: the program's, fetched by the worker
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
            std::shared_ptr<AudioBackend> b = backend;
            lock.unlock();
            // The program's backend may take the probe's time-out to be found: here, not on
            // the caller's thread.
            if (!b && output == Output::Default) b = AudioBackend::shared();
            std::unique_ptr<PcmOutput> stream = b && b->available() ? StreamOutput::open(*b) : nullptr;
            lock.lock();
            if (!backend) backend = b;
            if (stream) out = std::move(stream);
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
        // Without a sound server nothing is heard, so nothing moves on: a clock running through
        // a tune no one hears would look like music playing.
        const bool heard = output == Output::Clock || audible;
        const bool rendering = heard && open && synth && (mode == MciMode::Playing || tail > 0);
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
            // The server went away or stopped taking sound: the tune stands where it was heard.
            lock.unlock();
            out = std::make_unique<ClockOutput>();
            lock.lock();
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

MediaPlayer::MediaPlayer(std::shared_ptr<AudioBackend> backend, const QString& soundFont)
    : MediaPlayer(Output::Default, soundFont) {
    std::lock_guard lock(engine_->m);
    engine_->backend = std::move(backend);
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
    MidiFile timing;
    QString why;
    if (FileName.isEmpty()) return fail(QStringLiteral("The file cannot be opened."));
    if (!timing.load(FileName, &why)) return fail(why);

    Engine& e = *engine_;
    {
        std::lock_guard lock(e.m);
        if (!e.synth) e.synth = std::make_unique<MidiSynth>(e.soundFont);
        e.synth->setFile(timing.standardFile());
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
