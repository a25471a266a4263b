// The modulation oscillator, one sample at a time: the smoothed depth, the
// phase and its wrap (where a new invert setting takes effect), and the
// read offsets of both sides.
#pragma once

#include <cmath>

#include "dsp/smoothing.hpp"

namespace ostrevo {

inline constexpr float SECONDS_PER_MS = 0.001f;

// The oscillator and its smoothed depth, advanced once per sample.
struct modulation_state {
    float mod_depth;  // ms
    float last_mod_rate;  // Hz
    float mod_invert_latched;
    float lfo_increment;  // radians per sample
    float lfo_phase;  // radians, 0 to 2 pi
};

struct modulation_offsets {
    float left;  // samples; positive shortens the heard delay
    float right;
};

inline constexpr double LFO_TWO_PI = 6.283185307179586;

// One sample's advance of the oscillator but for its sine: the phase whose
// sine sets this sample's offsets, and what scales and signs them. Apart,
// the sines of many samples can be taken together.
struct modulation_tick {
    bool active;  // false: the depth is at or below 0, and so are the offsets
    bool inverted;  // the right offset is the left one negated
    float phase;  // radians, before this sample's advance
    float depth;  // ms
};

// The phase on by one increment, wrapped back into the cycle. A wrap comes
// where the sine crosses zero upward: the only moment a new invert setting
// may flip the right side without a jump.
[[gnu::always_inline]] inline void lfo_phase_advance(modulation_state& m, float invert)
{
    m.lfo_phase = m.lfo_phase + m.lfo_increment;
    const double wide_phase = static_cast<double>(m.lfo_phase);
    if (wide_phase >= LFO_TWO_PI) [[unlikely]] {
        m.lfo_phase = static_cast<float>(wide_phase - LFO_TWO_PI);
        m.mod_invert_latched = invert;
    } else if (m.lfo_phase < 0.0f) [[unlikely]] {
        m.lfo_phase = static_cast<float>(wide_phase + LFO_TWO_PI);
        m.mod_invert_latched = invert;
    }
}

[[gnu::always_inline]] inline modulation_tick modulation_tick_advance(modulation_state& m,
                                                                      float lfo_increment_per_hz,
                                                                      float depth_step, float rate,
                                                                      float invert)
{
    m.mod_depth = smooth_step(m.mod_depth, SMOOTH_KEEP, depth_step);
    if (!(m.mod_depth > 0.0f)) {
        // Idle: the phase waits at 0 so the next start begins at sin 0.
        m.lfo_phase = 0.0f;
        return {false, false, 0.0f, 0.0f};
    }
    const float phase = m.lfo_phase;
    if (rate != m.last_mod_rate) {
        m.lfo_increment = rate * lfo_increment_per_hz;
    }
    lfo_phase_advance(m, invert);
    m.last_mod_rate = rate;
    return {true, m.mod_invert_latched != 0.0f, phase, m.mod_depth};
}

// The offsets of a tick, given the sine of its phase.
[[gnu::always_inline]] inline modulation_offsets modulation_tick_offsets(const modulation_tick& t,
                                                                         float sine,
                                                                         double sample_rate)
{
    if (!t.active) {
        return {0.0f, 0.0f};
    }
    const double depth_seconds = static_cast<double>(t.depth * SECONDS_PER_MS);
    const auto left = static_cast<float>(depth_seconds * sample_rate * static_cast<double>(sine));
    return {left, t.inverted ? -left : left};
}

[[gnu::always_inline]] inline modulation_offsets modulation_advance(modulation_state& m, float lfo_increment_per_hz,
                                             double sample_rate, float depth_step, float rate,
                                             float invert)
{
    const modulation_tick t =
        modulation_tick_advance(m, lfo_increment_per_hz, depth_step, rate, invert);
    return modulation_tick_offsets(t, t.active ? sinf(t.phase) : 0.0f, sample_rate);
}

}  // namespace ostrevo
