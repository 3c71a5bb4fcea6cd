#pragma once
// Sound for the card: the music through the synthesizer and the voice greeting through its
// module, mixed on a thread of their own into a PulseAudio stream (PipeWire serves the same
// client library). The client library is loaded at run time: where it is missing, or no sound
// server answers, the card is silent and otherwise whole. The Windows player feeds waveOut
// instead (windows/WaveAudio.cpp).

#include "CardSound.h"
#include "Midi.h"
#include "VoiceModule.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace card {

class AudioOutput {
public:
    AudioOutput() = default;
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Starts playing; song may be null (then only a voice greeting, if one comes, is heard).
    // The stream is named after the card.
    void start(const MidiSong* song, const std::string& name, bool voiceExpected);
    // Asks for the voice greeting to begin; the bytes must outlive the output.
    void playVoice(Bytes module, Bytes mp3);
    void stop();

private:
    void run();

    std::unique_ptr<CardSound> sound_;
    std::string name_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace card
