// Peaks in dBFS for the level meters, four at a time: 20 log10 of each,
// floored at -90 dB (silence), a value that is not finite reading as full
// scale, 0 dB. A meter needs a hundredth of a dB, not libm's last bit:
// the logarithm is a short series, within 0.0001 dB of the exact one, and
// the four take one pass of vector operations instead of four calls.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/block_peak.hpp"

namespace ostrevo {

inline constexpr float LEVEL_FLOOR_DB = -90.0f;
inline constexpr float FULL_SCALE_DB = 0.0f;
// The float nearest 10^(-90 / 20): every magnitude below it reads below
// the floor.
inline constexpr uint32_t LEVEL_FLOOR_BITS = 0x3804a2b3u;  // 3.1622778e-5f

using level_lanes = float __attribute__((vector_size(16)));
using level_bit_lanes = int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline level_lanes level_db4(const uint32_t (&peak_bits)[4])
{
    constexpr float DB_PER_OCTAVE = 6.0205999f;  // 20 log10(2)
    constexpr float DB_PER_NEPER = 8.6858896f;   // 20 / ln(10)
    constexpr int32_t MANTISSA = 0x007fffff;
    constexpr int32_t ONE = 0x3f800000;
    constexpr int32_t SQRT_TWO = 0x3fb504f3;
    level_bit_lanes b;
    std::memcpy(&b, peak_bits, sizeof(b));
    // b = 2^e * m, m in [1, 2), taken to [sqrt(1/2), sqrt(2)).
    const level_bit_lanes m_bits = (b & MANTISSA) | ONE;
    const level_bit_lanes high = m_bits > SQRT_TWO;  // -1 where m is above sqrt(2)
    const level_bit_lanes e = ((b >> 23) - 127) - high;
    level_lanes m;
    const level_bit_lanes halved = m_bits - (high & 0x00800000);
    std::memcpy(&m, &halved, sizeof(m));
    // ln m = 2 atanh t, t = (m - 1) / (m + 1), |t| < 0.172.
    const level_lanes t = (m - 1.0f) / (m + 1.0f);
    const level_lanes t2 = t * t;
    const level_lanes series =
        1.0f + t2 * (1.0f / 3.0f + t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f))));
    const level_lanes ln_m = 2.0f * t * series;
    const level_lanes db =
        __builtin_convertvector(e, level_lanes) * DB_PER_OCTAVE + ln_m * DB_PER_NEPER;
    const level_bit_lanes floor = b < static_cast<int32_t>(LEVEL_FLOOR_BITS);
    const level_bit_lanes nonfinite = b >= static_cast<int32_t>(NONFINITE_MAGNITUDE_BITS);
    level_bit_lanes db_bits;
    std::memcpy(&db_bits, &db, sizeof(db_bits));
    level_bit_lanes floor_bits;
    const level_lanes floor_db = {LEVEL_FLOOR_DB, LEVEL_FLOOR_DB, LEVEL_FLOOR_DB, LEVEL_FLOOR_DB};
    std::memcpy(&floor_bits, &floor_db, sizeof(floor_bits));
    // Full scale is 0 dB: all bits clear.
    const level_bit_lanes chosen = ((db_bits & ~floor) | (floor_bits & floor)) & ~nonfinite;
    level_lanes out;
    std::memcpy(&out, &chosen, sizeof(out));
    return out;
}

}  // namespace ostrevo
