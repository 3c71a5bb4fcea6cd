#pragma once
// The card's sound, whatever plays it: the tune through the synthesizer, looping, and the
// voice greeting once it is asked for, with the tune ducked under the voice. The system's sound
// output pulls blocks of 16-bit stereo at OutputRate from a thread of its own.

#include "Midi.h"
#include "Synth.h"
#include "VoiceModule.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace card {

class CardSound {
public:
    static constexpr int Block = 1024;  // frames a render

    // song may be null (then only a voice greeting, if one comes, is heard).
    CardSound(const MidiSong* song, bool voiceExpected);
    // Whether there is anything to play at all: a silent card opens no output.
    bool audible() const { return music_ || !voiceDone_; }
    // Asks for the voice greeting to begin (any thread); the bytes must outlive the sound.
    void requestVoice(Bytes module, Bytes mp3);
    // Renders Block frames of interleaved stereo into pcm (2 * Block samples). False once
    // everything has been played: no tune, and the voice over or never coming.
    bool render(int16_t* pcm);
    void stop() { voice_.stop(); }

private:
    std::unique_ptr<Sequencer> music_;
    VoiceDecoder voice_;
    bool voiceOn_ = false, voiceDone_ = true;
    std::vector<float> mix_, voiceBuf_;
    size_t voiceRead_ = 0;
    float duck_ = 1.f;  // music level, lowered while the voice speaks
    std::mutex lock_;
    Bytes module_, mp3_;
    bool requested_ = false;
};

}  // namespace card
