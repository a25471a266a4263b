// What a delay line can hold, and the longest delay that still fits.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/delay_line.hpp"

namespace ostrevo {

// Room kept behind the longest delay for the modulation: 5 ms, as a
// single-precision constant widened.
inline constexpr double GUARD_SECONDS = static_cast<double>(0.005f);

inline double modulation_guard_samples(double sample_rate)
{
    return std::ceil(sample_rate * GUARD_SECONDS);
}

// A length that, with the modulation guard, would reach the end of the
// line is held just inside it.
inline float clamp_to_capacity(float length, uint32_t guard)
{
    if (static_cast<float>(guard) + length >= static_cast<float>(DELAY_LINE_LENGTH)) {
        return static_cast<float>(static_cast<uint32_t>(DELAY_LINE_LENGTH - 1) - guard);
    }
    return length;
}

}  // namespace ostrevo
