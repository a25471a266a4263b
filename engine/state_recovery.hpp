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

#include "dsp/lanes.hpp"
#include "engine/echo_state.hpp"

namespace ostrevo {

namespace recovery_detail {

// All exponent bits set: an infinity or a NaN.
inline constexpr uint32_t EXPONENT = 0x7f800000u;

[[gnu::always_inline]] inline lane_bits lanes_nonfinite(lane_bits v)
{
    return (v & EXPONENT) == EXPONENT;
}

// The carried values that are finite in any sound state, four to a vector
// (the last lane 0, which is finite). The oscillator's rate, increment and
// latched invert are left alone: the rate and the increment come from a
// rate kept in range, and the latched invert is the control's own value,
// whatever it is.
struct carried_finite {
    lane_bits v[3];
};

[[gnu::always_inline]] inline carried_finite carried_finite_load(const echo_carried& c)
{
    const auto bits = [](float x) __attribute__((always_inline)) {
        return std::bit_cast<uint32_t>(x);
    };
    return {{lane_bits{bits(c.dry_gain), bits(c.wet_gain), bits(c.send_gain),
                       bits(c.feedback_gain)},
             lane_bits{bits(c.crossfeed_gain), bits(c.delay_l), bits(c.delay_r),
                       bits(c.mod.mod_depth)},
             lane_bits{bits(c.mod.lfo_phase), bits(c.env[0]), bits(c.env[1]), 0u}}};
}

[[gnu::always_inline]] inline void carried_finite_store(const carried_finite& f, echo_carried& c)
{
    const auto value = [](uint32_t x) __attribute__((always_inline)) {
        return std::bit_cast<float>(x);
    };
    c.dry_gain = value(f.v[0][0]);
    c.wet_gain = value(f.v[0][1]);
    c.send_gain = value(f.v[0][2]);
    c.feedback_gain = value(f.v[0][3]);
    c.crossfeed_gain = value(f.v[1][0]);
    c.delay_l = value(f.v[1][1]);
    c.delay_r = value(f.v[1][2]);
    c.mod.mod_depth = value(f.v[1][3]);
    c.mod.lfo_phase = value(f.v[2][0]);
    c.env = stereo{value(f.v[2][1]), value(f.v[2][2])};
}

static_assert(offsetof(biquad, x2) == offsetof(biquad, x1) + 4 &&
              offsetof(biquad, y1) == offsetof(biquad, x1) + 8 &&
              offsetof(biquad, y2) == offsetof(biquad, x1) + 12);

[[gnu::always_inline]] inline lane_bits history_load(const biquad& s)
{
    lane_bits h;
    std::memcpy(&h, &s.x1, sizeof(h));
    return h;
}

[[gnu::always_inline]] inline void history_store(lane_bits h, biquad& s)
{
    std::memcpy(&s.x1, &h, sizeof(h));
}

// The quick test: the sum of the values is finite unless one of them is
// not, or unless the sum overflows, which only values near the float's
// limit can make it do (the exact test then finds nothing to set back).
// Straight from memory: the carried floats from the envelopes to the
// modulation depth lie side by side, and each history is one vector.
static_assert(offsetof(echo_carried, env) == 0 && sizeof(stereo) == 2 * sizeof(float) &&
              offsetof(echo_carried, mod) == 9 * sizeof(float) &&
              offsetof(modulation_state, mod_depth) == 0);

[[gnu::always_inline]] inline bool sum_finite(const echo_state& self)
{
    const auto* carried = reinterpret_cast<const float*>(&self.carried);
    // Floats 0 to 9 (6 and 7 counted twice), and the phase.
    const side4 c = side4_load(carried) + side4_load(carried + 4) + side4_load(carried + 6) +
                    side4{self.carried.mod.lfo_phase, 0.0f, 0.0f, 0.0f};
    const side4 loop = (side4_load(&self.loop_lp_l.x1) + side4_load(&self.loop_lp_r.x1)) +
                       (side4_load(&self.loop_hp_l.x1) + side4_load(&self.loop_hp_r.x1));
    const side4 in = (side4_load(&self.in_lp_l.x1) + side4_load(&self.in_lp_r.x1)) +
                     (side4_load(&self.in_hp_l.x1) + side4_load(&self.in_hp_r.x1));
    return !lanes_any_set(lanes_nonfinite(std::bit_cast<lane_bits>(c + (loop + in))));
}

}  // namespace recovery_detail

// True when it set anything back: the steady shortcut's kept values were
// then chosen for the state before, and the block must take the full update.
[[gnu::always_inline]] inline bool state_recover_nonfinite(echo_state& self)
{
    using namespace recovery_detail;
    // In the usual case the quick test is all it costs.
    if (sum_finite(self)) [[likely]] {
        return false;
    }
    carried_finite carried = carried_finite_load(self.carried);
    const lane_bits any =
        lanes_nonfinite(carried.v[0]) | lanes_nonfinite(carried.v[1]) |
        lanes_nonfinite(carried.v[2]) | lanes_nonfinite(history_load(self.loop_lp_l)) |
        lanes_nonfinite(history_load(self.loop_lp_r)) |
        lanes_nonfinite(history_load(self.loop_hp_l)) |
        lanes_nonfinite(history_load(self.loop_hp_r)) |
        lanes_nonfinite(history_load(self.in_lp_l)) | lanes_nonfinite(history_load(self.in_lp_r)) |
        lanes_nonfinite(history_load(self.in_hp_l)) | lanes_nonfinite(history_load(self.in_hp_r));
    if (!lanes_any_set(any)) [[likely]] {
        return false;
    }
    // A value that is not finite becomes 0: its bits are cleared.
    for (lane_bits& v : carried.v) {
        v &= ~lanes_nonfinite(v);
    }
    carried_finite_store(carried, self.carried);
    for (biquad* s : {&self.loop_lp_l, &self.loop_lp_r, &self.loop_hp_l, &self.loop_hp_r,
                      &self.in_lp_l, &self.in_lp_r, &self.in_hp_l, &self.in_hp_r}) {
        const lane_bits h = history_load(*s);
        history_store(h & ~lanes_nonfinite(h), *s);
    }
    return true;
}

}  // namespace ostrevo
