#include "dsp/block_peak.hpp"

#include <cstring>

namespace ostrevo {

namespace {

constexpr uint32_t MAGNITUDE_MASK = 0x7fffffffu;

// Eight lanes, two accumulators a buffer: the loads and the maxima of one
// step do not wait on the step before. With the sign cleared every lane is
// below 2^31, so a signed maximum orders them as unsigned ones. Every
// helper is inlined, so no vector crosses a call and the warning about
// passing one without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
using peak_lanes = int32_t __attribute__((vector_size(32)));
constexpr uint32_t LANES = 8;
constexpr uint32_t STEP = 2 * LANES;

[[gnu::always_inline]] inline peak_lanes magnitude_lanes(const float* x)
{
    peak_lanes v;
    std::memcpy(&v, x, sizeof(v));
    return v & static_cast<int32_t>(MAGNITUDE_MASK);
}

[[gnu::always_inline]] inline peak_lanes lanes_max(peak_lanes a, peak_lanes b)
{
    return a > b ? a : b;
}

[[gnu::always_inline]] inline int32_t magnitude_max(int32_t peak, const float* x)
{
    uint32_t bits;
    std::memcpy(&bits, x, sizeof(bits));
    const auto magnitude = static_cast<int32_t>(bits & MAGNITUDE_MASK);
    return magnitude > peak ? magnitude : peak;
}

// The largest lane, in three steps of halves, quarters and pairs.
[[gnu::always_inline]] inline int32_t lanes_peak(peak_lanes a)
{
    a = lanes_max(a, __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3));
    a = lanes_max(a, __builtin_shufflevector(a, a, 2, 3, 0, 1, 6, 7, 4, 5));
    a = lanes_max(a, __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6));
    return a[0];
}

// Each buffer's peak bits, the buffers side by side in every step.
template <uint32_t BUFFERS>
[[gnu::always_inline]] inline void peak_bits_of(const float* const (&x)[BUFFERS], uint32_t n,
                                                uint32_t (&peak)[BUFFERS])
{
    peak_lanes even[BUFFERS] = {};
    peak_lanes odd[BUFFERS] = {};
    uint32_t i = 0;
    for (; i + STEP <= n; i += STEP) {
#pragma GCC unroll 4
        for (uint32_t b = 0; b < BUFFERS; ++b) {
            even[b] = lanes_max(even[b], magnitude_lanes(x[b] + i));
            odd[b] = lanes_max(odd[b], magnitude_lanes(x[b] + i + LANES));
        }
    }
#pragma GCC unroll 4
    for (uint32_t b = 0; b < BUFFERS; ++b) {
        int32_t p = lanes_peak(lanes_max(even[b], odd[b]));
        for (uint32_t k = i; k < n; ++k) {
            p = magnitude_max(p, x[b] + k);
        }
        peak[b] = static_cast<uint32_t>(p);
    }
}

[[gnu::always_inline]] inline stereo_peak_bits stereo_peaks(const float* x_l, const float* x_r,
                                                            uint32_t n)
{
    uint32_t p[2];
    peak_bits_of<2>({x_l, x_r}, n, p);
    return {p[0], p[1]};
}

[[gnu::always_inline]] inline quad_peak_bits quad_peaks(const float* a_l, const float* a_r,
                                                        const float* b_l, const float* b_r,
                                                        uint32_t n)
{
    uint32_t p[4];
    peak_bits_of<4>({a_l, a_r, b_l, b_r}, n, p);
    return {{p[0], p[1]}, {p[2], p[3]}};
}

}  // namespace

stereo_peak_bits block_peak_bits(const float* x_l, const float* x_r, uint32_t n)
{
    return stereo_peaks(x_l, x_r, n);
}

quad_peak_bits block_peak_bits(const float* a_l, const float* a_r, const float* b_l,
                               const float* b_r, uint32_t n)
{
    return quad_peaks(a_l, a_r, b_l, b_r, n);
}

#if defined(__x86_64__)
[[gnu::target("arch=x86-64-v3")]] stereo_peak_bits block_peak_bits_x86_64_v3(const float* x_l,
                                                                             const float* x_r,
                                                                             uint32_t n)
{
    return stereo_peaks(x_l, x_r, n);
}

[[gnu::target("arch=x86-64-v3")]] quad_peak_bits block_peak_bits_x86_64_v3(
    const float* a_l, const float* a_r, const float* b_l, const float* b_r, uint32_t n)
{
    return quad_peaks(a_l, a_r, b_l, b_r, n);
}
#endif

}  // namespace ostrevo
