#include "Midi.h"

#include <algorithm>
#include <cstring>

namespace card {

namespace {

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const unsigned char* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

struct Raw {
    uint64_t tick;
    uint32_t order;     // file order, to keep same-tick events as written
    uint32_t tempo;     // non-zero: a tempo change instead of a channel message
    uint8_t status, d1, d2;
};

// The standard file inside a RIFF "RMID" wrapper, or the data itself.
std::span<const unsigned char> unwrapRmid(std::span<const unsigned char> d) {
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "RMID", 4) != 0) return d;
    size_t pos = 12;
    while (pos + 8 <= d.size()) {
        const uint32_t len = le32(d.data() + pos + 4);
        if (std::memcmp(d.data() + pos, "data", 4) == 0)
            return d.subspan(pos + 8, std::min<size_t>(len, d.size() - pos - 8));
        if (len > d.size() - pos - 8) break;
        pos += 8 + len + (len & 1);
    }
    return {};
}

}  // namespace

bool ParseMidi(std::span<const unsigned char> input, MidiSong* song, std::string* error) {
    *song = MidiSong();
    auto fail = [&](const char* why) {
        *error = why;
        return false;
    };
    if (input.size() > MaxMidiBytes) return fail("the music is too large for a MIDI tune");
    const std::span<const unsigned char> d = unwrapRmid(input);
    if (d.size() < 14 || std::memcmp(d.data(), "MThd", 4) != 0) return fail("the music is not a MIDI file");
    const uint32_t hlen = be32(d.data() + 4);
    if (hlen < 6 || hlen > d.size() - 8) return fail("the MIDI header is damaged");
    const int format = d[8] << 8 | d[9];
    const int ntracks = d[10] << 8 | d[11];
    const int division = d[12] << 8 | d[13];
    if (format > 2) return fail("the MIDI format is unknown");
    if (division == 0) return fail("the MIDI timing is zero");

    // Ticks to seconds: quarter notes with a tempo map, or SMPTE frames.
    double smpteTicksPerSecond = 0;
    if (division & 0x8000) {
        const int fps = -int(int8_t(division >> 8));
        const int perFrame = division & 0xFF;
        if (fps <= 0 || perFrame == 0) return fail("the MIDI timing is damaged");
        smpteTicksPerSecond = (fps == 29 ? 29.97 : fps) * perFrame;
    }

    std::vector<Raw> raw;
    size_t pos = 8 + hlen;
    int tracksRead = 0;
    uint32_t order = 0;
    while (tracksRead < ntracks && pos + 8 <= d.size()) {
        const uint32_t len = be32(d.data() + pos + 4);
        const bool isTrack = std::memcmp(d.data() + pos, "MTrk", 4) == 0;
        const size_t bodyStart = pos + 8;
        // A track whose length runs past the file is read up to the end: many tunes in the wild
        // carry a wrong last length.
        const size_t bodyEnd = len > d.size() - bodyStart ? d.size() : bodyStart + len;
        pos = bodyEnd;
        if (!isTrack) continue;
        ++tracksRead;
        const unsigned char* p = d.data() + bodyStart;
        const unsigned char* end = d.data() + bodyEnd;
        uint64_t tick = 0;
        uint8_t running = 0;
        while (p < end) {
            uint32_t delta = 0;
            int n = 0;
            bool ok = false;
            while (p < end && n < 4) {
                const uint8_t b = *p++;
                delta = delta << 7 | (b & 0x7F);
                ++n;
                if (!(b & 0x80)) {
                    ok = true;
                    break;
                }
            }
            if (!ok) break;
            tick += delta;
            if (p >= end) break;
            uint8_t status = *p;
            if (status & 0x80) {
                ++p;
            } else if (running) {
                status = running;
            } else {
                break;  // data without a status: the rest of the track is noise
            }
            if (status == 0xFF) {
                running = 0;
                if (p >= end) break;
                const uint8_t type = *p++;
                uint32_t mlen = 0;
                ok = false;
                for (int i = 0; i < 4 && p < end; ++i) {
                    const uint8_t b = *p++;
                    mlen = mlen << 7 | (b & 0x7F);
                    if (!(b & 0x80)) {
                        ok = true;
                        break;
                    }
                }
                if (!ok || mlen > size_t(end - p)) break;
                if (type == 0x51 && mlen == 3) {
                    const uint32_t us = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                    if (us > 0) raw.push_back({tick, order++, us, 0, 0, 0});
                }
                p += mlen;
                if (type == 0x2F) {
                    raw.push_back({tick, order++, 0, 0, 0, 0});  // End of Track: counts for the length
                    break;
                }
            } else if (status == 0xF0 || status == 0xF7) {
                running = 0;
                uint32_t slen = 0;
                ok = false;
                for (int i = 0; i < 4 && p < end; ++i) {
                    const uint8_t b = *p++;
                    slen = slen << 7 | (b & 0x7F);
                    if (!(b & 0x80)) {
                        ok = true;
                        break;
                    }
                }
                if (!ok || slen > size_t(end - p)) break;
                p += slen;
            } else if (status >= 0xF0) {
                running = 0;  // system common/real-time bytes have no place in a file; skip one
            } else {
                running = status;
                const int kind = status & 0xF0;
                const int nData = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
                if (end - p < nData) break;
                const uint8_t d1 = p[0] & 0x7F;
                const uint8_t d2 = nData == 2 ? (p[1] & 0x7F) : 0;
                p += nData;
                raw.push_back({tick, order++, 0, status, d1, d2});
            }
            if (raw.size() > MaxMidiEvents) return fail("the MIDI file has too many events");
        }
    }
    if (tracksRead == 0) return fail("the MIDI file has no tracks");

    // Format 1 tracks run side by side; format 2 tracks are separate songs, which a card plays
    // one after the other would be unusual: they run side by side as well.
    std::stable_sort(raw.begin(), raw.end(), [](const Raw& a, const Raw& b) { return a.tick < b.tick; });

    song->format = format;
    song->tracks = tracksRead;
    song->events.reserve(raw.size());
    double seconds = 0;
    uint64_t lastTick = 0;
    double usPerQuarter = 500000;  // 120 beats a minute until the file says otherwise
    for (const Raw& r : raw) {
        const double ticks = double(r.tick - lastTick);
        seconds += smpteTicksPerSecond > 0 ? ticks / smpteTicksPerSecond : ticks * usPerQuarter / (1e6 * division);
        lastTick = r.tick;
        if (seconds > MaxMidiSeconds) break;
        song->length = seconds;
        if (r.tempo) {
            usPerQuarter = r.tempo;
            continue;
        }
        if (r.status == 0) continue;  // End of Track
        if ((r.status & 0xF0) == 0x90 && r.d2 > 0) ++song->noteCount;
        song->events.push_back({seconds, r.status, r.d1, r.d2});
    }
    return true;
}

}  // namespace card
