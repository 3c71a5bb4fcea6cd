#include "Synth.h"

#include <algorithm>
#include <cmath>

namespace card {

namespace {

constexpr float Pi = 3.14159265358979f;

enum class Kind : uint8_t { FM, Pluck, Saw, Square, Organ, Pad, Pipe, Noise };

}  // namespace

struct Synth::Patch {
    Kind kind;
    float attack, decay, sustain, release;  // seconds; sustain is a level
    float ratio, index, indexDecay;         // FM modulator ratio, peak index, index fall time
    float cutoff, filterEnv;                // filter cutoff as a multiple of the note (0: none)
    float detune;                           // cents, second oscillator
    float gain;
    float vibrato;                          // semitones of vibrato after the note settles
};

enum class Synth::Drum : uint8_t { Kick, Snare, Rim, Clap, Tom, HatClosed, HatOpen, Crash, Ride, Bell, Wood, Shaker };

namespace {

using P = Synth::Patch;
// One recipe for each group of eight programs, with the instruments that sound unlike their
// family overridden below.
const P kFamily[16] = {
    /* piano        */ {Kind::FM, 0.002f, 3.2f, 0.0f, 0.30f, 1.0f, 1.6f, 0.7f, 0, 0, 0, 0.55f, 0},
    /* chrom. perc. */ {Kind::FM, 0.001f, 2.4f, 0.0f, 0.60f, 3.5f, 2.2f, 0.9f, 0, 0, 0, 0.42f, 0},
    /* organ        */ {Kind::Organ, 0.010f, 0.1f, 1.0f, 0.08f, 0, 0, 0, 0, 0, 0, 0.30f, 0.04f},
    /* guitar       */ {Kind::Pluck, 0.001f, 4.0f, 0.0f, 0.15f, 0, 0, 0, 0, 0, 0, 0.75f, 0},
    /* bass         */ {Kind::FM, 0.004f, 1.6f, 0.35f, 0.12f, 1.0f, 1.8f, 0.25f, 0, 0, 0, 0.75f, 0},
    /* strings      */ {Kind::Saw, 0.090f, 0.5f, 0.85f, 0.35f, 0, 0, 0, 6.0f, 2.0f, 7, 0.24f, 0.10f},
    /* ensemble     */ {Kind::Pad, 0.140f, 0.8f, 0.80f, 0.50f, 0, 0, 0, 5.0f, 1.0f, 9, 0.20f, 0.06f},
    /* brass        */ {Kind::Saw, 0.030f, 0.4f, 0.75f, 0.15f, 0, 0, 0, 4.0f, 6.0f, 4, 0.28f, 0.06f},
    /* reed         */ {Kind::Square, 0.025f, 0.3f, 0.85f, 0.10f, 0, 0, 0, 5.0f, 2.0f, 0, 0.22f, 0.08f},
    /* pipe         */ {Kind::Pipe, 0.045f, 0.3f, 0.90f, 0.12f, 1.0f, 0.35f, 0.2f, 0, 0, 0, 0.40f, 0.07f},
    /* synth lead   */ {Kind::Square, 0.005f, 0.4f, 0.80f, 0.10f, 0, 0, 0, 10.0f, 4.0f, 8, 0.20f, 0.05f},
    /* synth pad    */ {Kind::Pad, 0.350f, 1.0f, 0.85f, 0.80f, 0, 0, 0, 4.0f, 2.0f, 12, 0.20f, 0.03f},
    /* synth fx     */ {Kind::FM, 0.200f, 2.0f, 0.60f, 0.90f, 2.01f, 1.2f, 2.0f, 0, 0, 0, 0.28f, 0.05f},
    /* ethnic       */ {Kind::Pluck, 0.001f, 3.0f, 0.0f, 0.20f, 0, 0, 0, 0, 0, 0, 0.70f, 0},
    /* percussive   */ {Kind::FM, 0.001f, 0.6f, 0.0f, 0.20f, 2.4f, 3.0f, 0.12f, 0, 0, 0, 0.50f, 0},
    /* sound fx     */ {Kind::Noise, 0.050f, 1.0f, 0.40f, 0.40f, 0, 0, 0, 3.0f, 4.0f, 0, 0.12f, 0},
};

struct Override {
    int program;
    P patch;
};
const Override kOverrides[] = {
    {4, {Kind::FM, 0.002f, 2.8f, 0.0f, 0.30f, 1.0f, 1.1f, 0.5f, 0, 0, 0, 0.55f, 0}},     // electric piano
    {5, {Kind::FM, 0.002f, 2.8f, 0.0f, 0.30f, 1.0f, 1.4f, 0.4f, 0, 0, 0, 0.50f, 0}},
    {6, {Kind::Pluck, 0.001f, 2.0f, 0.0f, 0.10f, 0, 0, 0, 0, 0, 0, 0.60f, 0}},          // harpsichord
    {7, {Kind::Pluck, 0.001f, 1.2f, 0.0f, 0.08f, 0, 0, 0, 0, 0, 0, 0.60f, 0}},          // clavinet
    {12, {Kind::FM, 0.001f, 0.6f, 0.0f, 0.15f, 4.0f, 1.0f, 0.05f, 0, 0, 0, 0.50f, 0}},  // marimba
    {13, {Kind::FM, 0.001f, 0.5f, 0.0f, 0.12f, 3.0f, 1.5f, 0.05f, 0, 0, 0, 0.45f, 0}},  // xylophone
    {21, {Kind::Square, 0.040f, 0.3f, 0.9f, 0.10f, 0, 0, 0, 4.0f, 0.0f, 6, 0.18f, 0.05f}},  // accordion
    {22, {Kind::Square, 0.030f, 0.3f, 0.9f, 0.10f, 0, 0, 0, 6.0f, 1.0f, 0, 0.18f, 0.10f}},  // harmonica
    {29, {Kind::Saw, 0.005f, 1.5f, 0.6f, 0.15f, 0, 0, 0, 8.0f, 6.0f, 10, 0.20f, 0.05f}},    // overdrive
    {30, {Kind::Saw, 0.005f, 1.5f, 0.7f, 0.15f, 0, 0, 0, 10.0f, 6.0f, 15, 0.20f, 0.05f}},   // distortion
    {33, {Kind::Pluck, 0.001f, 3.0f, 0.0f, 0.10f, 0, 0, 0, 0, 0, 0, 0.85f, 0}},         // finger bass
    {34, {Kind::Pluck, 0.001f, 3.0f, 0.0f, 0.10f, 0, 0, 0, 0, 0, 0, 0.85f, 0}},
    {38, {Kind::Saw, 0.003f, 0.5f, 0.5f, 0.08f, 0, 0, 0, 2.0f, 8.0f, 0, 0.35f, 0}},     // synth bass
    {39, {Kind::Square, 0.003f, 0.5f, 0.5f, 0.08f, 0, 0, 0, 2.0f, 8.0f, 0, 0.30f, 0}},
    {45, {Kind::Pluck, 0.001f, 0.8f, 0.0f, 0.08f, 0, 0, 0, 0, 0, 0, 0.70f, 0}},         // pizzicato
    {46, {Kind::Pluck, 0.001f, 4.0f, 0.0f, 0.40f, 0, 0, 0, 0, 0, 0, 0.70f, 0}},         // harp
    {47, {Kind::FM, 0.002f, 1.2f, 0.0f, 0.40f, 1.5f, 1.0f, 0.1f, 0, 0, 0, 0.60f, 0}},   // timpani
    {52, {Kind::Pipe, 0.150f, 0.5f, 0.85f, 0.40f, 2.0f, 0.25f, 1.0f, 0, 0, 0, 0.32f, 0.10f}},  // choir
    {53, {Kind::Pipe, 0.120f, 0.5f, 0.85f, 0.40f, 1.0f, 0.20f, 1.0f, 0, 0, 0, 0.32f, 0.10f}},
    {54, {Kind::Pipe, 0.080f, 0.5f, 0.85f, 0.30f, 1.0f, 0.40f, 1.0f, 0, 0, 0, 0.30f, 0.05f}},
    {55, {Kind::Saw, 0.002f, 0.4f, 0.0f, 0.20f, 0, 0, 0, 8.0f, 4.0f, 10, 0.35f, 0}},    // orchestra hit
    {105, {Kind::Pluck, 0.001f, 1.8f, 0.0f, 0.10f, 0, 0, 0, 0, 0, 0, 0.70f, 0}},        // banjo
    {109, {Kind::Saw, 0.040f, 0.3f, 0.9f, 0.10f, 0, 0, 0, 5.0f, 1.0f, 5, 0.20f, 0.03f}},  // bagpipe
    {110, {Kind::Saw, 0.060f, 0.4f, 0.85f, 0.20f, 0, 0, 0, 6.0f, 2.0f, 4, 0.24f, 0.12f}}, // fiddle
    {111, {Kind::Square, 0.030f, 0.3f, 0.85f, 0.10f, 0, 0, 0, 6.0f, 1.0f, 0, 0.20f, 0.10f}}, // shanai
    {112, {Kind::FM, 0.001f, 1.5f, 0.0f, 0.40f, 3.5f, 2.5f, 0.4f, 0, 0, 0, 0.40f, 0}},  // tinkle bell
    {115, {Kind::FM, 0.001f, 0.15f, 0.0f, 0.05f, 2.6f, 2.0f, 0.05f, 0, 0, 0, 0.55f, 0}}, // woodblock
};

struct PatchTable {
    P patches[128];
    PatchTable() {
        for (int i = 0; i < 128; ++i) patches[i] = kFamily[i / 8];
        for (const Override& o : kOverrides) patches[o.program] = o.patch;
    }
};
const PatchTable& patchTable() {
    static const PatchTable table;
    return table;
}

float noteFrequency(int key) { return 440.f * std::pow(2.f, (key - 69) / 12.f); }

float polyBlep(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return float(t + t - t * t - 1.0);
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return float(t * t + t + t + 1.0);
    }
    return 0.f;
}

float sawAt(double phase, double dt) { return float(2.0 * phase - 1.0) - polyBlep(phase, dt); }

uint32_t nextNoise(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}
float white(uint32_t& s) { return float(int32_t(nextNoise(s))) * (1.f / 2147483648.f); }

Synth::Drum drumFor(int key, float* pitch) {
    using D = Synth::Drum;
    *pitch = 0;
    switch (key) {
    case 35: case 36: return D::Kick;
    case 37: return D::Rim;
    case 38: case 40: return D::Snare;
    case 39: return D::Clap;
    case 41: case 43: case 45: case 47: case 48: case 50:
        *pitch = 80.f + (key - 41) * 14.f;
        return D::Tom;
    case 42: case 44: return D::HatClosed;
    case 46: return D::HatOpen;
    case 49: case 52: case 55: case 57: return D::Crash;
    case 51: case 53: case 59: return D::Ride;
    case 54: case 69: case 70: case 82: return D::Shaker;
    case 56: case 80: case 81: return D::Bell;
    case 60: case 61: case 62: case 63: case 64: case 65: case 66:
        *pitch = 180.f + (66 - key) * 25.f;
        return D::Tom;
    default: return D::Wood;
    }
}

}  // namespace

