#pragma once
// The tune of a web card: browsers play no MIDI, so the tune is rendered ahead of time with the
// music step's synthesizer and SoundFont and carried as an MP3 that lasts exactly as long as the
// music step says the tune lasts.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace velmora {

// Mono at a modest rate keeps a minute and a half of tune well under a megabyte of mail.
constexpr int TuneSampleRate = 32000;
constexpr int TuneBitRateKbps = 48;
// A tempo map can claim days; nobody mails a card that plays longer than this.
constexpr int64_t MaxTuneMs = 10 * 60 * 1000;

struct TuneMp3 {
    QByteArray mp3;
    int64_t lengthMs = 0;  // the length rendered: the tempo map's, unless it was cut
    bool cut = false;      // the tune was longer than MaxTuneMs
};

// Renders a whole MIDI file (a RIFF "RMID" wrapper is accepted) to MP3. Nothing, with a reason,
// when the file is no MIDI file or the synthesizer or encoder cannot be set up. A tune of length
// zero gives an empty MP3. An empty soundFont means the music step's.
std::optional<TuneMp3> RenderTuneMp3(const QByteArray& midi, QString* error = nullptr,
                                     const QString& soundFont = {});

}  // namespace velmora
