// The largest magnitudes in blocks of samples, for the level meters: two
// or four buffers of the same length in one pass.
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

// The bits of the largest magnitude of each buffer; 0 for no samples.
struct stereo_peak_bits {
    uint32_t left;
    uint32_t right;
};

struct quad_peak_bits {
    stereo_peak_bits first;
    stereo_peak_bits second;
};

stereo_peak_bits block_peak_bits(const float* x_l, const float* x_r, uint32_t n);
quad_peak_bits block_peak_bits(const float* a_l, const float* a_r, const float* b_l,
                               const float* b_r, uint32_t n);

#if defined(__x86_64__)
// Need a processor of x86-64-v3.
stereo_peak_bits block_peak_bits_x86_64_v3(const float* x_l, const float* x_r, uint32_t n);
quad_peak_bits block_peak_bits_x86_64_v3(const float* a_l, const float* a_r, const float* b_l,
                                         const float* b_r, uint32_t n);
#endif

}  // namespace ostrevo