Synth::Synth(int sampleRate) : rate_(std::max(8000, sampleRate)), dt_(1.f / float(rate_)) {
    const float scale = float(rate_) / 44100.f;
    static const int combLen[4] = {1116, 1188, 1277, 1356};
    static const int apLen[2] = {556, 441};
    for (int side = 0; side < 2; ++side) {
        for (int i = 0; i < 4; ++i)
            combs_[size_t(side * 4 + i)].buf.assign(size_t(std::max(8, int((combLen[i] + side * 23) * scale))), 0.f);
        for (int i = 0; i < 2; ++i)
            allpasses_[size_t(side * 2 + i)].buf.assign(size_t(std::max(8, int((apLen[i] + side * 23) * scale))), 0.f);
    }
    reset();
}

void Synth::reset() {
    for (Channel& c : channels_) c = Channel();
    for (Voice& v : voices_) v.active = false;
}

int Synth::activeVoices() const {
    int n = 0;
    for (const Voice& v : voices_) n += v.active;
    return n;
}

void Synth::allNotesOff() {
    for (Voice& v : voices_)
        if (v.active) releaseVoice(v);
}

void Synth::handle(const MidiEvent& e) {
    const int ch = e.status & 0x0F;
    Channel& c = channels_[size_t(ch)];
    switch (e.status & 0xF0) {
    case 0x80: noteOff(ch, e.data1); break;
    case 0x90:
        if (e.data2 == 0) noteOff(ch, e.data1);
        else noteOn(ch, e.data1, e.data2);
        break;
    case 0xB0: controlChange(ch, e.data1, e.data2); break;
    case 0xC0: c.program = e.data1 & 0x7F; break;
    case 0xE0: {
        const int v = (e.data2 << 7 | e.data1) - 8192;
        c.bend = float(v) / 8192.f * c.bendRange;
        c.bendFactor = std::pow(2.f, c.bend / 12.f);
        break;
    }
    default: break;
    }
}

