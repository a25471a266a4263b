// Peaks in dBFS for the level meters: 20 log10 of each, floored at -90 dB
// (silence), a value that is not finite reading as full scale, 0 dB.
// Called in the processing floating-point mode: the logarithm raises flags,
// and the host's mode may trap them.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "dsp/block_peak.hpp"

namespace ostrevo {

inline constexpr float LEVEL_FLOOR_DB = -90.0f;
inline constexpr float FULL_SCALE_DB = 0.0f;

// `bits`: a peak magnitude's, sign clear, as the peak scan gives it.
inline float level_db_of_bits(uint32_t bits)
{
    if (bits >= NONFINITE_MAGNITUDE_BITS) {
        return FULL_SCALE_DB;
    }
    // 0 (or a denormal, flushed) gives -inf, which the floor holds.
    return std::max(20.0f * std::log10(std::bit_cast<float>(bits)), LEVEL_FLOOR_DB);
}

}  // namespace ostrevo
