#pragma once
// What the voice module writes and the player reads: the module and the player that runs it
// are built together, so this is the whole contract between them.

#include <cstdint>

namespace voice {

// The stream the module writes: the magic once, then chunks of one header and its samples,
// all little-endian; the end is the end of the stream.
constexpr char PcmMagic[8] = {'V', 'M', 'P', 'C', 'M', '1', '\r', '\n'};
struct PcmChunkHeader {
    uint32_t rate;
    uint16_t channels;
    uint16_t reserved;
    uint32_t frames;
};
static_assert(sizeof(PcmChunkHeader) == 12);
constexpr uint32_t MaxChunkFrames = 1152 * 2;

}  // namespace voice
