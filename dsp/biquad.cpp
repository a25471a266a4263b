#include "dsp/biquad.hpp"

#include <cmath>

namespace ostrevo {

namespace {

constexpr float Q_MIN = 0.001f;
constexpr float Q_MAX = 1.4f;
// Not quite 2 pi; the coefficients are defined with this value.
constexpr double TWO_PI_W0 = 6.283184;
// Keeps the poles inside the unit circle: a cutoff at or above Nyquist, or
// at or below 0 Hz, would make the section unstable and fill the echoes with
// inf/NaN. Only the design sees the limited value; the cache keeps the
// frequency as passed.
constexpr double FREQ_MIN_HZ = 1.0;
constexpr double FREQ_MAX_SHARE_OF_RATE = 0.49;

// Q range rule, cache update and the denominator; returns cos w0 for the
// numerator of the chosen response.
double design_denominator(biquad& s, float freq, float q, double rate)
{
    float q_in_use;
    if (q <= 0.0f) {
        q_in_use = Q_MIN;
    } else if (q > Q_MAX) {
        q_in_use = Q_MAX;
    } else {
        q_in_use = q;
    }
    // 2Q is formed in single precision, then widened.
    const double q2 = static_cast<double>(q_in_use + q_in_use);
    s.cached_q = q_in_use;
    s.cached_rate = rate;
    s.cached_freq = freq;

    double f = static_cast<double>(freq);
    if (!(f >= FREQ_MIN_HZ)) {
        f = FREQ_MIN_HZ;
    } else if (f > FREQ_MAX_SHARE_OF_RATE * rate) {
        f = FREQ_MAX_SHARE_OF_RATE * rate;
    }
    const double w0 = static_cast<double>(static_cast<float>(f * TWO_PI_W0 / rate));
    double sin_w0;
    double cos_w0;
    sincos(w0, &sin_w0, &cos_w0);
    const float alpha = static_cast<float>(sin_w0 / q2);

    s.a0 = alpha + 1.0f;
    s.a1 = static_cast<float>(cos_w0 * -2.0);
    s.a2 = 1.0f - alpha;
    return cos_w0;
}

}  // namespace

void biquad_reset(biquad& s)
{
    s.cached_freq = 0.0f;
    s.cached_q = 0.0f;
    s.x1 = 0.0f;
    s.x2 = 0.0f;
    s.y1 = 0.0f;
    s.y2 = 0.0f;
    s.warmup = 0;
}

void biquad_design_lowpass(biquad& s, float freq, float q, double rate)
{
    const double cos_w0 = design_denominator(s, freq, q, rate);
    s.b1 = static_cast<float>(1.0 - cos_w0);
    s.b0 = static_cast<float>((1.0 - cos_w0) * 0.5);
    s.b2 = s.b0;
}

void biquad_design_highpass(biquad& s, float freq, float q, double rate)
{
    const double cos_w0 = design_denominator(s, freq, q, rate);
    s.b1 = -static_cast<float>(1.0 + cos_w0);
    s.b0 = static_cast<float>((1.0 + cos_w0) * 0.5);
    s.b2 = s.b0;
}

}  // namespace ostrevo
