// Second-order filter section: low-pass and high-pass designs of the
// well-known audio EQ cookbook, alpha = sin(w0) / (2Q).
//
// A section caches the frequency, Q and rate its coefficients were made for
// and recomputes them by itself when a call passes different ones. The first
// three calls after a reset only prime the history, so a section fed a
// constant starts without a transient.
#pragma once

#include <cmath>
#include <cstdint>

namespace ostrevo {

struct biquad {
    double cached_rate;
    float cached_freq;
    float cached_q;  // after the Q range rule, not as passed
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

    float t = old_x1 * s.b1;
    t = std::fma(s.b0, x, t);
    t = std::fma(old_x2, s.b2, t);
    t = t - old_y1 * s.a1;
    t = t - old_y2 * s.a2;
    const float y = t / s.a0;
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