void Synth::controlChange(int ch, int cc, int value) {
    Channel& c = channels_[size_t(ch)];
    switch (cc) {
    case 1: c.modWheel = value / 127.f; break;
    case 6:
        if (c.rpn == 0) c.bendRange = float(std::min(value, 24));
        break;
    case 7: c.volume = value / 127.f; break;
    case 10:
        c.pan = value / 127.f;
        for (Voice& v : voices_)
            if (v.active && v.channel == ch) updatePan(v);
        break;
    case 11: c.expression = value / 127.f; break;
    case 64: {
        const bool down = value >= 64;
        if (c.sustain && !down)
            for (Voice& v : voices_)
                if (v.active && v.channel == ch && v.sustained) releaseVoice(v);
        c.sustain = down;
        break;
    }
    case 91: c.reverb = value / 127.f; break;
    case 100: c.rpn = (c.rpn & 0x3F80) | value; break;
    case 101: c.rpn = (c.rpn & 0x7F) | value << 7; break;
    case 120:
    case 123:
        for (Voice& v : voices_)
            if (v.active && v.channel == ch) {
                if (cc == 120) v.active = false;
                else releaseVoice(v);
            }
        break;
    case 121:
        c.modWheel = 0;
        c.expression = 1;
        c.bend = 0;
        c.bendFactor = 1;
        c.sustain = false;
        c.rpn = 0x3FFF;
        break;
    default: break;
    }
}

