#include "dsp/biquad.hpp"

#include <cmath>
#include <limits>

namespace ostrevo {

namespace {

constexpr float Q_MIN = 0.001f;
constexpr float Q_MAX = 1.4f;
// A positive Q far below 0.001 gives an alpha = sin(w0) / 2Q so large that
// the history products of the difference equation overflow (at Q 1e-37 an
// output of a few hundred does) and the loop fills with NaN. Below this
// floor, where alpha could pass 5e29, Q is raised to it; from the floor up
// to 0.001 it is used unchanged.
constexpr float Q_FLOOR = 1e-30f;
// Not quite 2 pi; the coefficients are defined with this value.
constexpr double TWO_PI_W0 = 6.283184;
// Keeps the poles inside the unit circle: a cutoff at or above Nyquist, or
// at or below 0 Hz, would make the section unstable and fill the echoes with
// inf/NaN. Only the design sees the limited value; the cache keeps the
// frequency as passed.
constexpr double FREQ_MIN_HZ = 1.0;
constexpr double FREQ_MAX_SHARE_OF_RATE = 0.49;
// Rounding a0, a1 and a2 to single precision can still put a pole on or
// outside the unit circle when the cutoff is tiny against the rate (below
// about 30 Hz at 768 kHz, a few Hz at 48 kHz, or a Q far below 0.001): the
// section then integrates or grows until its output is inf. Such a design is
// redone an octave higher until it is stable; every stable design is kept as
// it is. Half of Nyquist is the last resort for rates that leave no room.
constexpr double LAST_RESORT_W0 = static_cast<double>(static_cast<float>(1.5707963267948966));
constexpr float NOT_DESIGNED = std::numeric_limits<float>::quiet_NaN();

// Jury's conditions for a0 + a1 z^-1 + a2 z^-2 (a0 > 0), in double.
bool poles_inside_unit_circle(float a0, float a1, float a2)
{
    const double d0 = a0;
    const double d2 = a2;
    return d0 > 0.0 && std::fabs(d2) < d0 && std::fabs(static_cast<double>(a1)) < d0 + d2;
}

// Q range rule, cache update and the denominator; returns cos w0 for the
// numerator of the chosen response.
double design_denominator(biquad& s, float freq, float q, double rate)
{
    float q_in_use;
    if (q <= 0.0f) {
        q_in_use = Q_MIN;
    } else if (q > Q_MAX) {
        q_in_use = Q_MAX;
    } else if (q < Q_FLOOR) {
        q_in_use = Q_FLOOR;
    } else {
        q_in_use = q;
    }
    // 2Q is formed in single precision, then widened.
    const double q2 = static_cast<double>(q_in_use + q_in_use);
    // The Q as passed: a Q outside the range then matches the cache on the
    // next call too, instead of redesigning the section at every call.
    s.cached_q = q;
    s.cached_rate = rate;
    s.cached_freq = freq;

    double f = static_cast<double>(freq);
    if (!(f >= FREQ_MIN_HZ)) {
        f = FREQ_MIN_HZ;
    } else if (f > FREQ_MAX_SHARE_OF_RATE * rate) {
        f = FREQ_MAX_SHARE_OF_RATE * rate;
    }
    const double f_max = FREQ_MAX_SHARE_OF_RATE * rate;
    double w0 = static_cast<double>(static_cast<float>(f * TWO_PI_W0 / rate));
    for (;;) {
        double sin_w0;
        double cos_w0;
        sincos(w0, &sin_w0, &cos_w0);
        const float alpha = static_cast<float>(sin_w0 / q2);

        s.a0 = alpha + 1.0f;
        s.a1 = static_cast<float>(cos_w0 * -2.0);
        s.a2 = 1.0f - alpha;
        // A NaN Q makes every design NaN; no cutoff would help.
        if (poles_inside_unit_circle(s.a0, s.a1, s.a2) || !(q2 > 0.0) || w0 == LAST_RESORT_W0) {
            return cos_w0;
        }
        if (f < f_max) {
            f = f * 2.0 < f_max ? f * 2.0 : f_max;
            w0 = static_cast<double>(static_cast<float>(f * TWO_PI_W0 / rate));
        } else {
            w0 = LAST_RESORT_W0;
        }
    }
}

}  // namespace

void biquad_reset(biquad& s)
{
    // NaN never equals what a call passes: the first call after a reset
    // designs, whatever its frequency, Q and rate.
    s.cached_freq = NOT_DESIGNED;
    s.cached_q = NOT_DESIGNED;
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
