// The largest magnitudes in a block of stereo samples, for the level
// meters.
//
// The scan works on the bits: with the sign cleared, the bits of floats
// order as the magnitudes do, and an infinity or a NaN orders above every
// finite value. It is exact in any build, so the x86-64-v3 one (eight
// lanes a step) may stand in for the baseline one.
#pragma once

#include <cstdint>

namespace ostrevo {

// The bits from which on a magnitude is not finite.
inline constexpr uint32_t NONFINITE_MAGNITUDE_BITS = 0x7f800000u;

// The bits of the largest magnitude of each side; 0 for no samples.
struct stereo_peak_bits {
    uint32_t left;
    uint32_t right;
};

// Both sides in one pass over x_l[0] to x_l[n - 1] and x_r[0] to x_r[n - 1].
stereo_peak_bits block_peak_bits(const float* x_l, const float* x_r, uint32_t n);

#if defined(__x86_64__)
// Needs a processor of x86-64-v3.
stereo_peak_bits block_peak_bits_x86_64_v3(const float* x_l, const float* x_r, uint32_t n);
#endif

}  // namespace ostrevo
