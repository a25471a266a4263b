#include "dsp/block_peak.hpp"

#include <cstring>

namespace ostrevo {

namespace {

constexpr uint32_t MAGNITUDE_MASK = 0x7fffffffu;

// Eight lanes, two accumulators a side: the loads and the maxima of one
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

[[gnu::always_inline]] inline int32_t lanes_peak(peak_lanes a)
{
    int32_t peak = 0;
    for (uint32_t lane = 0; lane < LANES; ++lane) {
        peak = a[lane] > peak ? a[lane] : peak;
    }
    return peak;
}

[[gnu::always_inline]] inline stereo_peak_bits peak_bits_of(const float* x_l, const float* x_r,
                                                            uint32_t n)
{
    peak_lanes l0{};
    peak_lanes l1{};
    peak_lanes r0{};
    peak_lanes r1{};
    uint32_t i = 0;
    for (; i + STEP <= n; i += STEP) {
        l0 = lanes_max(l0, magnitude_lanes(x_l + i));
        r0 = lanes_max(r0, magnitude_lanes(x_r + i));
        l1 = lanes_max(l1, magnitude_lanes(x_l + i + LANES));
        r1 = lanes_max(r1, magnitude_lanes(x_r + i + LANES));
    }
    int32_t peak_l = lanes_peak(lanes_max(l0, l1));
    int32_t peak_r = lanes_peak(lanes_max(r0, r1));
    for (; i < n; ++i) {
        peak_l = magnitude_max(peak_l, x_l + i);
        peak_r = magnitude_max(peak_r, x_r + i);
    }
    return {static_cast<uint32_t>(peak_l), static_cast<uint32_t>(peak_r)};
}

}  // namespace

stereo_peak_bits block_peak_bits(const float* x_l, const float* x_r, uint32_t n)
{
    return peak_bits_of(x_l, x_r, n);
}

#if defined(__x86_64__)
[[gnu::target("arch=x86-64-v3")]] stereo_peak_bits block_peak_bits_x86_64_v3(const float* x_l,
                                                                             const float* x_r,
                                                                             uint32_t n)
{
    return peak_bits_of(x_l, x_r, n);
}
#endif

}  // namespace ostrevo
