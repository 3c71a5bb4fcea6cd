#include "AcmVoice.h"

#include "CardSource.h"
#include "voice/PcmStream.h"

#include <algorithm>
#include <cstring>
#include <vector>
// windows.h before mmreg/msacm, which build on its types.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

namespace card {

namespace {

size_t id3v2Length(std::span<const unsigned char> d) {
    if (d.size() < 10 || std::memcmp(d.data(), "ID3", 3) != 0) return 0;
    if ((d[6] | d[7] | d[8] | d[9]) & 0x80) return 0;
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
    f->rate = rates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    f->channels = (p[3] >> 6) == 3 ? 1 : 2;
    f->samplesPerFrame = mpeg1 ? 1152 : 576;
    f->frameBytes = f->samplesPerFrame / 8 * f->bitrate / f->rate;
    *length = f->frameBytes + padding;
    return *length >= 4;
}

bool writeAll(HANDLE out, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        DWORD wrote = 0;
        if (!WriteFile(out, p, DWORD(std::min<size_t>(size, 1 << 20)), &wrote, nullptr) || wrote == 0) return false;
        p += wrote;
        size -= wrote;
    }
    return true;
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

int RunVoiceDecoder() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::vector<unsigned char> mp3;
    unsigned char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) break;
        if (mp3.size() + got > size_t(MaxCardBytes)) return 2;
        mp3.insert(mp3.end(), buf, buf + got);
    }
    Mp3Format f;
    if (!FindMp3Format(mp3, &f)) return 1;

    MPEGLAYER3WAVEFORMAT src{};
    src.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    src.wfx.nChannels = WORD(f.channels);
    src.wfx.nSamplesPerSec = DWORD(f.rate);
    src.wfx.nAvgBytesPerSec = DWORD(f.bitrate / 8);
    src.wfx.nBlockAlign = 1;
    src.wfx.wBitsPerSample = 0;
    src.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    src.wID = MPEGLAYER3_ID_MPEG;
    src.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    src.nBlockSize = WORD(f.frameBytes);
    src.nFramesPerBlock = 1;
    src.nCodecDelay = 0;
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = WORD(f.channels);
    pcm.nSamplesPerSec = DWORD(f.rate);
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = WORD(2 * f.channels);
    pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, &src.wfx, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0) return 3;

    // Input a few frames at a time; the codec says how much output that can make.
    const DWORD inSize = DWORD(std::max(f.frameBytes + 1, 1) * 16);
    DWORD outSize = 0;
    if (acmStreamSize(stream, inSize, &outSize, ACM_STREAMSIZEF_SOURCE) != 0 || outSize == 0) outSize = 1152 * 4 * 16;
    std::vector<unsigned char> input(inSize), output(outSize);
    ACMSTREAMHEADER h{};
    h.cbStruct = sizeof h;
    h.pbSrc = input.data();
    h.cbSrcLength = inSize;
    h.pbDst = output.data();
    h.cbDstLength = outSize;
    if (acmStreamPrepareHeader(stream, &h, 0) != 0) {
        acmStreamClose(stream, 0);
        return 3;
    }
    bool ok = writeAll(out, voice::PcmMagic, sizeof voice::PcmMagic);
    uint64_t frames = 0;
    size_t pos = f.start, pending = 0;
    const size_t frameBytes = size_t(2 * f.channels);
    for (int rounds = 0; ok; ++rounds) {
        const size_t take = std::min<size_t>(inSize - pending, mp3.size() - pos);
        std::memcpy(input.data() + pending, mp3.data() + pos, take);
        pos += take;
        pending += take;
        const bool last = pos >= mp3.size();
        h.cbSrcLength = DWORD(pending);
        h.cbSrcLengthUsed = h.cbDstLengthUsed = 0;
        const DWORD how = last ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
        if (acmStreamConvert(stream, &h, how) != 0) break;
        // Whole sample frames, in chunks the reader accepts.
        size_t made = h.cbDstLengthUsed / frameBytes;
        const unsigned char* p = output.data();
        while (ok && made > 0) {
            const uint32_t n = uint32_t(std::min<size_t>(made, voice::MaxChunkFrames));
            const voice::PcmChunkHeader chunk{uint32_t(f.rate), uint16_t(f.channels), 0, n};
            ok = writeAll(out, &chunk, sizeof chunk) && writeAll(out, p, size_t(n) * frameBytes);
            p += size_t(n) * frameBytes;
            made -= n;
            frames += n;
        }
        const size_t used = std::min<size_t>(h.cbSrcLengthUsed, pending);
        std::memmove(input.data(), input.data() + used, pending - used);
        pending -= used;
        if (last && (h.cbDstLengthUsed == 0 || pending == 0 || used == 0)) break;
        // A codec that takes nothing and gives nothing with a full buffer is stuck on damage.
        if (used == 0 && h.cbDstLengthUsed == 0 && pending == inSize) break;
    }
    acmStreamUnprepareHeader(stream, &h, 0);
    acmStreamClose(stream, 0);
    return ok && frames > 0 ? 0 : 1;
}

}  // namespace card
