#pragma once
// MP3 to 16-bit samples with libmad. This lives only in the voice module ("MP.dat"), which the
// player runs as a separate process, so the player itself carries no MP3 decoder.

#include "PcmStream.h"

#include <cstdint>
#include <span>

namespace voice {

// Called once per decoded frame; returning false stops decoding.
using PcmSink = bool (*)(void* context, int rate, int channels, const int16_t* interleaved, int frames);

// Decodes every frame it can find. False (with a reason) when not a single frame decoded.
// Plain C memory only: the module links no C++ runtime, which keeps every voice card small.
bool DecodeMp3(std::span<const unsigned char> data, PcmSink sink, void* context, const char** error);

}  // namespace voice
