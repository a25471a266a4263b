// The vector sines against libm's sinf, bit for bit: every phase the
// oscillator can hold, and a walk over all other floats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp/sine_block.hpp"
#include "engine/signal_flow.hpp"

namespace ostrevo {
namespace {

#if defined(__x86_64__)

struct mismatch {
    uint64_t count = 0;
    uint32_t first_bits = 0;
};

// Every `step`th bit pattern from `first` to `last`, in blocks of an
// awkward length so that the padded tail runs too.
mismatch compare_range(uint64_t first, uint64_t last, uint64_t step)
{
    constexpr uint32_t BLOCK = 1021;
    std::vector<float> phase(BLOCK);
    std::vector<float> sine(BLOCK);
    mismatch m;
    for (uint64_t bits = first; bits <= last;) {
        uint32_t n = 0;
        for (; n < BLOCK && bits <= last; ++n, bits += step) {
            const auto b32 = static_cast<uint32_t>(bits);
            std::memcpy(&phase[n], &b32, sizeof b32);
        }
        sine_block_x86_64_v3(phase.data(), sine.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            const float expected = sinf(phase[i]);
            if (std::memcmp(&expected, &sine[i], sizeof expected) != 0) {
                if (m.count++ == 0) {
                    std::memcpy(&m.first_bits, &phase[i], sizeof m.first_bits);
                }
            }
        }
    }
    return m;
}

// A range split over the machine's cores.
mismatch compare_range_in_parallel(uint64_t first, uint64_t last, uint64_t step)
{
    const uint64_t threads = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t steps = (last - first) / step + 1;
    const uint64_t per_thread = (steps + threads - 1) / threads;
    std::vector<mismatch> found(threads);
    std::vector<std::thread> workers;
    for (uint64_t t = 0; t < threads; ++t) {
        const uint64_t from = first + t * per_thread * step;
        const uint64_t to = std::min(last, from + (per_thread - 1) * step);
        if (from <= last) {
            workers.emplace_back([&found, t, from, to, step] { found[t] = compare_range(from, to, step); });
        }
    }
    mismatch all;
    for (uint64_t t = 0; t < workers.size(); ++t) {
        workers[t].join();
        if (found[t].count > 0 && all.count == 0) {
            all.first_bits = found[t].first_bits;
        }
        all.count += found[t].count;
    }
    return all;
}

class SineBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!processor_has_x86_64_v3()) {
            GTEST_SKIP() << "the vector sines need x86-64-v3";
        }
    }
};

// The sanitizer builds check memory, not values, and run ten times slower:
// there the sweeps take a sample of the phases.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t SWEEP_STRIDE = 61;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr uint64_t SWEEP_STRIDE = 61;
#else
constexpr uint64_t SWEEP_STRIDE = 1;
#endif
#else
constexpr uint64_t SWEEP_STRIDE = 1;
#endif

TEST_F(SineBlock, EveryOscillatorPhaseMatchesLibm)
{
    // All floats from 0 to just past 2 pi: the phases a running oscillator
    // holds.
    constexpr uint64_t PAST_TWO_PI_BITS = 0x40c90fdc;
    const mismatch m = compare_range_in_parallel(0, PAST_TWO_PI_BITS, SWEEP_STRIDE);
    EXPECT_EQ(m.count, 0u) << "first at bits 0x" << std::hex << m.first_bits;
}

TEST_F(SineBlock, AllOtherFloatsMatchLibm)
{
    // Negative phases, the reduction's whole range up to 120, the library's
    // own range beyond it, infinities and NaN: a prime stride through all
    // bit patterns.
    const mismatch m = compare_range_in_parallel(0, UINT32_MAX, 31 * SWEEP_STRIDE);
    EXPECT_EQ(m.count, 0u) << "first at bits 0x" << std::hex << m.first_bits;
}

TEST_F(SineBlock, ProbeAgreesAndTheVectorBuildIsChosen)
{
    // SetUp has skipped unless the processor has the instructions.
    EXPECT_TRUE(sine_block_x86_64_v3_matches_libm());
    EXPECT_EQ(flow_isa_available(), flow_isa::x86_64_v3);
}

#endif

}  // namespace
}  // namespace ostrevo
