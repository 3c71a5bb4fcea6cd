#include "Mp3Decode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <mad.h>

namespace voice {

namespace {

int16_t toS16(mad_fixed_t v) {
    v += 1L << (MAD_F_FRACBITS - 16);  // round
    if (v >= MAD_F_ONE) v = MAD_F_ONE - 1;
    else if (v < -MAD_F_ONE) v = -MAD_F_ONE;
    return int16_t(v >> (MAD_F_FRACBITS + 1 - 16));
}

// An ID3v2 tag at the start holds pictures and text that can look like frame headers.
size_t id3v2Length(std::span<const unsigned char> d) {
    if (d.size() < 10 || std::memcmp(d.data(), "ID3", 3) != 0) return 0;
    if ((d[6] | d[7] | d[8] | d[9]) & 0x80) return 0;
    const size_t len = size_t(d[6]) << 21 | size_t(d[7]) << 14 | size_t(d[8]) << 7 | d[9];
    const size_t total = 10 + len + ((d[5] & 0x10) ? 10 : 0);
    return total <= d.size() ? total : 0;
}

}  // namespace

bool DecodeMp3(std::span<const unsigned char> data, PcmSink sink, void* context, const char** error) {
    const size_t skip = id3v2Length(data);
    // libmad reads up to MAD_BUFFER_GUARD bytes past the last frame: give it zeros there.
    const size_t length = data.size() - skip;
    auto* buffer = static_cast<unsigned char*>(std::calloc(length + MAD_BUFFER_GUARD, 1));
    if (!buffer) {
        *error = "out of memory";
        return false;
    }
    if (length) std::memcpy(buffer, data.data() + skip, length);

    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, buffer, length + MAD_BUFFER_GUARD);

    long frames = 0;
    int16_t pcm[1152 * 2];
    bool stopped = false;
    while (!stopped) {
        if (mad_frame_decode(&frame, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;  // MAD_ERROR_BUFLEN at the end, or damage that cannot be skipped
        }
        mad_synth_frame(&synth, &frame);
        const int channels = std::clamp(int(synth.pcm.channels), 1, 2);
        const int n = std::min(int(synth.pcm.length), 1152);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) pcm[i * channels + c] = toS16(synth.pcm.samples[c][i]);
        ++frames;
        if (n > 0 && !sink(context, int(synth.pcm.samplerate), channels, pcm, n)) stopped = true;
    }
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    std::free(buffer);
    if (frames == 0) {
        *error = "no MP3 frame decodes";
        return false;
    }
    return true;
}

}  // namespace voice
