#pragma once
// Renders a MIDI file to 16-bit stereo samples with FluidSynth and a General MIDI SoundFont.
// The synthesizer is driven by the samples it renders, never by the wall clock, so the caller
// decides the pace (a playback stream, or as fast as possible when rendering offline).
// Not thread-safe: one thread at a time.

#include <QByteArray>
#include <QString>
#include <cstdint>

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_player_t;

namespace velmora {

class MidiSynth {
public:
    static constexpr int SampleRate = 44100;
    static constexpr int Channels = 2;
    // Debian's timgm6mb-soundfont; named as a file, since the default link moves.
    static QString DefaultSoundFont();

    explicit MidiSynth(const QString& soundFont = DefaultSoundFont());
    ~MidiSynth();
    MidiSynth(const MidiSynth&) = delete;
    MidiSynth& operator=(const MidiSynth&) = delete;

    // False when FluidSynth or the SoundFont could not be set up; render then gives silence.
    bool hasSound() const { return soundFontId_ >= 0; }

    // Takes a whole MIDI file and positions it at its start, silent until render is called.
    bool setFile(const QByteArray& midi);
    // Moves to a tick; held notes are cut.
    void seekTick(int64_t tick);
    // Ends every note with its release, as at the end of a tune.
    void releaseNotes();
    void silence();

    // Renders frames of interleaved stereo samples into out (2 x frames values).
    void render(int16_t* out, int frames);

private:
    void restartPlayer(int64_t tick);

    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    _fluid_player_t* player_ = nullptr;
    int soundFontId_ = -1;
    QByteArray midi_;
};

}  // namespace velmora
