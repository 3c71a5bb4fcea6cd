#pragma once
// Timing of a Standard MIDI File: its tempo map, its length in milliseconds (the time of its
// last event) and the conversions between ticks and milliseconds that position and seek need.
// Only timing is kept; notes are left to the synthesizer.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// The card player's MIDI reader and its size limit (player/Midi.h): a tune is taken here only
// when the player of a card could play it.
#include "Midi.h"

namespace velmora {

class MidiFile {
public:
    // Ticks beyond this are never reached: the synthesizer counts ticks in an int.
    static constexpr int64_t MaxTick = 0x7FFFFFFF;
    // Larger files are refused unread: the card player's limit, so that no tune is chosen here
    // that a card would then refuse.
    static constexpr qint64 MaxFileSize = qint64(card::MaxMidiBytes);

    struct TempoChange {
        int64_t tick = 0;
        int64_t micros = 0;        // time of the change from the start
        uint32_t usPerQuarter = 0; // the tempo from here on
    };

    // Parses a whole file; on failure the object is empty and error says why. A file that the
    // card player's reader refuses is refused too, with its reason.
    bool parse(const QByteArray& data, QString* error = nullptr);
    // Reads and parses a file: a regular file of at most MaxFileSize only.
    bool load(const QString& path, QString* error = nullptr);

    bool isValid() const { return valid_; }
    int format() const { return format_; }
    int trackCount() const { return tracks_; }
    // Ticks per quarter note, or 0 for SMPTE timing.
    int ticksPerQuarter() const { return smpte_ ? 0 : division_; }
    bool isSmpte() const { return smpte_; }
    // Tempo changes of all tracks merged in time order, starting with the tempo in force at
    // tick 0 (120 beats a minute unless the file sets one there). Empty for SMPTE timing.
    const std::vector<TempoChange>& tempoMap() const { return tempo_; }

    // Where the standard file starts inside the data (past a RIFF "RMID" wrapper).
    qsizetype headerOffset() const { return headerOffset_; }
    // The standard file itself, without a RIFF wrapper, as a synthesizer reads it (for a file
    // read by load).
    QByteArray standardFile() const { return data_.mid(headerOffset_); }

    int64_t lastTick() const { return lastTick_; }
    int64_t lengthMs() const { return tickToMs(lastTick_); }

    int64_t tickToMicros(int64_t tick) const;
    int64_t tickToMs(int64_t tick) const { return tickToMicros(tick) / 1000; }
    // The first tick at or after ms milliseconds, clamped to [0, lastTick()].
    int64_t msToTick(int64_t ms) const;

private:
    void clear();

    bool valid_ = false;
    int format_ = 0;
    int tracks_ = 0;
    int division_ = 0;          // ticks per quarter, or ticks per frame with SMPTE
    bool smpte_ = false;
    int64_t ticksPerSecondX100_ = 0;  // SMPTE: frames per second (29.97 for drop frame) x ticks x 100
    int64_t lastTick_ = 0;
    qsizetype headerOffset_ = 0;
    std::vector<TempoChange> tempo_;
    QByteArray data_;
};

}  // namespace velmora
