#include "MidiFile.h"

#include "core/FileRead.h"

#include <algorithm>

namespace velmora {

namespace {

constexpr uint32_t DefaultUsPerQuarter = 500000;  // 120 beats a minute

struct Reader {
    const uint8_t* p;
    const uint8_t* end;
    bool has(int64_t n) const { return n >= 0 && end - p >= n; }
    uint32_t be(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | *p++;
        return v;
    }
    // A variable-length quantity: at most four bytes, 28 bits. False when it runs off the end or
    // is longer than the format allows.
    bool vlq(uint32_t* out) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (p >= end) return false;
            const uint8_t b = *p++;
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) {
                *out = v;
                return true;
            }
        }
        return false;
    }
};

struct RawTempo {
    int64_t tick;
    int track;
    int64_t order;
    uint32_t usPerQuarter;
};

bool fail(QString* error, const char* text) {
    if (error) *error = QString::fromLatin1(text);
    return false;
}

}  // namespace

void MidiFile::clear() { *this = MidiFile(); }

bool MidiFile::load(const QString& path, QString* error) {
    clear();
    // Only a regular file is read, so a pipe or device named "x.mid" cannot make us wait.
    const FileReadResult file = ReadWholeFile(path, MaxFileSize);
    switch (file.status) {
    case ReadStatus::Ok:
        if (!parse(file.bytes, error)) return false;
        data_ = file.bytes;
        return true;
    case ReadStatus::TooLarge:
        if (error)
            *error = QStringLiteral("The file is too large for a card's music (at most %1 MB).").arg(MaxFileSize / (1024 * 1024));
        return false;
    case ReadStatus::NotRegular:
        return fail(error, "The file is not a MIDI file.");
    case ReadStatus::Missing:
    case ReadStatus::ReadError:
        break;
    }
    return fail(error, "The file cannot be opened.");
}

