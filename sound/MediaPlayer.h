#pragma once
// The media player of the music step: the open / length / position / play / pause / resume /
// seek / stop / close operations of a device that plays one MIDI file, with times in
// milliseconds. FluidSynth renders the sound on a worker thread into a playback stream of the
// audio layer; length, position and seek come from the file's own tempo map. Without a sound
// server nothing is heard and the position stays where it stands; the Clock output (for tests
// and benchmarks) runs silently at real-time pace.
//
// Operations other than Position, Mode and Close fail with "No MCI device open" while nothing
// is open. Every operation is called from one thread (the user-interface thread).

#include "AudioBackend.h"
#include "MidiFile.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace velmora {

enum class MciMode { NotReady, Stopped, Playing, Paused };

class MediaPlayer {
public:
    enum class Output {
        Default,  // the program's backend (AudioBackend::shared()); without sound nothing moves
        Clock,    // no sound, real-time pace
    };
    static const QString NoDeviceText;

    explicit MediaPlayer(Output output = Output::Default, const QString& soundFont = QString());
    // Plays through this backend; with one without sound the position stays where it stands.
    explicit MediaPlayer(std::shared_ptr<AudioBackend> backend, const QString& soundFont = QString());
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    QString FileName;

    // Opens FileName, closing any file opened before; the device then stands at 0, stopped.
    bool Open();
    // Nothing open is nothing to close: never fails.
    bool Close();
    bool Play();    // from the current position
    bool Pause();   // a stopped device stays stopped
    bool Resume();  // fails unless paused
    bool Seek(int64_t ms);  // stops the device at ms, clamped to the length
    bool Stop();
    bool Length(int64_t* ms) const;
    // 0 while nothing is open.
    int64_t Position() const;
    MciMode Mode() const;

    bool IsOpen() const;
    // Whether the sound reaches a sound server.
    bool HasSoundOutput() const;
    // The text of the last failed operation.
    QString ErrorText() const { return error_; }

private:
    struct Engine;
    bool fail(const QString& text) const;
    bool requireOpen() const;

    std::unique_ptr<Engine> engine_;
    mutable QString error_;
};

}  // namespace velmora
