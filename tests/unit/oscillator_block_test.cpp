// The oscillator's vector build against the sample-by-sample advance, run
// by run, bit for bit: depths that come and go, rates that change, phases
// outside the sine's vector range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/oscillator_block.hpp"
#include "dsp/sine_block.hpp"
#include "engine/fp_mode.hpp"
#include "engine/signal_flow.hpp"

namespace ostrevo {
namespace {

#if defined(__x86_64__)

// Drives two copies of one modulation state through the same sequence of runs, one with the vector
// build and one with the sample-by-sample advance. The state left by a run is the start of the
// next, so offsets and state are both compared after each run. A case stops at its first
// difference.
constexpr double RATE = 48000.0;
// The factor from a rate in Hz to the phase step per sample. Starting states that already hold a
// rate hold its product with this too, such as 0.5f beside 0.5f * PER_HZ.
constexpr float PER_HZ = static_cast<float>(LFO_TWO_PI / RATE);

struct oscillator_case {
    const char* name;
    modulation_state start;
    oscillator_controls controls;
    // Every `change_every` samples the depth step and the invert setting
    // flip between the given one and none.
    uint32_t change_every;
};

bool same_bits(const modulation_state& a, const modulation_state& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(OscillatorBlock, VectorBuildMatchesTheAdvanceSampleBySample)
{
    if (!processor_has_x86_64_v3()) {
        GTEST_SKIP() << "the vector build needs x86-64-v3";
    }
    constexpr float NAN_RATE = std::numeric_limits<float>::quiet_NaN();
    const oscillator_case cases[] = {
        {"depth resting, rate set", {5.0f, 0.5f, 0.0f, 0.5f * PER_HZ, 1.0f}, {PER_HZ, RATE, 0.05f, 0.5f, 1.0f}, 0},
        {"depth rising from idle, new rate", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {PER_HZ, RATE, 0.05f, 3.0f, 1.0f}, 0},
        {"depth falling to idle", {1.0e-36f, 2.0f, 1.0f, 2.0f * PER_HZ, 3.0f}, {PER_HZ, RATE, 0.0f, 2.0f, 0.0f}, 0},
        {"depth coming and going", {0.5f, 5.0f, 0.0f, 5.0f * PER_HZ, 1.0f}, {PER_HZ, RATE, 0.02f, 5.0f, 1.0f}, 37},
        {"fast rate, invert flips at wraps", {8.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {PER_HZ, RATE, 0.08f, 2000.0f, 1.0f}, 11},
        {"negative rate", {2.0f, 0.0f, 1.0f, 0.0f, 1.0f}, {PER_HZ, RATE, 0.02f, -700.0f, 0.0f}, 0},
        {"phase past the vector range", {2.0f, 0.0f, 0.0f, 0.0f, 150.0f}, {PER_HZ, RATE, 0.02f, -1.0f, 1.0f}, 0},
        {"NaN rate", {2.0f, 0.0f, 0.0f, 0.0f, 1.0f}, {PER_HZ, RATE, 0.02f, NAN_RATE, 1.0f}, 0},
    };
    const scoped_processing_fp_mode mode;
    for (const oscillator_case& c : cases) {
        SCOPED_TRACE(c.name);
        modulation_state vector_state = c.start;
        modulation_state scalar_state = c.start;
        oscillator_controls controls = c.controls;
        uint32_t done = 0;
        // Runs of every length up to the longest, across many wraps.
        for (uint32_t run = 0; run < 600; ++run) {
            // 37 and 128 share no factor, so 128 successive runs take each length from 1 to 128
            // once, in mixed order: 1, 38, 75, 112, 21 and so on.
            const uint32_t n = 1 + (run * 37) % 128;
            // The choice is made once per run, from the samples done before it, so a flip waits
            // for the next run to start. With 37, the runs starting at 0 and 1 use the given
            // values, those at 39 and 114 use none, and the one at 226 the given ones again. Zero
            // means no flips and must be tested first, as it is the divisor.
            if (c.change_every != 0 && (done / c.change_every) % 2 == 1) {
                controls.depth_step = 0.0f;
                controls.invert = 0.0f;
            } else {
                controls.depth_step = c.controls.depth_step;
                controls.invert = c.controls.invert;
            }
            std::vector<stereo> vector_offsets(n);
            std::vector<stereo> scalar_offsets(n);
            oscillator_block_x86_64_v3(vector_state, controls, vector_offsets.data(), n);
            oscillator_block_libm(scalar_state, controls, scalar_offsets.data(), n);
            ASSERT_EQ(std::memcmp(vector_offsets.data(), scalar_offsets.data(), n * sizeof(stereo)), 0)
                << "run " << run << " of " << n;
            // Equal offsets alone could hide a state that differs and only shows in a later run.
            ASSERT_TRUE(same_bits(vector_state, scalar_state)) << "run " << run;
            done += n;
        }
    }
}

#endif

}  // namespace
}  // namespace ostrevo
