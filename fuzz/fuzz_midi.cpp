#include "sound/MidiFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::MidiFile m;
    if (!m.parse(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)))) return 0;
    const int64_t last = m.lastTick();
    if (last < 0 || last > velmora::MidiFile::MaxTick) __builtin_trap();
    // Time never runs backwards and a seek never leaves the file.
    int64_t previous = -1;
    for (int64_t tick : {int64_t(0), last / 3, last / 2, last - 1, last}) {
        const int64_t us = m.tickToMicros(tick);
        if (us < previous) __builtin_trap();
        previous = us;
        const int64_t back = m.msToTick(us / 1000);
        if (back < 0 || back > last) __builtin_trap();
    }
    const int64_t t = m.msToTick(m.lengthMs() / 2);
    if (t < 0 || t > last) __builtin_trap();
    return 0;
}
