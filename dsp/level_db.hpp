// Peaks in dBFS for the level meters: 20 log10 of each, floored at -90 dB
// (silence), a value that is not finite reading as full scale, 0 dB.
//
// The four meters of a block are converted together, as one vector, with a
// logarithm of its own: four calls to the C library's would cost more than
// the meters' scan of the block. From -90 to +12 dB it is within 1e-5 dB
// of the exact value, far finer than a meter shows. Called in the processing floating-point
// mode: the arithmetic raises the inexact flag, and the host's mode may
// trap it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "dsp/block_peak.hpp"

namespace ostrevo {

inline constexpr float LEVEL_FLOOR_DB = -90.0f;
inline constexpr float FULL_SCALE_DB = 0.0f;

namespace level_db_detail {

using int_lanes = int32_t __attribute__((vector_size(16)));
using float_lanes = float __attribute__((vector_size(16)));

constexpr int32_t MANTISSA_BITS = 0x007fffff;
constexpr int32_t ONE_BITS = 0x3f800000;   // 1.0f
constexpr int32_t HALF_BITS = 0x3f000000;  // 0.5f
// The mantissa of sqrt(2): above it, the mantissa is halved and the
// exponent raised, so that the mantissa m lies in [sqrt(1/2), sqrt(2)).
constexpr int32_t SQRT2_MANTISSA_BITS = 0x003504f3;
constexpr int32_t EXPONENT_BIAS = 127;
constexpr float DB_PER_NEPER = 8.68588963806503655f;   // 20 / ln 10
constexpr float DB_PER_OCTAVE = 6.02059991327962390f;  // 20 log10 2

}  // namespace level_db_detail

// `bits`: peak magnitudes' bits, sign clear, as the peak scan gives them.
inline std::array<float, 4> levels_db_of_bits(const std::array<uint32_t, 4>& bits)
{
    using namespace level_db_detail;
    int_lanes b;
    std::memcpy(&b, bits.data(), sizeof b);
    // x = m 2^e.
    const int_lanes mantissa = b & MANTISSA_BITS;
    const int_lanes upper = mantissa > SQRT2_MANTISSA_BITS;  // all ones where so
    const int_lanes exponent = (b >> 23) - EXPONENT_BIAS - upper;
    const int_lanes m_bits = mantissa | (ONE_BITS - (upper & (ONE_BITS - HALF_BITS)));
    float_lanes m;
    std::memcpy(&m, &m_bits, sizeof m);
    // ln m = 2 atanh s = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1)/(m + 1),
    // |s| <= 0.172: the terms from s^11 on are below 1e-9.
    const float_lanes s = (m - 1.0f) / (m + 1.0f);
    const float_lanes z = s * s;
    const float_lanes series =
        1.0f + z * (1.0f / 3.0f + z * (1.0f / 5.0f + z * (1.0f / 7.0f + z * (1.0f / 9.0f))));
    const float_lanes ln_m = 2.0f * s * series;
    const float_lanes octaves = __builtin_convertvector(exponent, float_lanes);
    float_lanes db = DB_PER_NEPER * ln_m + DB_PER_OCTAVE * octaves;
    // 0 and denormals give about -765 dB here, which the floor holds.
    const float_lanes floor = float_lanes{} + LEVEL_FLOOR_DB;
    const float_lanes full_scale = float_lanes{} + FULL_SCALE_DB;
    db = db > floor ? db : floor;
    db = b >= static_cast<int32_t>(NONFINITE_MAGNITUDE_BITS) ? full_scale : db;
    std::array<float, 4> out;
    std::memcpy(out.data(), &db, sizeof db);
    return out;
}

}  // namespace ostrevo
