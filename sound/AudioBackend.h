#pragma once
// What the audio components need from the machine's sound system: devices with their lines
// (ports), volume and mute, a capture stream and a playback stream of 16-bit interleaved samples.
// One implementation talks to a PulseAudio server; where none answers, a stand-in without
// devices refuses every stream. A silent stand-in (silence recorded, playback consumed at
// real-time pace) lets the recorder's logic run without a server.

#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace velmora {

struct AudioLine {
    QString name;         // what the user sees
    QString port;         // the server's port name; empty for a device without ports
    bool usable = true;
    bool active = false;  // the port in use
};

struct AudioDevice {
    QString name;  // the server's name
    QString description;
    bool usable = true;
    bool isDefault = false;
    QVector<AudioLine> lines;  // at least one: a device without ports has itself as its line
};

// Called on the backend's own thread with interleaved samples as they arrive.
using CaptureCallback = std::function<void(const int16_t* samples, size_t count)>;

class CaptureStream {
public:
    virtual ~CaptureStream() = default;
};

class PlaybackStream {
public:
    // The stream pulls samples through pull(buffer, maxCount) -> count on the backend's thread;
    // fewer than asked means that nothing more is at hand yet. After drain(), the stream plays out
    // what it has and calls drained once, on the backend's thread.
    using Pull = std::function<size_t(int16_t* buffer, size_t maxCount)>;
    using Drained = std::function<void()>;
    virtual ~PlaybackStream() = default;
    // New samples are at hand: the stream pulls them without waiting for its next request.
    virtual void kick() = 0;
    virtual void drain() = 0;
    // Frames heard so far (not only handed over).
    virtual int64_t playedFrames() = 0;
    // Frames handed over but not heard yet.
    virtual int64_t queuedFrames() { return 0; }
    // Drops what was handed over but not heard yet.
    virtual void flush() {}
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual QString name() const = 0;
    // False for the stand-in used when no sound server answers: it has no devices and opens
    // no streams, so that nothing pretends to record or play.
    virtual bool available() const { return true; }
    virtual QVector<AudioDevice> sources() = 0;
    virtual QVector<AudioDevice> sinks() = 0;
    virtual bool selectPort(bool input, const QString& device, const QString& port) = 0;
    // Volumes on 0..65535 (65536 is the server's 100 %).
    virtual int volume(bool input, const QString& device) = 0;
    virtual bool setVolume(bool input, const QString& device, int volume) = 0;
    virtual bool setMute(bool input, const QString& device, bool mute) = 0;
    // An empty device name means the server's default. Null on failure. failed is called once,
    // on the backend's thread, when an open stream breaks (the server went away).
    virtual std::unique_ptr<CaptureStream> openCapture(const QString& device, int rate, int channels,
                                                       CaptureCallback onData, std::function<void()> failed) = 0;
    // bufferMs: how much sound the server holds ahead of what is heard.
    virtual std::unique_ptr<PlaybackStream> openPlayback(const QString& device, int rate, int channels,
                                                         PlaybackStream::Pull pull, PlaybackStream::Drained drained,
                                                         int bufferMs) = 0;

    // How long the program waits for a sound server that does not answer: at start, for one
    // request, for a stream to open.
    static constexpr int ProbeTimeoutMs = 2000;
    static constexpr int RequestTimeoutMs = 1500;

    // The program-wide backend: PulseAudio when a server answers, else the unavailable
    // stand-in. The first call looks for the server, which takes up to ProbeTimeoutMs; callers
    // on the user-interface thread use whenShared instead.
    static std::shared_ptr<AudioBackend> shared();
    // Looks for the server on a thread of its own (once per run) and then calls ready with
    // the program-wide backend on context's thread, unless context is gone by then.
    static void whenShared(QObject* context, std::function<void(std::shared_ptr<AudioBackend>)> ready);
    // A PulseAudio backend, or null when no server answers within the timeout.
    static std::shared_ptr<AudioBackend> connectPulse(int timeoutMs = ProbeTimeoutMs);
    // Silent devices: no devices listed, silence recorded, sound played at real-time pace.
    static std::shared_ptr<AudioBackend> createNull();
    // No sound at all: no devices, and every stream fails to open.
    static std::shared_ptr<AudioBackend> createUnavailable();
};

// The first call returns true, every later one false: the user is told once per run that
// sound is unavailable, whichever part of the program meets it first.
bool TakeSoundUnavailableNotice();
// What that notice says.
QString SoundUnavailableText();

}  // namespace velmora
