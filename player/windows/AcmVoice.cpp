#include "AcmVoice.h"

#include "Mp3Frames.h"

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
