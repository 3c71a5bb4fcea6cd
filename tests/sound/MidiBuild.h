#pragma once
// Builds Standard MIDI Files for the tests, event by event.

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora::test {

struct MidiEvent {
    uint32_t tick;
    QByteArray bytes;  // status and data, or FF type length data for meta events
};

class MidiTrackBuilder {
public:
    MidiTrackBuilder& add(uint32_t tick, std::initializer_list<int> bytes) {
        QByteArray b;
        for (int x : bytes) b.append(char(x));
        events_.push_back({tick, b});
        return *this;
    }
    MidiTrackBuilder& tempo(uint32_t tick, uint32_t usPerQuarter) {
        return add(tick, {0xFF, 0x51, 3, int(usPerQuarter >> 16 & 0xFF), int(usPerQuarter >> 8 & 0xFF),
                          int(usPerQuarter & 0xFF)});
    }
    MidiTrackBuilder& program(uint32_t tick, int channel, int program) {
        return add(tick, {0xC0 | channel, program});
    }
    MidiTrackBuilder& note(uint32_t tick, uint32_t length, int channel, int key, int velocity = 100) {
        add(tick, {0x90 | channel, key, velocity});
        return add(tick + length, {0x80 | channel, key, 0});
    }
    // The track's bytes, events in time order, closed by End of Track at endTick (or the last event).
    QByteArray chunk(uint32_t endTick = 0) const {
        std::vector<MidiEvent> sorted = events_;
        std::stable_sort(sorted.begin(), sorted.end(), [](const MidiEvent& a, const MidiEvent& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            // Note-offs before note-ons at the same tick.
            return (uint8_t(a.bytes[0]) & 0xF0) == 0x80 && (uint8_t(b.bytes[0]) & 0xF0) != 0x80;
        });
        QByteArray body;
        uint32_t now = 0;
        auto delta = [&](uint32_t t) {
            uint32_t d = t - now;
            now = t;
            QByteArray v;
            v.prepend(char(d & 0x7F));
            while (d >>= 7) v.prepend(char(0x80 | (d & 0x7F)));
            body += v;
        };
        for (const MidiEvent& e : sorted) {
            delta(e.tick);
            body += e.bytes;
        }
        delta(std::max(endTick, now));
        body += QByteArray("\xFF\x2F\x00", 3);
        return QByteArray("MTrk") + be32(uint32_t(body.size())) + body;
    }
    static QByteArray be32(uint32_t v) {
        QByteArray b;
        for (int s = 24; s >= 0; s -= 8) b.append(char(v >> s & 0xFF));
        return b;
    }

private:
    std::vector<MidiEvent> events_;
};

inline QByteArray MidiHeader(int format, int tracks, int division) {
    QByteArray h("MThd");
    h += MidiTrackBuilder::be32(6);
    for (int v : {format, tracks, division}) {
        h.append(char(v >> 8 & 0xFF));
        h.append(char(v & 0xFF));
    }
    return h;
}

}  // namespace velmora::test
