// Sound for the card on Windows: the shared card sound (tune and voice) into the Windows audio
// output through waveOut, which every Windows has and which plays through the default device.
// Where no output device exists, the card is silent and otherwise whole.

#include "Audio.h"

#include <vector>
#include <windows.h>
#include <mmsystem.h>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace card {

void AudioOutput::run() {
#if defined(__SSE__)
    // Decaying filters and envelopes reach denormal floats, which are slow on x86.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = OutputRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = OutputRate * 4;
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT out = nullptr;
    if (!ready || waveOutOpen(&out, WAVE_MAPPER, &format, DWORD_PTR(ready), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        if (ready) CloseHandle(ready);
        return;
    }
    // Eight blocks of about 23 ms queued: short enough that the voice starts with the greeting
    // and the card goes quiet when it closes, long enough not to stutter on a busy machine.
    constexpr int Buffers = 8;
    std::vector<std::vector<int16_t>> pcm(Buffers, std::vector<int16_t>(CardSound::Block * 2));
    WAVEHDR headers[Buffers]{};
    for (int i = 0; i < Buffers; ++i) {
        headers[i].lpData = reinterpret_cast<LPSTR>(pcm[size_t(i)].data());
        headers[i].dwBufferLength = DWORD(pcm[size_t(i)].size() * sizeof(int16_t));
        waveOutPrepareHeader(out, &headers[i], sizeof(WAVEHDR));
        headers[i].dwFlags |= WHDR_DONE;  // free to fill
    }
    bool more = true;
    while (running_ && more) {
        for (int i = 0; i < Buffers && more && running_; ++i) {
            if (!(headers[i].dwFlags & WHDR_DONE)) continue;
            more = sound_->render(pcm[size_t(i)].data());
            headers[i].dwFlags &= ~DWORD(WHDR_DONE);
            if (waveOutWrite(out, &headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
                headers[i].dwFlags |= WHDR_DONE;
                more = false;
            }
        }
        WaitForSingleObject(ready, 50);
    }
    // Let what is queued play out, unless the card is closing.
    for (int waited = 0; running_ && waited < 100; ++waited) {
        bool busy = false;
        for (const WAVEHDR& h : headers) busy |= !(h.dwFlags & WHDR_DONE);
        if (!busy) break;
        WaitForSingleObject(ready, 50);
    }
    waveOutReset(out);
    for (WAVEHDR& h : headers) waveOutUnprepareHeader(out, &h, sizeof(WAVEHDR));
    waveOutClose(out);
    CloseHandle(ready);
    sound_->stop();
}

}  // namespace card
