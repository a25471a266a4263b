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

template <class Lanes>
[[gnu::always_inline]] inline Lanes lanes_max(Lanes a, Lanes b)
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

using four_lanes = int32_t __attribute__((vector_size(16)));

// The largest lane, in three steps of halves, quarters and pairs.
[[gnu::always_inline]] inline int32_t lanes_peak(peak_lanes a)
{
    a = lanes_max(a, __builtin_shufflevector(a, a, 4, 5, 6, 7, 0, 1, 2, 3));
    a = lanes_max(a, __builtin_shufflevector(a, a, 2, 3, 0, 1, 6, 7, 4, 5));
    a = lanes_max(a, __builtin_shufflevector(a, a, 1, 0, 3, 2, 5, 4, 7, 6));
    return a[0];
}

[[gnu::always_inline]] inline four_lanes halves_max(peak_lanes a)
{
    return lanes_max(__builtin_shufflevector(a, a, 0, 1, 2, 3),
                     __builtin_shufflevector(a, a, 4, 5, 6, 7));
}

// The largest lane of each of four vectors, side by side: the halves, then
// pairs of vectors interleaved, so that every step serves all four.
[[gnu::always_inline]] inline four_lanes lanes_peaks(peak_lanes a, peak_lanes b, peak_lanes c,
                                                     peak_lanes d)
{
    const four_lanes ha = halves_max(a), hb = halves_max(b);
    const four_lanes hc = halves_max(c), hd = halves_max(d);
    // ab: lanes of a, b, a, b; cd likewise.
    const four_lanes ab = lanes_max(__builtin_shufflevector(ha, hb, 0, 4, 1, 5),
                                    __builtin_shufflevector(ha, hb, 2, 6, 3, 7));
    const four_lanes cd = lanes_max(__builtin_shufflevector(hc, hd, 0, 4, 1, 5),
                                    __builtin_shufflevector(hc, hd, 2, 6, 3, 7));
    return lanes_max(__builtin_shufflevector(ab, cd, 0, 1, 4, 5),
                     __builtin_shufflevector(ab, cd, 2, 3, 6, 7));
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
    int32_t p[BUFFERS];
    if constexpr (BUFFERS == 4) {
        const four_lanes all = lanes_peaks(lanes_max(even[0], odd[0]), lanes_max(even[1], odd[1]),
                                           lanes_max(even[2], odd[2]), lanes_max(even[3], odd[3]));
        for (uint32_t b = 0; b < BUFFERS; ++b) {
            p[b] = all[b];
        }
    } else {
        for (uint32_t b = 0; b < BUFFERS; ++b) {
            p[b] = lanes_peak(lanes_max(even[b], odd[b]));
        }
    }
#pragma GCC unroll 4
    for (uint32_t b = 0; b < BUFFERS; ++b) {
        for (uint32_t k = i; k < n; ++k) {
            p[b] = magnitude_max(p[b], x[b] + k);
        }
        peak[b] = static_cast<uint32_t>(p[b]);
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
