// The card's voice path: the module's MP3 decoder over arbitrary bytes, and the player's reader
// of the module's output over both what the decoder wrote and arbitrary bytes.
#include "VoiceModule.h"
#include "voice/Mp3Decode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
bool collect(void* ctx, int rate, int channels, const int16_t* pcm, int frames) {
    auto* out = static_cast<std::vector<unsigned char>*>(ctx);
    if (out->size() > (4u << 20)) return false;
    const voice::PcmChunkHeader h{uint32_t(rate), uint16_t(channels), 0, uint32_t(frames)};
    const auto* hp = reinterpret_cast<const unsigned char*>(&h);
    out->insert(out->end(), hp, hp + sizeof h);
    const auto* p = reinterpret_cast<const unsigned char*>(pcm);
    out->insert(out->end(), p, p + size_t(frames) * size_t(channels) * 2);
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> stream(voice::PcmMagic, voice::PcmMagic + 8);
    const char* error = nullptr;
    voice::DecodeMp3({data, size}, collect, &stream, &error);
    card::PcmStreamParser parser;
    std::vector<float> out;
    // What the module writes always parses.
    if (!parser.feed(stream.data(), stream.size(), &out)) __builtin_trap();

    std::vector<unsigned char> raw(voice::PcmMagic, voice::PcmMagic + 8);
    raw.insert(raw.end(), data, data + size);
    card::PcmStreamParser any;
    out.clear();
    // Split in two at a point the input chooses: partial headers and frames must carry over.
    const size_t cut = size ? data[0] % (raw.size() + 1) : 0;
    any.feed(raw.data(), cut, &out);
    any.feed(raw.data() + cut, raw.size() - cut, &out);
    return 0;
}
