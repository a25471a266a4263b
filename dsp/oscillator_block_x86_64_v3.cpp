/*
 * Fills a run of offsets in groups of four, and the scalar loop finishes the zero to three samples
 * left over. Both work on one local copy of the state, so each picks up the phase and depth where
 * the last left them, and the caller's state is written once, at the end.
 */
#include "dsp/oscillator_block.hpp"

#if defined(__x86_64__)

#include "dsp/oscillator_x86_64_v3.hpp"

namespace ostrevo {

[[gnu::target("arch=x86-64-v3")]] void oscillator_block_x86_64_v3(modulation_state& m,
                                                                  const oscillator_controls& c,
                                                                  stereo* offsets, uint32_t n)
{
    // Copies, which no store to the offsets can touch: the phase stays in a
    // register from tick to tick.
    modulation_state state = m;
    const oscillator_controls controls = c;
    uint32_t i = 0;
    const auto groups = [&]<bool depth_resting>()
                            __attribute__((always_inline, target("arch=x86-64-v3"))) {
        const __m256d resting_scale = oscillator_resting_scale(state, controls);
        for (; i + 4 <= n; i += 4) {
            oscillator_group_x86_64_v3<depth_resting>(state, controls, resting_scale, offsets + i);
        }
    };
    // One test serves the whole run, as depth_step stays the same throughout.
    if (oscillator_depth_resting(state, controls)) {
        groups.template operator()<true>();
    } else {
        groups.template operator()<false>();
    }
    // With n = 10 the groups cover samples 0 to 7, and this takes the last two.
    oscillator_block_libm(state, controls, offsets + i, n - i);
    m = state;
}

}  // namespace ostrevo

#endif
