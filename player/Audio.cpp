#include "Audio.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <pulse/simple.h>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace card {

namespace {

// The few entry points of libpulse-simple that the card uses.
struct Pulse {
    void* lib = nullptr;
    decltype(&pa_simple_new) open = nullptr;
    decltype(&pa_simple_write) write = nullptr;
    decltype(&pa_simple_drain) drain = nullptr;
    decltype(&pa_simple_free) close = nullptr;

    bool load() {
        lib = dlopen("libpulse-simple.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        open = reinterpret_cast<decltype(open)>(dlsym(lib, "pa_simple_new"));
        write = reinterpret_cast<decltype(write)>(dlsym(lib, "pa_simple_write"));
        drain = reinterpret_cast<decltype(drain)>(dlsym(lib, "pa_simple_drain"));
        close = reinterpret_cast<decltype(close)>(dlsym(lib, "pa_simple_free"));
        return open && write && drain && close;
    }
    // The library stays loaded: its threads may still be winding down.
};

}  // namespace

void AudioOutput::run() {
#if defined(__SSE__)
    // Decaying filters and envelopes reach denormal floats, which are slow on x86.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    Pulse pulse;
    if (!pulse.load()) return;
    pa_sample_spec format{PA_SAMPLE_S16LE, OutputRate, 2};
    // A short buffer, so that the voice starts with the greeting and the card goes quiet when
    // it closes.
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(OutputRate * 4 / 6);  // about 170 ms
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int err = 0;
    pa_simple* s = pulse.open(nullptr, "Velmora card", PA_STREAM_PLAYBACK, nullptr, name_.c_str(), &format, nullptr, &attr, &err);
    if (!s) return;

    std::vector<int16_t> pcm(CardSound::Block * 2);
    while (running_) {
        const bool more = sound_->render(pcm.data());
        if (pulse.write(s, pcm.data(), pcm.size() * sizeof(int16_t), &err) < 0) break;
        if (!more) {
            pulse.drain(s, &err);
            break;
        }
    }
    sound_->stop();
    pulse.close(s);
}

}  // namespace card
