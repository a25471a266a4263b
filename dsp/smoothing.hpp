// The one-pole smoothers that glide every gain, the modulation depth and
// the delay lengths to their targets: per sample, value = value * keep +
// target * share, with the step target * share formed once per block.
#pragma once

#include <cmath>

namespace ostrevo {

// Gains and the modulation depth close 1 % of the way per sample.
inline constexpr float SMOOTH_KEEP = 0.99f;
inline constexpr float SMOOTH_SHARE = 0.01f;
// The delay lengths, a tenth as fast: a length change glides over a
// thousand samples or so, which the ear takes as a pitch bend, not a click.
inline constexpr float DELAY_KEEP = 0.999f;
inline constexpr float DELAY_SMOOTH_SHARE = 0.001f;
// The step of a gain heading for unity: 1 * SMOOTH_SHARE.
inline constexpr float UNITY_STEP = SMOOTH_SHARE;

// One fused step: value * keep + step, rounded once.
[[gnu::always_inline]] inline float smooth_step(float value, float keep, float step)
{
    return std::fma(value, keep, step);
}

// The dry gain alone is smoothed in two roundings, the product first and
// then the sum; the difference is audible in no way but the last bit, and
// the output is defined to the last bit.
[[gnu::always_inline]] inline float dry_gain_step(float gain, float step)
{
    const float kept = gain * SMOOTH_KEEP;
    return kept + step;
}

// A smoother at a value that its next step gives back unchanged stays
// there for good: the steps round the same way every time.
[[gnu::always_inline]] inline bool smoother_resting(float value, float keep, float step)
{
    return smooth_step(value, keep, step) == value;
}

[[gnu::always_inline]] inline bool dry_gain_resting(float gain, float step)
{
    return dry_gain_step(gain, step) == gain;
}

// Each length moves a thousandth of the way to its target per sample.
[[gnu::always_inline]] inline void delay_lengths_smooth(float& delay_l, float& delay_r,
                                                        float delay_step_l, float delay_step_r)
{
    delay_l = smooth_step(delay_l, DELAY_KEEP, delay_step_l);
    delay_r = smooth_step(delay_r, DELAY_KEEP, delay_step_r);
}

// Both lengths at rest: they stand where they are for good.
[[gnu::always_inline]] inline bool delay_lengths_resting(float delay_l, float delay_r,
                                                         float delay_step_l, float delay_step_r)
{
    return smoother_resting(delay_l, DELAY_KEEP, delay_step_l) &&
           smoother_resting(delay_r, DELAY_KEEP, delay_step_r);
}

}  // namespace ostrevo
