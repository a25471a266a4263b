// Second-order filter section: low-pass and high-pass designs of the
// well-known audio EQ cookbook, alpha = sin(w0) / (2Q).
//
// A section caches the frequency, Q and rate its coefficients were made for
// and recomputes them by itself when a call passes different ones; the
// first call after a reset (or into a zero-filled section, whose cached
// rate 0 no usable rate equals) always designs. The first three calls after
// a reset only prime the history, so a section fed a constant starts
// without a transient.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/lanes.hpp"

namespace ostrevo {

struct biquad {
    double cached_rate;
    float cached_freq;
    float cached_q;  // as passed, before the Q range rule
    float a0;        // 1 + alpha
    float a1;        // -2 cos w0
    float a2;        // 1 - alpha
    float b0;
    float b1;
    float b2;
    float x1;
    float x2;
    float y1;  // during the warm-up: the previous input
    float y2;
    uint32_t warmup;  // calls since the last reset: 0, 1, 2, then 3 for good
};

void biquad_reset(biquad& section);

// Coefficient design, run only when a call's parameters miss the cache.
void biquad_design_lowpass(biquad& section, float freq, float q, double rate);
void biquad_design_highpass(biquad& section, float freq, float q, double rate);

// The difference equation in its order of roundings, for one section
// (T = float) or for the lanes of a pair (T = stereo) or of two pairs
// (T = side4), which then round lane by lane exactly as the scalar does.
template <class T, lane_isa isa = lane_isa::baseline>
[[gnu::always_inline]] inline T biquad_equation(T x, T x1, T x2, T y1, T y2, T b0, T b1, T b2,
                                                T a0, T a1, T a2)
{
    T t = x1 * b1;
    t = lanes_fma<T, isa>(b0, x, t);
    t = lanes_fma<T, isa>(x2, b2, t);
    t = t - y1 * a1;
    t = t - y2 * a2;
    return t / a0;
}

// One sample through the difference equation, after the cache check.
[[gnu::always_inline]] inline float biquad_filter(biquad& s, float x)
{
    const float old_x1 = s.x1;
    const float old_x2 = s.x2;
    const float old_y1 = s.y1;
    const float old_y2 = s.y2;
    s.x1 = x;
    s.x2 = old_x1;
    s.y2 = old_y1;

    // Warm-up: pretend the output equalled the input, so a steady input
    // meets a settled history.
    if (s.warmup <= 2) {
        s.warmup = s.warmup + 1;
        s.y1 = x;
        return 0.0f;
    }

    const float y = biquad_equation(x, old_x1, old_x2, old_y1, old_y2, s.b0, s.b1, s.b2, s.a0,
                                    s.a1, s.a2);
    s.y1 = y;
    return y;
}

[[gnu::always_inline]] inline bool biquad_cache_misses(const biquad& s, float freq, float q, double rate)
{
    return freq != s.cached_freq || q != s.cached_q || rate != s.cached_rate;
}

[[gnu::always_inline]] inline float biquad_lowpass(biquad& s, float x, float freq, float q, double rate)
{
    if (biquad_cache_misses(s, freq, q, rate)) {
        biquad_design_lowpass(s, freq, q, rate);
    }
    return biquad_filter(s, x);
}

[[gnu::always_inline]] inline float biquad_highpass(biquad& s, float x, float freq, float q, double rate)
{
    if (biquad_cache_misses(s, freq, q, rate)) {
        biquad_design_highpass(s, freq, q, rate);
    }
    return biquad_filter(s, x);
}

// The cache check of a call, on its own: a block whose every call passes
// the same arguments may make it once, before the first call, and then
// filter with biquad_filter alone.
[[gnu::always_inline]] inline void biquad_prepare_lowpass(biquad& s, float freq, float q,
                                                          double rate)
{
    if (biquad_cache_misses(s, freq, q, rate)) {
        biquad_design_lowpass(s, freq, q, rate);
    }
}

[[gnu::always_inline]] inline void biquad_prepare_highpass(biquad& s, float freq, float q,
                                                           double rate)
{
    if (biquad_cache_misses(s, freq, q, rate)) {
        biquad_design_highpass(s, freq, q, rate);
    }
}

}  // namespace ostrevo
