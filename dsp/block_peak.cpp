#include "dsp/block_peak.hpp"

#include <cstring>

namespace ostrevo {

namespace {

constexpr uint32_t MAGNITUDE_MASK = 0x7fffffffu;

// Eight lanes, two accumulators: the loads and the maxima of one step do
// not wait on the step before. With the sign cleared every lane is below
// 2^31, so a signed maximum orders them as unsigned ones.
// Every helper is inlined, so no vector crosses a call and the warning
// about passing one without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
using peak_lanes = int32_t __attribute__((vector_size(32)));
constexpr uint32_t LANES = 8;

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

[[gnu::always_inline]] inline uint32_t peak_bits_of(const float* x, uint32_t n)
{
    peak_lanes a{};
    peak_lanes b{};
    uint32_t i = 0;
    for (; i + 2 * LANES <= n; i += 2 * LANES) {
        a = lanes_max(a, magnitude_lanes(x + i));
        b = lanes_max(b, magnitude_lanes(x + i + LANES));
    }
    a = lanes_max(a, b);
    int32_t peak = 0;
    for (uint32_t lane = 0; lane < LANES; ++lane) {
        peak = a[lane] > peak ? a[lane] : peak;
    }
    for (; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof(bits));
        const auto magnitude = static_cast<int32_t>(bits & MAGNITUDE_MASK);
        peak = magnitude > peak ? magnitude : peak;
    }
    return static_cast<uint32_t>(peak);
}

}  // namespace

uint32_t block_peak_bits(const float* x, uint32_t n)
{
    return peak_bits_of(x, n);
}

#if defined(__x86_64__)
[[gnu::target("arch=x86-64-v3")]] uint32_t block_peak_bits_x86_64_v3(const float* x, uint32_t n)
{
    return peak_bits_of(x, n);
}
#endif

}  // namespace ostrevo
