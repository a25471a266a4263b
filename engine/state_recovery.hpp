// Recovery from values that are not finite. A control that is not a number
// for one block, or an overflow, can leave a NaN or an infinity in a gain,
// a delay length, the oscillator, an envelope or a filter's history, and
// every later sample would inherit it. At the start of every run such a
// value is set back to 0; finite values are never touched.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "engine/echo_state.hpp"

namespace ostrevo {

namespace recovery_detail {

// All exponent bits set: an infinity or a NaN.
inline constexpr uint32_t EXPONENT = 0x7f800000u;

[[gnu::always_inline]] inline uint32_t nonfinite(float v)
{
    return (std::bit_cast<uint32_t>(v) & EXPONENT) == EXPONENT ? 1u : 0u;
}

[[gnu::always_inline]] inline void zero_if_nonfinite(float& v)
{
    if (nonfinite(v) != 0) {
        v = 0.0f;
    }
}

// Four values side by side, four tests in one.
using lane_bits = uint32_t __attribute__((vector_size(16)));
static_assert(offsetof(biquad, x2) == offsetof(biquad, x1) + 4 &&
              offsetof(biquad, y1) == offsetof(biquad, x1) + 8 &&
              offsetof(biquad, y2) == offsetof(biquad, x1) + 12);

[[gnu::always_inline]] inline lane_bits history_nonfinite(const biquad& s)
{
    lane_bits h;
    std::memcpy(&h, &s.x1, sizeof(h));
    return (h & EXPONENT) == EXPONENT;
}

[[gnu::always_inline]] inline void history_recover(biquad& s)
{
    zero_if_nonfinite(s.x1);
    zero_if_nonfinite(s.x2);
    zero_if_nonfinite(s.y1);
    zero_if_nonfinite(s.y2);
}

}  // namespace recovery_detail

// True when it set anything back: the steady shortcut's kept values were
// then chosen for the state before, and the block must take the full update.
[[gnu::always_inline]] inline bool state_recover_nonfinite(echo_state& self)
{
    using namespace recovery_detail;
    // One test of everything first: in the usual case that is all it costs.
    // The eleven carried values lie side by side from dry_gain on, with
    // lfo_increment after them, which this test leaves out.
    static_assert(offsetof(echo_state, lfo_increment) ==
                  offsetof(echo_state, dry_gain) + 11 * sizeof(float));
    const auto* carried = reinterpret_cast<const unsigned char*>(&self.dry_gain);
    lane_bits first, second, third;
    std::memcpy(&first, carried, sizeof(first));
    std::memcpy(&second, carried + 16, sizeof(second));
    std::memcpy(&third, carried + 32, sizeof(third));
    third[3] = 0;  // lfo_increment
    const lane_bits any =
        ((first & EXPONENT) == EXPONENT) | ((second & EXPONENT) == EXPONENT) |
        ((third & EXPONENT) == EXPONENT) | history_nonfinite(self.loop_lp_l) |
        history_nonfinite(self.loop_lp_r) | history_nonfinite(self.loop_hp_l) |
        history_nonfinite(self.loop_hp_r) | history_nonfinite(self.in_lp_l) |
        history_nonfinite(self.in_lp_r) | history_nonfinite(self.in_hp_l) |
        history_nonfinite(self.in_hp_r);
    if ((any[0] | any[1] | any[2] | any[3]) == 0) [[likely]] {
        return false;
    }
    for (float* v : {&self.dry_gain, &self.wet_gain, &self.send_gain, &self.feedback_gain,
                     &self.crossfeed_gain, &self.delay_l, &self.delay_r, &self.mod_depth,
                     &self.lfo_phase, &self.env_l, &self.env_r}) {
        zero_if_nonfinite(*v);
    }
    for (biquad* s : {&self.loop_lp_l, &self.loop_lp_r, &self.loop_hp_l, &self.loop_hp_r,
                      &self.in_lp_l, &self.in_lp_r, &self.in_hp_l, &self.in_hp_r}) {
        history_recover(*s);
    }
    return true;
}

}  // namespace ostrevo
