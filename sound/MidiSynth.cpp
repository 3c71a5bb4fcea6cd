#include "MidiSynth.h"

#include <fluidsynth.h>

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {

void quietLog(int, const char*, void*) {}

// FluidSynth reports to stderr by default; the program writes no log.
void silenceFluidSynthOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, quietLog, nullptr);
    });
}

}  // namespace

QString MidiSynth::DefaultSoundFont() { return QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2"); }

MidiSynth::MidiSynth(const QString& soundFont) {
    silenceFluidSynthOnce();
    settings_ = new_fluid_settings();
    if (!settings_) return;
    fluid_settings_setnum(settings_, "synth.sample-rate", SampleRate);
    // The default gain is quiet next to other sounds; this leaves headroom for chords.
    fluid_settings_setnum(settings_, "synth.gain", 0.6);
    fluid_settings_setint(settings_, "synth.cpu-cores", 1);
    fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    // Advance the file by the samples rendered, not by the wall clock.
    fluid_settings_setstr(settings_, "player.timing-source", "sample");
    synth_ = new_fluid_synth(settings_);
    if (!synth_) return;
    const QFileInfo font(soundFont);
    if (font.isFile() && font.isReadable())
        soundFontId_ = fluid_synth_sfload(synth_, QFile::encodeName(soundFont).constData(), 1);
}

MidiSynth::~MidiSynth() {
    if (player_) {
        fluid_player_stop(player_);
        delete_fluid_player(player_);
    }
    if (synth_) delete_fluid_synth(synth_);
    if (settings_) delete_fluid_settings(settings_);
}

bool MidiSynth::setFile(const QByteArray& midi) {
    midi_ = midi;
    restartPlayer(0);
    return player_ != nullptr || !hasSound();
}

void MidiSynth::restartPlayer(int64_t tick) {
    if (!synth_) return;
    if (player_) {
        fluid_player_stop(player_);
        delete_fluid_player(player_);
        player_ = nullptr;
    }
    fluid_synth_all_sounds_off(synth_, -1);
    fluid_synth_system_reset(synth_);
    if (soundFontId_ < 0 || midi_.isEmpty()) return;
    player_ = new_fluid_player(synth_);
    if (!player_) return;
    if (fluid_player_add_mem(player_, midi_.constData(), size_t(midi_.size())) != FLUID_OK) {
        delete_fluid_player(player_);
        player_ = nullptr;
        return;
    }
    fluid_player_play(player_);
    if (tick > 0) {
        // The player reads its file on its first callback and only then honours a seek, so let
        // one silent block pass first and cut whatever it started.
        int16_t scratch[64 * Channels];
        fluid_synth_write_s16(synth_, 64, scratch, 0, 2, scratch, 1, 2);
        fluid_player_seek(player_, int(std::min<int64_t>(tick, 0x7FFFFFFF)));
        fluid_synth_all_sounds_off(synth_, -1);
    }
}

void MidiSynth::seekTick(int64_t tick) { restartPlayer(std::max<int64_t>(tick, 0)); }

void MidiSynth::releaseNotes() {
    if (!synth_) return;
    if (player_) {
        fluid_player_stop(player_);
        delete_fluid_player(player_);
        player_ = nullptr;
    }
    fluid_synth_all_notes_off(synth_, -1);
}

void MidiSynth::silence() {
    if (synth_) fluid_synth_all_sounds_off(synth_, -1);
}

void MidiSynth::render(int16_t* out, int frames) {
    if (frames <= 0) return;
    if (!synth_ || fluid_synth_write_s16(synth_, frames, out, 0, 2, out, 1, 2) != FLUID_OK)
        std::memset(out, 0, size_t(frames) * Channels * sizeof(int16_t));
}

}  // namespace velmora