Synth::Voice& Synth::allocate() {
    // A free voice, else the quietest released one, else the oldest.
    Voice* best = nullptr;
    for (Voice& v : voices_)
        if (!v.active) return v;
    for (Voice& v : voices_)
        if (v.released && (!best || v.env < best->env)) best = &v;
    if (best) return *best;
    best = &voices_[0];
    for (Voice& v : voices_)
        if (v.age < best->age) best = &v;
    return *best;
}

void Synth::updatePan(Voice& v) {
    const float p = channels_[size_t(v.channel)].pan;
    v.panL = std::cos(p * Pi / 2);
    v.panR = std::sin(p * Pi / 2);
}

void Synth::noteOn(int ch, int key, int vel) {
    // A key struck again while it sounds restarts in its own voice, as a piano would.
    for (Voice& v : voices_)
        if (v.active && v.channel == ch && v.key == key && !v.released) releaseVoice(v);
    Voice& v = allocate();
    const Channel& c = channels_[size_t(ch)];
    std::vector<float> line = std::move(v.line);
    v = Voice();
    v.line = std::move(line);
    v.active = true;
    v.channel = ch;
    v.key = key;
    v.age = ++clock_;
    const float vn = vel / 127.f;
    v.velocity = vn * vn;
    v.noise = 0x9E3779B9u ^ (uint32_t(key) * 2654435761u) ^ clock_;
    v.drum = ch == 9;
    if (v.drum) {
        v.drumKind = drumFor(key, &v.freq);
        v.velocity = vn * (0.6f + 0.4f * vn);
    } else {
        v.patch = &patchTable().patches[c.program];
        v.freq = noteFrequency(key);
        if (v.patch->kind == Kind::Pluck) {
            // Karplus-Strong: a burst of noise in a delay line one period long.
            const double period = double(rate_) / v.freq;
            v.lineLen = std::clamp(int(period - 0.5), 2, 4096);
            v.line.assign(size_t(v.lineLen), 0.f);
            float prev = 0;
            const float bright = 0.35f + 0.6f * vn;
            for (float& s : v.line) {
                const float n = white(v.noise);
                prev = prev + bright * (n - prev);
                s = prev;
            }
            // The first-order all-pass that tunes the fractional part of the period. Its
            // coefficient stays stable only for a fraction in [0, 1): a note too high for the
            // shortest line would otherwise grow without bound and play as noise, then NaN.
            v.phase3 = std::clamp(period - 0.5 - v.lineLen, 0.0, 0.999);
        }
        v.cutoffEnv = 1.f;
        v.modEnv = 1.f;
    }
    updatePan(v);
}

