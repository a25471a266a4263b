// Recovery from values that are not finite. A control that is not a number
// for one block, or an overflow, can leave a NaN or an infinity in a gain,
// a delay length, the oscillator, an envelope or a filter's history, and
// every later sample would inherit it. At the start of every run such a
// value is set back to 0; finite values are never touched.
#pragma once

#include <bit>
#include <cstdint>

#include "plugin/delay_instance.hpp"

namespace ostrevo {

namespace recovery_detail {

// All exponent bits set: an infinity or a NaN.
[[gnu::always_inline]] inline uint32_t nonfinite(float v)
{
    constexpr uint32_t EXPONENT = 0x7f800000u;
    return (std::bit_cast<uint32_t>(v) & EXPONENT) == EXPONENT ? 1u : 0u;
}

[[gnu::always_inline]] inline void zero_if_nonfinite(float& v)
{
    if (nonfinite(v) != 0) {
        v = 0.0f;
    }
}

// The state that carries a value from one sample to the next.
inline constexpr float delay_instance::*CARRIED_VALUES[] = {
    &delay_instance::dry_gain,  &delay_instance::wet_gain,      &delay_instance::send_gain,
    &delay_instance::feedback_gain, &delay_instance::crossfeed_gain, &delay_instance::delay_l,
    &delay_instance::delay_r,   &delay_instance::mod_depth,     &delay_instance::lfo_phase,
    &delay_instance::env_l,     &delay_instance::env_r,
};

inline constexpr biquad delay_instance::*SECTIONS[] = {
    &delay_instance::loop_lp_l, &delay_instance::loop_lp_r, &delay_instance::loop_hp_l,
    &delay_instance::loop_hp_r, &delay_instance::in_lp_l,   &delay_instance::in_lp_r,
    &delay_instance::in_hp_l,   &delay_instance::in_hp_r,
};

}  // namespace recovery_detail

[[gnu::always_inline]] inline void state_recover_nonfinite(delay_instance& self)
{
    using namespace recovery_detail;
    // One test of everything first: in the usual case that is all it costs.
    uint32_t any = 0;
    for (const auto value : CARRIED_VALUES) {
        any |= nonfinite(self.*value);
    }
    for (const auto section : SECTIONS) {
        const biquad& s = self.*section;
        any |= nonfinite(s.x1) | nonfinite(s.x2) | nonfinite(s.y1) | nonfinite(s.y2);
    }
    if (any == 0) [[likely]] {
        return;
    }
    for (const auto value : CARRIED_VALUES) {
        zero_if_nonfinite(self.*value);
    }
    for (const auto section : SECTIONS) {
        biquad& s = self.*section;
        zero_if_nonfinite(s.x1);
        zero_if_nonfinite(s.x2);
        zero_if_nonfinite(s.y1);
        zero_if_nonfinite(s.y2);
    }
}

}  // namespace ostrevo
