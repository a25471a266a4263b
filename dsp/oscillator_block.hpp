// The modulation oscillator through a run of samples: each sample's
// offsets, exactly as modulation_advance gives them one sample at a time.
#pragma once

#include <cstdint>

#include "dsp/oscillator.hpp"
#include "dsp/stereo.hpp"

namespace ostrevo {

// What stays the same for the run.
struct oscillator_controls {
    float lfo_increment_per_hz;
    double sample_rate;
    float depth_step;
    float rate;  // Hz
    float invert;
};

[[gnu::always_inline]] inline void oscillator_block_libm(modulation_state& m,
                                                         const oscillator_controls& c,
                                                         stereo* offsets, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        const modulation_offsets o = modulation_advance(m, c.lfo_increment_per_hz, c.sample_rate,
                                                        c.depth_step, c.rate, c.invert);
        offsets[i] = stereo{o.left, o.right};
    }
}

#if defined(__x86_64__)
// Needs a processor of x86-64-v3 on which sine_block_x86_64_v3_matches_libm():
// the sines and the offsets of four samples at a time in vector registers.
void oscillator_block_x86_64_v3(modulation_state& m, const oscillator_controls& c, stereo* offsets,
                                uint32_t n);
#endif

}  // namespace ostrevo