void Synth::releaseVoice(Voice& v) {
    if (!v.active) return;
    if (!v.drum && channels_[size_t(v.channel)].sustain && !v.released) {
        v.sustained = true;
        return;
    }
    v.released = true;
    v.sustained = false;
    v.stage = 3;
    const float rel = v.drum ? 0.08f : std::max(0.01f, v.patch->release);
    v.releaseStep = std::exp(-dt_ * 5.f / rel);
}

void Synth::noteOff(int ch, int key) {
    for (Voice& v : voices_)
        if (v.active && v.channel == ch && v.key == key && !v.released) {
            if (v.drum) continue;  // drums ring out on their own
            releaseVoice(v);
        }
}

float Synth::renderDrum(Voice& v) {
    const float t = v.t;
    float out = 0, amp = 0;
    auto sine = [&](float f) {
        v.phase += double(f) * dt_;
        if (v.phase >= 1.0) v.phase -= std::floor(v.phase);
        return std::sin(float(v.phase) * 2 * Pi);
    };
    auto highpass = [&](float x, float k) {  // one-pole high-pass on the noise
        v.low += k * (x - v.low);
        return x - v.low;
    };
    switch (v.drumKind) {
    case Drum::Kick: {
        const float f = 48.f + 110.f * std::exp(-t * 28.f);
        amp = std::exp(-t * 7.f);
        out = sine(f) * 1.3f + white(v.noise) * std::exp(-t * 300.f) * 0.3f;
        break;
    }
    case Drum::Snare: {
        amp = 1.f;
        out = sine(185.f) * std::exp(-t * 25.f) * 0.5f + highpass(white(v.noise), 0.15f) * std::exp(-t * 14.f) * 0.8f;
        break;
    }
    case Drum::Rim:
        amp = std::exp(-t * 60.f);
        out = sine(1700.f) * 0.6f + highpass(white(v.noise), 0.3f) * 0.4f;
        break;
    case Drum::Clap: {
        const float burst = t < 0.03f ? (std::fmod(t, 0.01f) < 0.004f ? 1.f : 0.3f) : std::exp(-(t - 0.03f) * 18.f);
        amp = burst;
        out = highpass(white(v.noise), 0.25f) * 0.9f;
        break;
    }
    case Drum::Tom: {
        const float f = v.freq * (1.f + 0.6f * std::exp(-t * 20.f));
        amp = std::exp(-t * 6.f);
        out = sine(f) + white(v.noise) * std::exp(-t * 80.f) * 0.2f;
        break;
    }
    case Drum::HatClosed:
        amp = std::exp(-t * 45.f);
        out = highpass(white(v.noise), 0.6f) * 0.45f;
        break;
    case Drum::HatOpen:
        amp = std::exp(-t * 5.f);
        out = highpass(white(v.noise), 0.6f) * 0.4f;
        break;
    case Drum::Crash:
        amp = std::exp(-t * 1.6f);
        out = highpass(white(v.noise), 0.45f) * 0.45f;
        break;
    case Drum::Ride: {
        amp = std::exp(-t * 2.5f);
        v.phase2 += 520.0 * dt_;
        v.phase2 -= std::floor(v.phase2);
        out = highpass(white(v.noise), 0.55f) * 0.25f + (v.phase2 < 0.5 ? 0.08f : -0.08f);
        break;
    }
    case Drum::Bell: {
        amp = std::exp(-t * 5.f);
        v.phase2 += 845.0 * dt_;
        v.phase2 -= std::floor(v.phase2);
        out = sine(560.f) * 0.4f + (v.phase2 < 0.5 ? 0.25f : -0.25f);
        break;
    }
    case Drum::Wood:
        amp = std::exp(-t * 30.f);
        out = sine(900.f + float(v.key) * 8.f);
        break;
    case Drum::Shaker:
        amp = std::exp(-t * 20.f);
        out = highpass(white(v.noise), 0.7f) * 0.4f;
        break;
    }
    if (v.stage == 3) {
        v.env *= v.releaseStep;
        amp *= v.env;
    } else {
        v.env = 1.f;
    }
    if (amp < 0.0005f && t > 0.02f) v.active = false;
    return out * amp * v.velocity;
}

