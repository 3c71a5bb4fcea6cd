#pragma once
// What the audio components need from the machine's sound system: devices with their lines
// (ports), volume and mute, a capture stream and a playback stream of 16-bit interleaved samples.
// One implementation talks to a PulseAudio server; the other stands in on machines without one
// (no devices, silence recorded, playback consumed at real-time pace).

#include <QString>
#include <QVector>
#include <cstdint>
#include <functional>
#include <memory>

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
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual QString name() const = 0;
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
    virtual std::unique_ptr<PlaybackStream> openPlayback(const QString& device, int rate, int channels,
                                                         PlaybackStream::Pull pull, PlaybackStream::Drained drained) = 0;

    // The program-wide backend: PulseAudio when a server answers, else the silent stand-in.
    static std::shared_ptr<AudioBackend> shared();
    // A PulseAudio backend, or null when no server answers within the timeout.
    static std::shared_ptr<AudioBackend> connectPulse(int timeoutMs = 2000);
    static std::shared_ptr<AudioBackend> createNull();
};

}  // namespace velmora
