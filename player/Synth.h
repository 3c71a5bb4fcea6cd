#pragma once
// A small General MIDI synthesizer: every program maps to one of a handful of synthesis
// recipes (FM, plucked string, filtered saw, organ drawbars, noise) tuned per instrument family,
// and channel 10 plays synthesized drums. It needs no sound bank, so the card carries its
// whole instrument set in a few kilobytes of code.

#include "Midi.h"

#include <array>
#include <cstdint>
#include <vector>

namespace card {

class Synth {
public:
    static constexpr int MaxVoices = 48;

    explicit Synth(int sampleRate);
    void reset();
    void handle(const MidiEvent& e);
    void allNotesOff();
    // Adds frames of stereo float samples to out (interleaved L R).
    void render(float* out, int frames);
    int activeVoices() const;

    // Internal, public for the tables in the implementation.
    struct Patch;
    enum class Drum : uint8_t;

private:
    struct Channel {
        int program = 0;
        float volume = 100 / 127.f;
        float expression = 1.f;
        float pan = 0.5f;
        float reverb = 40 / 127.f;
        float bend = 0;         // in semitones
        float bendRange = 2.f;  // semitones
        float modWheel = 0;
        bool sustain = false;
        int rpn = 0x3FFF;
        float bendFactor = 1.f;
    };
    struct Voice {
        bool active = false;
        bool released = false;
        bool sustained = false;  // key up while the pedal is down
        int channel = 0;
        int key = 0;
        uint32_t age = 0;
        const Patch* patch = nullptr;
        bool drum = false;
        Drum drumKind{};
        float freq = 0;
        float velocity = 0;
        // Oscillators.
        double phase = 0, phase2 = 0, phase3 = 0;
        float modEnv = 0;
        // Amplitude envelope.
        int stage = 0;  // 0 attack, 1 decay, 2 sustain, 3 release
        float env = 0;
        float releaseStep = 0;
        // Filter (state variable).
        float low = 0, band = 0;
        float cutoffEnv = 0;
        // Plucked string delay line.
        std::vector<float> line;
        int linePos = 0;
        int lineLen = 0;
        float lastOut = 0;
        uint32_t noise = 0x12345678;
        float t = 0;  // seconds since the note began
        float panL = 0.7f, panR = 0.7f;
    };

    void noteOn(int ch, int key, int vel);
    void noteOff(int ch, int key);
    void controlChange(int ch, int cc, int value);
    void releaseVoice(Voice& v);
    Voice& allocate();
    float renderVoice(Voice& v);
    float renderDrum(Voice& v);
    void updatePan(Voice& v);

    int rate_;
    float dt_;
    uint32_t clock_ = 0;
    std::array<Channel, 16> channels_{};
    std::array<Voice, MaxVoices> voices_{};

    // A small stereo reverb: four combs and two all-passes a side.
    struct Comb {
        std::vector<float> buf;
        int pos = 0;
        float store = 0;
    };
    struct AllPass {
        std::vector<float> buf;
        int pos = 0;
    };
    std::array<Comb, 8> combs_;
    std::array<AllPass, 4> allpasses_;
    std::vector<float> send_;
};

// Plays a song through the synthesizer, optionally looping with a pause between rounds.
class Sequencer {
public:
    Sequencer(const MidiSong& song, int sampleRate, bool loop);
    // Renders frames of interleaved stereo into out (overwrites). False once a non-looping song
    // has finished and its last notes have faded.
    bool render(float* out, int frames);
    double position() const { return double(frame_) / rate_; }

private:
    const MidiSong& song_;
    Synth synth_;
    int rate_;
    bool loop_;
    size_t next_ = 0;
    uint64_t frame_ = 0;  // within the current round
    bool finished_ = false;
};

}  // namespace card