float Synth::renderVoice(Voice& v) {
    const Patch& p = *v.patch;
    const Channel& c = channels_[size_t(v.channel)];

    // Envelope: linear attack, exponential fall to the sustain level, exponential release.
    switch (v.stage) {
    case 0:
        v.env += dt_ / std::max(0.001f, p.attack);
        if (v.env >= 1.f) {
            v.env = 1.f;
            v.stage = 1;
        }
        break;
    case 1:
    case 2: {
        const float k = std::exp(-dt_ * 5.f / std::max(0.01f, p.decay));
        v.env = p.sustain + (v.env - p.sustain) * k;
        if (p.sustain <= 0 && v.env < 0.0005f) v.active = false;
        break;
    }
    default:
        v.env *= v.releaseStep;
        if (v.env < 0.0005f) v.active = false;
        break;
    }

    // Pitch: note, bend, and a vibrato that comes in after the attack.
    float f = v.freq * c.bendFactor;
    const float vib = p.vibrato * std::min(1.f, std::max(0.f, v.t - 0.25f) * 2.f) + c.modWheel * 0.5f;
    if (vib > 0) f *= std::pow(2.f, vib * std::sin(v.t * 2 * Pi * 5.5f) / 12.f);
    f = std::min(f, 0.45f * float(rate_));
    const double dt = double(f) * dt_;

    float s = 0;
    switch (p.kind) {
    case Kind::FM: {
        v.modEnv *= std::exp(-dt_ * 3.f / std::max(0.01f, p.indexDecay));
        const float index = p.index * (0.25f + 0.75f * v.modEnv) * (0.5f + v.velocity);
        v.phase2 += dt * p.ratio;
        v.phase2 -= std::floor(v.phase2);
        v.phase += dt;
        v.phase -= std::floor(v.phase);
        s = std::sin(2 * Pi * float(v.phase) + index * std::sin(2 * Pi * float(v.phase2)));
        break;
    }
    case Kind::Pluck: {
        if (v.lineLen <= 0 || v.line.empty()) break;
        // Two-point average (the string's damping) then the fractional all-pass tuner.
        const float x = v.line[size_t(v.linePos)];
        const int nextPos = v.linePos + 1 == v.lineLen ? 0 : v.linePos + 1;
        const float damp = 0.4985f + 0.0012f * std::min(1.f, 220.f / v.freq);
        const float avg = (x + v.line[size_t(nextPos)]) * damp;
        const float frac = float(v.phase3);
        const float a = (1.f - frac) / (1.f + frac);
        const float y = a * avg + v.band - a * v.lastOut;
        v.band = avg;
        v.lastOut = y;
        v.line[size_t(v.linePos)] = y;
        v.linePos = nextPos;
        s = x * 1.6f;
        // The string decays on its own; the envelope shapes only the release.
        if (v.stage < 3) {
            v.env = 1.f;
            v.phase2 += dt_;
            if (v.phase2 > p.decay) {  // a string left ringing fades out rather than stopping
                v.stage = 3;
                v.releaseStep = std::exp(-dt_ * 5.f / 0.3f);
            }
        }
        break;
    }
    case Kind::Saw:
    case Kind::Pad: {
        v.phase += dt;
        v.phase -= std::floor(v.phase);
        const double dt2 = dt * std::pow(2.0, p.detune / 1200.0);
        v.phase2 += dt2;
        v.phase2 -= std::floor(v.phase2);
        s = 0.5f * (sawAt(v.phase, dt) + sawAt(v.phase2, dt2));
        if (p.kind == Kind::Pad) {
            const double dt3 = dt * std::pow(2.0, -p.detune / 1200.0);
            v.phase3 += dt3;
            v.phase3 -= std::floor(v.phase3);
            s = (s * 2.f + sawAt(v.phase3, dt3)) / 3.f;
        }
        break;
    }
    case Kind::Square: {
        v.phase += dt;
        v.phase -= std::floor(v.phase);
        double shifted = v.phase + 0.5;
        shifted -= std::floor(shifted);
        s = 0.5f * (sawAt(v.phase, dt) - sawAt(shifted, dt));
        if (p.detune > 0) {
            const double dt2 = dt * std::pow(2.0, p.detune / 1200.0);
            v.phase2 += dt2;
            v.phase2 -= std::floor(v.phase2);
            double sh2 = v.phase2 + 0.5;
            sh2 -= std::floor(sh2);
            s = 0.5f * s + 0.25f * (sawAt(v.phase2, dt2) - sawAt(sh2, dt2));
        }
        break;
    }
    case Kind::Organ: {
        v.phase += dt;
        v.phase -= std::floor(v.phase);
        const float ph = 2 * Pi * float(v.phase);
        s = 0.55f * std::sin(ph) + 0.3f * std::sin(2 * ph) + 0.18f * std::sin(3 * ph) + 0.1f * std::sin(4 * ph);
        break;
    }
    case Kind::Pipe: {
        v.phase2 += dt * p.ratio;
        v.phase2 -= std::floor(v.phase2);
        v.phase += dt;
        v.phase -= std::floor(v.phase);
        const float breath = white(v.noise) * 0.05f * (0.3f + std::exp(-v.t * 8.f));
        s = std::sin(2 * Pi * float(v.phase) + p.index * std::sin(2 * Pi * float(v.phase2))) + breath;
        break;
    }
    case Kind::Noise:
        s = white(v.noise);
        break;
    }

    if (p.cutoff > 0) {
        // Chamberlin state-variable low-pass; the cutoff follows the note and a falling envelope.
        v.cutoffEnv *= std::exp(-dt_ * 4.f / std::max(0.02f, p.decay));
        float fc = v.freq * (p.cutoff + p.filterEnv * v.cutoffEnv * (0.4f + v.velocity));
        fc = std::min(fc, 0.18f * float(rate_));
        const float k = 2.f * std::sin(Pi * fc / float(rate_));
        v.low += k * v.band;
        const float high = s - v.low - 1.1f * v.band;
        v.band += k * high;
        s = v.low;
    }
    return s * v.env * v.velocity * p.gain;
}

