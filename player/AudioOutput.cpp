// The card's sound output, whatever system plays it: a thread of its own pulls the card's sound
// (CardSound) into the system's output, which run() (Audio.cpp on Linux, windows/WaveAudio.cpp
// on Windows) opens and feeds.

#include "Audio.h"

namespace card {

AudioOutput::~AudioOutput() { stop(); }

void AudioOutput::start(const MidiSong* song, const std::string& name, bool voiceExpected) {
    if (running_) return;
    name_ = name;
    sound_ = std::make_unique<CardSound>(song, voiceExpected);
    if (!sound_->audible()) return;  // a silent card opens no stream
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void AudioOutput::playVoice(Bytes module, Bytes mp3) {
    if (sound_) sound_->requestVoice(module, mp3);
}

void AudioOutput::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

}  // namespace card
