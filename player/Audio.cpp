#include "Audio.h"

#include "Synth.h"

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

constexpr int Block = 1024;

}  // namespace

AudioOutput::~AudioOutput() { stop(); }

void AudioOutput::start(const MidiSong* song, const std::string& name, bool voiceExpected) {
    if (running_) return;
    song_ = song;
    name_ = name;
    voiceExpected_ = voiceExpected;
    if (!song_ && !voiceExpected_) return;  // a silent card opens no stream
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void AudioOutput::playVoice(Bytes module, Bytes mp3) {
    std::lock_guard<std::mutex> lock(voiceLock_);
    voiceModule_ = module;
    voiceMp3_ = mp3;
    voiceRequested_ = true;
}

void AudioOutput::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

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

    std::unique_ptr<Sequencer> music;
    if (song_) music = std::make_unique<Sequencer>(*song_, OutputRate, true);
    VoiceDecoder voice;
    bool voiceOn = false, voiceDone = !voiceExpected_;
    std::vector<float> mix(Block * 2), voiceBuf;
    size_t voiceRead = 0;
    std::vector<int16_t> pcm(Block * 2);
    float duck = 1.f;  // music level, lowered while the voice speaks

    while (running_) {
        if (!voiceOn && !voiceDone) {
            std::lock_guard<std::mutex> lock(voiceLock_);
            if (voiceRequested_) {
                std::string why;
                voiceOn = voice.start(voiceModule_, voiceMp3_, &why);
                voiceDone = !voiceOn;
            }
        }
        if (music) music->render(mix.data(), Block);
        else std::fill(mix.begin(), mix.end(), 0.f);

        bool speaking = false;
        if (voiceOn) {
            // Keep a little decoded voice ahead; the module decodes far faster than it plays.
            if (voiceBuf.size() - voiceRead < Block * 2 * 4) {
                voiceBuf.erase(voiceBuf.begin(), voiceBuf.begin() + long(voiceRead));
                voiceRead = 0;
                if (!voice.read(&voiceBuf, Block * 8, voiceBuf.empty() ? 20 : 0) && voiceBuf.empty()) {
                    voiceOn = false;
                    voiceDone = true;
                    voice.stop();
                }
            }
            const size_t take = std::min<size_t>(Block * 2, voiceBuf.size() - voiceRead);
            speaking = take > 0 || voiceOn;
            const float musicGain = duck;
            for (size_t i = 0; i < Block * 2; ++i) {
                const float v = i < take ? voiceBuf[voiceRead + i] : 0.f;
                mix[i] = mix[i] * musicGain + v;
            }
            voiceRead += take;
        }
        // Duck the music to a third under the voice, easing in and out over about half a second.
        const float target = speaking ? 0.33f : 1.f;
        duck += (target - duck) * 0.08f;
        if (!speaking && music && duck < 0.999f)
            for (float& x : mix) x *= duck;

        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(std::lround(std::clamp(mix[i], -1.f, 1.f) * 32767.f));
        if (pulse.write(s, pcm.data(), pcm.size() * sizeof(int16_t), &err) < 0) break;
        if (!music && voiceDone) {
            pulse.drain(s, &err);
            break;
        }
    }
    voice.stop();
    pulse.close(s);
}

}  // namespace card