void Synth::render(float* out, int frames) {
    if (send_.size() < size_t(frames)) send_.resize(size_t(frames));
    std::fill_n(send_.begin(), frames, 0.f);
    for (Voice& v : voices_) {
        if (!v.active) continue;
        const Channel& c = channels_[size_t(v.channel)];
        const float level = c.volume * c.volume * c.expression;
        const float l = level * v.panL, r = level * v.panR;
        const float rev = c.reverb * level * 0.5f;
        for (int i = 0; i < frames && v.active; ++i) {
            const float s = v.drum ? renderDrum(v) : renderVoice(v);
            out[2 * i] += s * l;
            out[2 * i + 1] += s * r;
            send_[size_t(i)] += s * rev;
            v.t += dt_;
        }
    }
    // Reverb on the summed sends.
    for (int i = 0; i < frames; ++i) {
        const float in = send_[size_t(i)] * 0.3f;
        for (int side = 0; side < 2; ++side) {
            float acc = 0;
            for (int k = 0; k < 4; ++k) {
                Comb& cb = combs_[size_t(side * 4 + k)];
                const float y = cb.buf[size_t(cb.pos)];
                cb.store = y * 0.75f + cb.store * 0.25f;
                cb.buf[size_t(cb.pos)] = in + cb.store * 0.80f;
                if (++cb.pos == int(cb.buf.size())) cb.pos = 0;
                acc += y;
            }
            for (int k = 0; k < 2; ++k) {
                AllPass& ap = allpasses_[size_t(side * 2 + k)];
                const float b = ap.buf[size_t(ap.pos)];
                ap.buf[size_t(ap.pos)] = acc + b * 0.5f;
                acc = b - acc;
                if (++ap.pos == int(ap.buf.size())) ap.pos = 0;
            }
            out[2 * i + side] += acc * 0.35f;
        }
    }
}