bool MidiFile::parse(const QByteArray& data, QString* error) {
    clear();
    {
        // One reader decides for the maker and the player alike which files are tunes.
        card::MidiSong song;
        std::string why;
        if (!card::ParseMidi({reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())}, &song, &why)) {
            if (error) *error = QStringLiteral("A card cannot play this file: %1.").arg(QString::fromStdString(why));
            return false;
        }
    }
    Reader r{reinterpret_cast<const uint8_t*>(data.constData()),
             reinterpret_cast<const uint8_t*>(data.constData()) + data.size()};

    // A RIFF wrapper ("RMID") around the file is common enough to accept.
    if (r.has(20) && std::equal(r.p, r.p + 4, "RIFF") && std::equal(r.p + 8, r.p + 12, "RMID")) {
        r.p += 12;
        while (r.has(8) && !std::equal(r.p, r.p + 4, "data")) {
            r.p += 4;
            const uint32_t n = r.p[0] | r.p[1] << 8 | r.p[2] << 16 | uint32_t(r.p[3]) << 24;
            r.p += 4;
            if (!r.has(int64_t(n) + (n & 1))) return fail(error, "The file is not a MIDI file.");
            r.p += n + (n & 1);
        }
        if (!r.has(8)) return fail(error, "The file is not a MIDI file.");
        r.p += 8;
    }

    if (!r.has(14) || !std::equal(r.p, r.p + 4, "MThd")) return fail(error, "The file is not a MIDI file.");
    const qsizetype headerOffset = r.p - reinterpret_cast<const uint8_t*>(data.constData());
    r.p += 4;
    const uint32_t headerLength = r.be(4);
    if (headerLength < 6 || !r.has(headerLength)) return fail(error, "The MIDI file header is damaged.");
    const uint8_t* afterHeader = r.p + headerLength;
    const int format = int(r.be(2));
    const int declaredTracks = int(r.be(2));
    const uint32_t division = r.be(2);
    r.p = afterHeader;

    if (format > 1) return fail(error, "Only MIDI files of format 0 and 1 can be played.");
    if (declaredTracks == 0) return fail(error, "The MIDI file holds no tracks.");
    int64_t smpteRate = 0;
    if (division & 0x8000) {
        const int fps = -int(int8_t(division >> 8));
        const int ticksPerFrame = int(division & 0xFF);
        if (ticksPerFrame == 0 || (fps != 24 && fps != 25 && fps != 29 && fps != 30))
            return fail(error, "The MIDI file's time division is damaged.");
        smpteRate = (fps == 29 ? 2997 : fps * 100) * int64_t(ticksPerFrame);
    } else if (division == 0) {
        return fail(error, "The MIDI file's time division is damaged.");
    }

    std::vector<RawTempo> tempos;
    int64_t lastTick = 0;
    int tracks = 0;

    while (tracks < declaredTracks && r.has(8)) {
        const bool isTrack = std::equal(r.p, r.p + 4, "MTrk");
        r.p += 4;
        // A chunk that claims more than is left is read as far as it goes.
        const uint32_t length = r.be(4);
        const uint8_t* chunkEnd = r.has(length) ? r.p + length : r.end;
        if (!isTrack) {
            r.p = chunkEnd;
            continue;
        }
        Reader t{r.p, chunkEnd};
        r.p = chunkEnd;
        const int track = tracks++;

        int64_t tick = 0;
        int64_t order = 0;
        uint8_t running = 0;
        while (t.p < t.end) {
            uint32_t delta;
            if (!t.vlq(&delta)) break;  // a cut-off track ends where its data ends
            tick += delta;
            if (tick > MaxTick) break;
            if (t.p >= t.end) break;
            uint8_t status = *t.p;
            if (status & 0x80) {
                ++t.p;
            } else if (running) {
                status = running;
            } else {
                return fail(error, "A MIDI track uses running status without a status byte.");
            }

            if (status == 0xFF) {
                running = 0;
                if (!t.has(1)) break;
                const uint8_t type = *t.p++;
                uint32_t n;
                if (!t.vlq(&n) || !t.has(n)) break;
                if (type == 0x51 && n == 3) {
                    const uint32_t us = uint32_t(t.p[0]) << 16 | t.p[1] << 8 | t.p[2];
                    if (us > 0) tempos.push_back({tick, track, order++, us});
                }
                t.p += n;
                lastTick = std::max(lastTick, tick);
                if (type == 0x2F) break;
            } else if (status == 0xF0 || status == 0xF7) {
                running = 0;
                uint32_t n;
                if (!t.vlq(&n) || !t.has(n)) break;
                t.p += n;
                lastTick = std::max(lastTick, tick);
            } else if (status >= 0xF0) {
                return fail(error, "A MIDI track holds a system message that files cannot carry.");
            } else {
                running = status;
                const int n = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                if (!t.has(n)) break;
                t.p += n;
                lastTick = std::max(lastTick, tick);
            }
        }
    }
    if (tracks == 0) return fail(error, "The MIDI file holds no tracks.");

    format_ = format;
    tracks_ = tracks;
    division_ = smpteRate ? int(division & 0xFF) : int(division);
    smpte_ = smpteRate != 0;
    ticksPerSecondX100_ = smpteRate;
    lastTick_ = lastTick;
    headerOffset_ = headerOffset;

    if (!smpte_) {
        // Tempo events of every track apply to the whole file; at the same tick the later track,
        // and within a track the later event, wins.
        std::sort(tempos.begin(), tempos.end(), [](const RawTempo& a, const RawTempo& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            if (a.track != b.track) return a.track < b.track;
            return a.order < b.order;
        });
        tempo_.push_back({0, 0, DefaultUsPerQuarter});
        for (const RawTempo& c : tempos) {
            TempoChange& last = tempo_.back();
            if (c.tick == last.tick) {
                last.usPerQuarter = c.usPerQuarter;
                continue;
            }
            const int64_t micros = last.micros + (c.tick - last.tick) * int64_t(last.usPerQuarter) / division_;
            if (c.usPerQuarter == last.usPerQuarter) continue;
            tempo_.push_back({c.tick, micros, c.usPerQuarter});
        }
    }
    valid_ = true;
    return true;
}

int64_t MidiFile::tickToMicros(int64_t tick) const {
    if (!valid_) return 0;
    tick = std::clamp<int64_t>(tick, 0, MaxTick);
    if (smpte_) return tick * 100000000 / ticksPerSecondX100_;
    auto it = std::upper_bound(tempo_.begin(), tempo_.end(), tick,
                               [](int64_t t, const TempoChange& c) { return t < c.tick; });
    const TempoChange& c = *(it - 1);
    return c.micros + (tick - c.tick) * int64_t(c.usPerQuarter) / division_;
}

int64_t MidiFile::msToTick(int64_t ms) const {
    if (!valid_ || ms <= 0) return 0;
    if (ms >= lengthMs()) return lastTick_;
    const int64_t us = ms * 1000;
    int64_t tick;
    if (smpte_) {
        tick = (us * ticksPerSecondX100_ + 99999999) / 100000000;
    } else {
        auto it = std::upper_bound(tempo_.begin(), tempo_.end(), us,
                                   [](int64_t u, const TempoChange& c) { return u < c.micros; });
        const TempoChange& c = *(it - 1);
        const int64_t q = c.usPerQuarter;
        tick = c.tick + ((us - c.micros) * division_ + q - 1) / q;
    }
    return std::clamp<int64_t>(tick, 0, lastTick_);
}

}  // namespace velmora
