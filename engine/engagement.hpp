// Engagement: the states of the effect, the fade-in after priming, the
// fade-out into bypass, and the silent wet path.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/smoothing.hpp"

namespace ostrevo {

enum engage_state : int32_t {
    ENGAGE_FADE_IN = 0,
    ENGAGE_FADE_OUT = 1,
    ENGAGE_BYPASSED = 2,
    ENGAGE_PRIMING = 3,
    ENGAGE_RUNNING = 4,
};

// Bypassed, the dry gain glides to unity.
inline constexpr float BYPASS_DRY_STEP = UNITY_STEP;
// Priming, the send glides to unity whatever the trails say.
inline constexpr float PRIMING_SEND_STEP = UNITY_STEP;

// Once per block: switching off without trails starts (or continues) the
// fade-out from wherever the fade stands.
[[gnu::always_inline]] inline void switch_off_rule(int32_t& engage, float enable, float trails)
{
    if (enable == 0.0f && trails == 0.0f && engage != ENGAGE_BYPASSED) {
        engage = ENGAGE_FADE_OUT;
    }
}

struct wet_path {
    bool audible;  // false: the silent wet path, the lines are not read
    float fade_factor;
};

// Once per sample in every state but the bypass, after the smoothers.
[[gnu::always_inline]] inline wet_path engagement_step(int32_t& engage, int32_t& fade_pos, int32_t fade_length,
                                int32_t write_pos, uint32_t guard, float fade_step, float delay_l,
                                float delay_r)
{
    switch (engage) {
    case ENGAGE_FADE_IN:
        if (fade_pos < fade_length) {
            const float factor = static_cast<float>(fade_pos) * fade_step;
            fade_pos = fade_pos + 1;
            return {true, factor};
        }
        engage = ENGAGE_RUNNING;
        return {true, 1.0f};
    case ENGAGE_FADE_OUT:
        if (fade_pos > 0) {
            fade_pos = fade_pos - 1;
            return {true, static_cast<float>(fade_pos) * fade_step};
        }
        engage = ENGAGE_BYPASSED;
        return {false, 0.0f};
    case ENGAGE_PRIMING: {
        // Start reading only once every read position, modulated by up to
        // the guard, falls on audio written since priming began.
        const float g = static_cast<float>(guard);
        const auto position = static_cast<double>(write_pos);
        if (position > static_cast<double>(g + delay_l) &&
            position > static_cast<double>(g + delay_r)) {
            engage = ENGAGE_FADE_IN;
            return {true, 0.0f};
        }
        return {false, 0.0f};
    }
    case ENGAGE_RUNNING:
        return {true, 1.0f};
    default:
        return {false, 0.0f};
    }
}

// The last write position that the priming's test in engagement_step
// keeps priming, for lengths that stand still.
[[gnu::always_inline]] inline double priming_last_position(uint32_t guard, float delay_l,
                                                           float delay_r)
{
    const float g = static_cast<float>(guard);
    return std::max(static_cast<double>(g + delay_l), static_cast<double>(g + delay_r));
}

// How many of the next `wanted` samples, from write index `write_pos` on,
// are still priming, the last of them at `last` or before. 0 when that
// cannot be told (`last` is not a number).
[[gnu::always_inline]] inline uint32_t priming_samples_left(uint32_t wanted, int32_t write_pos,
                                                            double last)
{
    const auto position = static_cast<double>(write_pos);
    if (!(last >= position)) {
        return 0;
    }
    const double count = std::floor(last - position) + 1.0;
    return count < static_cast<double>(wanted) ? static_cast<uint32_t>(count) : wanted;
}

}  // namespace ostrevo