Sequencer::Sequencer(const MidiSong& song, int sampleRate, bool loop)
    : song_(song), synth_(sampleRate), rate_(std::max(8000, sampleRate)), loop_(loop) {}

bool Sequencer::render(float* out, int frames) {
    std::fill_n(out, size_t(frames) * 2, 0.f);
    if (finished_) return false;
    int done = 0;
    // A round lasts the tune and then a pause, so that a loop breathes; never shorter than 1 s.
    const double roundLength = std::max(1.0, song_.length + 1.5);
    while (done < frames) {
        const double now = double(frame_) / rate_;
        // Play every event that is due before the next frame.
        while (next_ < song_.events.size() && song_.events[next_].time <= now) synth_.handle(song_.events[next_++]);
        int chunk = frames - done;
        if (next_ < song_.events.size()) {
            const double until = song_.events[next_].time - now;
            chunk = std::clamp(int(std::ceil(until * rate_)), 1, chunk);
        } else if (now < roundLength) {
            chunk = std::clamp(int(std::ceil((roundLength - now) * rate_)), 1, chunk);
        }
        synth_.render(out + size_t(done) * 2, chunk);
        done += chunk;
        frame_ += uint64_t(chunk);
        if (next_ >= song_.events.size() && double(frame_) / rate_ >= roundLength) {
            if (loop_) {
                synth_.reset();
                next_ = 0;
                frame_ = 0;
            } else if (synth_.activeVoices() == 0) {
                finished_ = true;
                break;
            }
        }
    }
    // Master level with a soft knee instead of hard clipping.
    for (int i = 0; i < frames * 2; ++i) {
        const float x = out[i] * 0.5f;
        const float ax = std::fabs(x);
        out[i] = ax < 0.6f ? x : std::copysign(0.6f + 0.4f * std::tanh((ax - 0.6f) / 0.4f), x);
    }
    return true;
}

}  // namespace card
