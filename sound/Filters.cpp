#include "Filters.h"

#include <algorithm>
#include <cmath>

namespace velmora {

bool Biquad::configure(Kind kind, double frequency, double sampleRate, double q) {
    b0_ = 1;
    b1_ = b2_ = a1_ = a2_ = 0;
    reset();
    if (!(sampleRate > 0) || !(frequency > 0) || !(frequency < sampleRate / 2) || !(q > 0)) return false;
    const double w0 = 2.0 * M_PI * frequency / sampleRate;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    double b0, b1, b2;
    switch (kind) {
    case Kind::HighPass:
        b0 = (1 + cw) / 2;
        b1 = -(1 + cw);
        b2 = (1 + cw) / 2;
        break;
    case Kind::LowPass:
        b0 = (1 - cw) / 2;
        b1 = 1 - cw;
        b2 = (1 - cw) / 2;
        break;
    case Kind::Notch:
    default:
        b0 = 1;
        b1 = -2 * cw;
        b2 = 1;
        break;
    }
    const double a0 = 1 + alpha;
    b0_ = b0 / a0;
    b1_ = b1 / a0;
    b2_ = b2 / a0;
    a1_ = -2 * cw / a0;
    a2_ = (1 - alpha) / a0;
    return true;
}

void NoiseFilterChain::configure(const Settings& s, int sampleRate, int channels) {
    stages_.clear();
    channels_ = std::max(1, channels);
    auto add = [&](bool on, Biquad::Kind kind, float f, double q) {
        if (!on) return;
        std::vector<Biquad> perChannel(static_cast<size_t>(channels_));
        for (Biquad& b : perChannel)
            if (!b.configure(kind, f, sampleRate, q)) return;  // a frequency out of range is ignored
        stages_.push_back(std::move(perChannel));
    };
    add(s.highPass, Biquad::Kind::HighPass, s.highPassFrequency, 0.70710678118654752);
    add(s.lowPass, Biquad::Kind::LowPass, s.lowPassFrequency, 0.70710678118654752);
    // A narrow notch takes the hum out without colouring the voice around it.
    add(s.notch, Biquad::Kind::Notch, s.notchFrequency, 2.0);
}

void NoiseFilterChain::process(int16_t* samples, size_t count) {
    if (stages_.empty()) return;
    const size_t ch = size_t(channels_);
    for (size_t i = 0; i < count; ++i) {
        double v = samples[i];
        for (auto& stage : stages_) v = stage[i % ch].process(v);
        samples[i] = int16_t(std::clamp(std::lround(v), -32768L, 32767L));
    }
}

}  // namespace velmora
