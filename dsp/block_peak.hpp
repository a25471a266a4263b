// The largest magnitude in a block of samples, for the level meters.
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

// The bits of the largest magnitude of x[0] to x[n - 1]; 0 for none.
uint32_t block_peak_bits(const float* x, uint32_t n);

#if defined(__x86_64__)
// Needs a processor of x86-64-v3.
uint32_t block_peak_bits_x86_64_v3(const float* x, uint32_t n);
#endif

}  // namespace ostrevo
