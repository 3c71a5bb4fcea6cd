#pragma once
// Second-order filters for cleaning up voice recordings: high-pass against rumble, low-pass
// against hiss, notch against mains hum. Coefficients follow the usual audio-EQ cookbook forms.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

class Biquad {
public:
    enum class Kind { HighPass, LowPass, Notch };
    // Returns false (and leaves the filter passing sound unchanged) when the frequency does not
    // lie strictly between 0 and half the sample rate.
    bool configure(Kind kind, double frequency, double sampleRate, double q = 0.70710678118654752);
    void reset() { z1_ = z2_ = 0.0; }
    double process(double x) {
        const double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return y;
    }

private:
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double z1_ = 0, z2_ = 0;
};

// The recorder's noise filters, in the order high-pass, low-pass, notch, each on or off, applied
// to interleaved 16-bit samples in place, one filter state per channel.
class NoiseFilterChain {
public:
    struct Settings {
        bool highPass = false;
        float highPassFrequency = 0;
        bool lowPass = false;
        float lowPassFrequency = 0;
        bool notch = false;
        float notchFrequency = 0;
    };
    void configure(const Settings& settings, int sampleRate, int channels);
    bool active() const { return !stages_.empty(); }
    void process(int16_t* samples, size_t count);

private:
    int channels_ = 1;
    std::vector<std::vector<Biquad>> stages_;  // stages_[stage][channel]
};

}  // namespace velmora
