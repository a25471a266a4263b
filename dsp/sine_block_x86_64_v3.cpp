/*
 * Takes sines four at a time where the range allows and from libm elsewhere, and checks the result
 * against sinf bit by bit. The check goes through the block function itself, so it covers the
 * choice of path as well as the polynomials.
 */
#include "dsp/sine_block.hpp"

#if defined(__x86_64__)

#include <cstring>

#include "dsp/sine_x86_64_v3.hpp"

namespace ostrevo {

[[gnu::target("arch=x86-64-v3")]] void sine_block_x86_64_v3(const float* phase, float* sine,
                                                            uint32_t n)
{
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 y = _mm_loadu_ps(phase + i);
        // One phase outside the range, such as 0, sends its whole group to libm.
        if (sine_in_vector_range(y)) [[likely]] {
            _mm_storeu_ps(sine + i, sine4(y));
        } else {
            sine_block_libm(phase + i, sine + i, 4);
        }
    }
    sine_block_libm(phase + i, sine + i, n - i);
}

[[gnu::target("arch=x86-64-v3")]] bool sine_block_x86_64_v3_matches_libm()
{
    // Every 2^14th float below 2 pi, either sign, and every 2^16th bit
    // pattern of all: some 200 000 sines, about a millisecond.
    constexpr uint32_t TWO_PI_BITS = 0x40c90fdb;
    constexpr uint32_t GROUP = 256;
    float phase[GROUP];
    float vector_sine[GROUP];
    uint32_t filled = 0;
    bool same = true;
    const auto check = [&] {
        sine_block_x86_64_v3(phase, vector_sine, filled);
        for (uint32_t i = 0; i < filled; ++i) {
            const float libm_sine = sinf(phase[i]);
            // Comparing bytes tells -0 from +0 and lets a NaN equal itself, which == would not.
            same = same && std::memcmp(&libm_sine, &vector_sine[i], sizeof libm_sine) == 0;
        }
        filled = 0;
    };
    const auto add = [&](uint32_t bits) {
        std::memcpy(&phase[filled++], &bits, sizeof bits);
        if (filled == GROUP) {
            check();
        }
    };
    for (uint32_t bits = 0; bits <= TWO_PI_BITS; bits += 1u << 14) {
        add(bits);
        add(bits | 0x80000000u);
    }
    // The counter is 64 bits wide because a 32-bit one would wrap to 0 and never pass UINT32_MAX.
    for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 1u << 16) {
        add(static_cast<uint32_t>(bits) | 0x1234u);
    }
    // The sweeps add 132682 and 65536 phases, which leaves 74 in the last, part-filled group.
    check();
    return same;
}

}  // namespace ostrevo

#endif
