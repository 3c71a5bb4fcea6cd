/*
 * Finds where an MP3 stream's frames begin and reads their format. FindMp3Format skips a leading
 * ID3v2 tag, then scans byte by byte with parseHeader. It accepts a header only when the header
 * right after it also parses with the same rate and channel count.
 */
#include "Mp3Frames.h"

#include <cstring>

namespace card {

namespace {

size_t id3v2Length(std::span<const unsigned char> d) {
    if (d.size() < 10 || std::memcmp(d.data(), "ID3", 3) != 0) return 0;
    if ((d[6] | d[7] | d[8] | d[9]) & 0x80) return 0;
    // Tag sizes use seven bits a byte, so size bytes 00 00 02 01 give 2<<7|1 = 257. The whole tag
    // then spans 267 bytes, or 277 with a footer, and a size that runs past the data counts as no
    // tag.
    const size_t len = size_t(d[6]) << 21 | size_t(d[7]) << 14 | size_t(d[8]) << 7 | d[9];
    const size_t total = 10 + len + ((d[5] & 0x10) ? 10 : 0);
    return total <= d.size() ? total : 0;
}

// One Layer III frame header at p: false when it is none.
bool parseHeader(const unsigned char* p, Mp3Format* f, int* length) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = p[1] >> 3 & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer = p[1] >> 1 & 3;    // 1: Layer III
    const int bitrateIndex = p[2] >> 4, rateIndex = p[2] >> 2 & 3, padding = p[2] >> 1 & 1;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    static const int kbps1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kbps2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    f->bitrate = (mpeg1 ? kbps1 : kbps2)[bitrateIndex] * 1000;
    // MPEG-2 halves the MPEG-1 rates and MPEG-2.5 quarters them, so rate index 0 gives 22050 Hz
    // and 11025 Hz.
    f->rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    f->channels = (p[3] >> 6) == 3 ? 1 : 2;
    f->samplesPerFrame = mpeg1 ? 1152 : 576;
    // Bytes per frame are samples/8 times bitrate over rate. An MPEG-1 frame at 128 kbps and 44100
    // Hz holds 144*128000/44100 = 417 bytes, or 418 with padding.
    f->frameBytes = f->samplesPerFrame / 8 * f->bitrate / f->rate;
    *length = f->frameBytes + padding;
    return *length >= 4;
}

}  // namespace

bool FindMp3Format(std::span<const unsigned char> data, Mp3Format* format) {
    const size_t from = id3v2Length(data);
    // A stray sync pattern in damaged data is not a stream: the next header must agree.
    for (size_t i = from; i + 4 <= data.size() && i < from + (1u << 20); ++i) {
        Mp3Format f;
        int length = 0;
        if (!parseHeader(data.data() + i, &f, &length)) continue;
        Mp3Format next;
        int nextLength = 0;
        const size_t j = i + size_t(length);
        const bool confirmed = j + 4 > data.size()
                                   ? i == from  // a single frame right at the start
                                   : parseHeader(data.data() + j, &next, &nextLength) && next.rate == f.rate &&
                                         next.channels == f.channels;
        if (!confirmed) continue;
        f.start = i;
        *format = f;
        return true;
    }
    return false;
}

}  // namespace card
