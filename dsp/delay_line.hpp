// The two delay lines: smoothed lengths, the modulation oscillator, the
// interpolated read and the shared write index.
#pragma once

#include <cmath>
#include <cstdint>

#include "plugin/delay_instance.hpp"

namespace ostrevo {

// Each length moves a thousandth of the way to its target per sample; the
// step is target * 0.001, formed once per block.
[[gnu::always_inline]] inline void delay_lengths_smooth(float& delay_l, float& delay_r, float delay_step_l,
                                 float delay_step_r)
{
    delay_l = std::fma(delay_l, 0.999f, delay_step_l);
    delay_r = std::fma(delay_r, 0.999f, delay_step_r);
}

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

[[gnu::always_inline]] inline modulation_offsets modulation_advance(modulation_state& m, float lfo_increment_per_hz,
                                             double sample_rate, float depth_step, float rate,
                                             float invert)
{
    m.mod_depth = std::fma(m.mod_depth, 0.99f, depth_step);
    if (!(m.mod_depth > 0.0f)) {
        // Idle: the phase waits at 0 so the next start begins at sin 0.
        m.lfo_phase = 0.0f;
        return {0.0f, 0.0f};
    }
    // The sine of the phase before this sample's advance.
    const float s = sinf(m.lfo_phase);
    if (rate != m.last_mod_rate) {
        m.lfo_increment = rate * lfo_increment_per_hz;
    }
    m.lfo_phase = m.lfo_phase + m.lfo_increment;
    // A wrap comes where the sine crosses zero upward: the only moment a
    // new invert setting may flip the right side without a jump.
    const double phase = static_cast<double>(m.lfo_phase);
    if (phase >= LFO_TWO_PI) {
        m.lfo_phase = static_cast<float>(phase - LFO_TWO_PI);
        m.mod_invert_latched = invert;
    } else if (m.lfo_phase < 0.0f) {
        m.lfo_phase = static_cast<float>(phase + LFO_TWO_PI);
        m.mod_invert_latched = invert;
    }
    const double depth_seconds = static_cast<double>(m.mod_depth * 0.001f);
    const auto left = static_cast<float>(depth_seconds * sample_rate * static_cast<double>(s));
    m.last_mod_rate = rate;
    return {left, m.mod_invert_latched != 0.0f ? -left : left};
}

// Interpolated read `delay` samples (less `offset`) behind the write index.
// A position that one wrap step cannot bring into the line (it comes only
// from a negative or NaN tempo, or a NaN rate) reads silence rather than
// memory outside the line.
[[gnu::always_inline]] inline float delay_line_read(const float* line, int32_t write_pos, float delay, float offset)
{
    constexpr auto LENGTH = static_cast<double>(DELAY_LINE_LENGTH);
    double p = (static_cast<double>(offset) - static_cast<double>(delay)) +
               static_cast<double>(write_pos);
    if (p < 0.0) {
        p = p + LENGTH;
    }
    if (p >= LENGTH) {
        p = p - LENGTH;
    }
    if (!(p >= 0.0 && p < LENGTH)) {
        return 0.0f;
    }
    const auto i = static_cast<int32_t>(p);
    const auto frac = static_cast<float>(p - static_cast<double>(i));
    const float cur = line[i];
    const float next = i < DELAY_LINE_LENGTH - 1 ? line[i + 1] : line[0];
    return std::fma(frac, next - cur, cur);
}

// A value that is not finite is stored as 0, so one overflow or bad input
// sample cannot poison every later echo.
[[gnu::always_inline]] inline float line_storable(float value)
{
    return std::isfinite(value) ? value : 0.0f;
}

[[gnu::always_inline]] inline void delay_lines_write(float* line_l, float* line_r, int32_t& write_pos, float write_l,
                              float write_r)
{
    line_l[write_pos] = line_storable(write_l);
    line_r[write_pos] = line_storable(write_r);
    write_pos = write_pos > DELAY_LINE_LENGTH - 2 ? 0 : write_pos + 1;
}

}  // namespace ostrevo
