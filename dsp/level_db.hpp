// Peaks in dBFS for the level meters: 20 log10 of each, floored at -90 dB
// (silence), a value that is not finite reading as full scale, 0 dB.
//
// A meter needs a hundredth of a dB, not libm's last bit, and it runs in
// the host's floating-point mode: the reading is formed in integers, from a
// table of log2 and the float's exponent, and only its last step, exact,
// is in floating point. So it raises no exception and no flag, whatever
// the mode, and stays within 0.0001 dB of the exact value.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/block_peak.hpp"

namespace ostrevo {

inline constexpr float LEVEL_FLOOR_DB = -90.0f;
inline constexpr float FULL_SCALE_DB = 0.0f;
// The float nearest 10^(-90 / 20): every magnitude below it reads below
// the floor.
inline constexpr uint32_t LEVEL_FLOOR_BITS = 0x3804a2b3u;  // 3.1622778e-5f

inline constexpr uint32_t LOG2_TABLE_BITS = 8;
inline constexpr uint32_t LOG2_TABLE_SIZE = (1u << LOG2_TABLE_BITS) + 1;

// log2(1 + i / 256) in units of 2^-24 of an octave, for i = 0 to 256.
struct level_db_table {
    int32_t log2_q24[LOG2_TABLE_SIZE];
};

// Takes the library's logarithms: made once, outside the run, in the
// processing floating-point mode.
inline level_db_table level_db_table_make()
{
    level_db_table t{};
    for (uint32_t i = 0; i < LOG2_TABLE_SIZE; ++i) {
        const double x = 1.0 + static_cast<double>(i) / static_cast<double>(1u << LOG2_TABLE_BITS);
        t.log2_q24[i] = static_cast<int32_t>(std::lround(std::log2(x) * 16777216.0));
    }
    return t;
}

inline float level_db_of_bits(uint32_t bits, const level_db_table& t)
{
    if (bits >= NONFINITE_MAGNITUDE_BITS) {
        return FULL_SCALE_DB;
    }
    if (bits < LEVEL_FLOOR_BITS) {
        return LEVEL_FLOOR_DB;
    }
    constexpr uint32_t FRACTION_BITS = 23 - LOG2_TABLE_BITS;
    // 20 log10(2) dB per octave, in units of 2^-24 dB.
    constexpr int64_t DB_PER_OCTAVE_Q24 = 101008905;  // 6.0205999 * 2^24, rounded
    // The reading in units of 2^-14 dB: below 2^24 for every finite float,
    // so its conversion to float is exact, and so is the scaling after.
    constexpr int32_t READING_SHIFT = 24 + 24 - 14;
    constexpr float DB_PER_UNIT = 1.0f / 16384.0f;
    const int64_t octaves = static_cast<int64_t>(bits >> 23) - 127;  // a normal float here
    const uint32_t mantissa = bits & 0x7fffffu;
    const uint32_t i = mantissa >> FRACTION_BITS;
    const int64_t rest = mantissa & ((1u << FRACTION_BITS) - 1u);
    const int64_t lo = t.log2_q24[i];
    const int64_t hi = t.log2_q24[i + 1];
    const int64_t log2_q24 = octaves * 16777216 + lo + (((hi - lo) * rest) >> FRACTION_BITS);
    const int64_t half = int64_t{1} << (READING_SHIFT - 1);
    const auto reading = static_cast<int32_t>((log2_q24 * DB_PER_OCTAVE_Q24 + half) >> READING_SHIFT);
    return static_cast<float>(reading) * DB_PER_UNIT;
}

}  // namespace ostrevo
