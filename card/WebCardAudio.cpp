#include "WebCardAudio.h"

#include "sound/MidiFile.h"
#include "sound/MidiSynth.h"

#include <lame/lame.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace velmora {

namespace {

constexpr int ChunkFrames = 4096;
// The last event often stops notes abruptly; a short fade keeps the cut from clicking.
constexpr int64_t FadeMs = 30;

struct LameDeleter {
    void operator()(lame_global_flags* l) const { lame_close(l); }
};

bool setError(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

std::optional<TuneMp3> RenderTuneMp3(const QByteArray& midi, QString* error, const QString& soundFont) {
    MidiFile timing;
    QString why;
    if (!timing.parse(midi, &why)) {
        setError(error, QStringLiteral("The music is not a MIDI file: %1").arg(why));
        return std::nullopt;
    }
    TuneMp3 tune;
    tune.lengthMs = std::min(timing.lengthMs(), MaxTuneMs);
    tune.cut = timing.lengthMs() > MaxTuneMs;
    if (tune.lengthMs <= 0) return tune;

    MidiSynth synth(soundFont.isEmpty() ? MidiSynth::DefaultSoundFont() : soundFont);
    if (!synth.hasSound()) {
        setError(error, QStringLiteral("The synthesizer or its SoundFont cannot be loaded."));
        return std::nullopt;
    }
    // The synthesizer reads the standard file only, without a RIFF wrapper.
    if (!synth.setFile(midi.mid(timing.headerOffset()))) {
        setError(error, QStringLiteral("The synthesizer refuses the music."));
        return std::nullopt;
    }

    std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
    if (!lame) {
        setError(error, QStringLiteral("The MP3 encoder cannot be set up."));
        return std::nullopt;
    }
    lame_set_in_samplerate(lame.get(), MidiSynth::SampleRate);
    lame_set_out_samplerate(lame.get(), TuneSampleRate);
    lame_set_num_channels(lame.get(), 1);
    lame_set_mode(lame.get(), MONO);
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), TuneBitRateKbps);
    lame_set_quality(lame.get(), 5);
    // The info frame tells browsers the exact length and the encoder's delay and padding.
    lame_set_bWriteVbrTag(lame.get(), 1);
    if (lame_init_params(lame.get()) < 0) {
        setError(error, QStringLiteral("The MP3 encoder cannot be set up."));
        return std::nullopt;
    }

    const int64_t totalFrames = tune.lengthMs * MidiSynth::SampleRate / 1000;
    const int64_t fadeFrames = std::min<int64_t>(totalFrames, FadeMs * MidiSynth::SampleRate / 1000);
    std::vector<int16_t> stereo(size_t(ChunkFrames) * MidiSynth::Channels);
    std::vector<int16_t> mono(ChunkFrames);
    std::vector<unsigned char> encoded(size_t(ChunkFrames) * 5 / 4 + 7200);
    QByteArray& out = tune.mp3;
    out.reserve(qsizetype(tune.lengthMs * TuneBitRateKbps / 8 + 4096));

    for (int64_t done = 0; done < totalFrames;) {
        const int n = int(std::min<int64_t>(ChunkFrames, totalFrames - done));
        synth.render(stereo.data(), n);
        for (int i = 0; i < n; ++i) {
            int v = (int(stereo[size_t(i) * 2]) + int(stereo[size_t(i) * 2 + 1])) / 2;
            const int64_t left = totalFrames - (done + i);
            if (left < fadeFrames) v = int(v * left / fadeFrames);
            mono[size_t(i)] = int16_t(v);
        }
        const int bytes = lame_encode_buffer(lame.get(), mono.data(), mono.data(), n, encoded.data(), int(encoded.size()));
        if (bytes < 0) {
            setError(error, QStringLiteral("The MP3 encoder failed."));
            return std::nullopt;
        }
        out.append(reinterpret_cast<const char*>(encoded.data()), bytes);
        done += n;
    }
    const int tail = lame_encode_flush(lame.get(), encoded.data(), int(encoded.size()));
    if (tail > 0) out.append(reinterpret_cast<const char*>(encoded.data()), tail);
    // LAME left the first frame empty for the info frame; it goes there now.
    unsigned char tag[2880];
    const size_t tagSize = lame_get_lametag_frame(lame.get(), tag, sizeof tag);
    if (tagSize > 0 && tagSize <= sizeof tag && qsizetype(tagSize) <= out.size())
        std::copy(tag, tag + tagSize, reinterpret_cast<unsigned char*>(out.data()));
    return tune;
}

}  // namespace velmora
