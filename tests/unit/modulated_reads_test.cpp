// The vector build's modulated reads against delay_line_read, bit for bit,
// where the positions wrap, meet the end of a line or leave it.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/delay_line.hpp"
#include "dsp/modulated_reads.hpp"
#include "engine/fp_mode.hpp"
#include "engine/signal_flow.hpp"

namespace ostrevo {
namespace {

#if defined(__x86_64__)

// Checks the vector build of the modulated reads against one scalar read per sample. Each case
// fixes a write index, two delays and a sweep of offsets, and the test runs it at stretch lengths
// from 1 to 128 over the same two noise-filled lines. Both sides get identical inputs, so a
// difference in the output bytes comes from the reads themselves.
struct reads_case {
    const char* name;
    int32_t write_pos;
    float delay_l, delay_r;
    float offset_base;  // the offsets sweep from here
    float offset_step;  // per sample
};

TEST(ModulatedReads, VectorBuildMatchesTheScalarRead)
{
    // This has to come before the first call of the vector build: on a processor without these
    // instructions that call would end the whole test program with an illegal instruction.
    if (!processor_has_x86_64_v3()) {
        GTEST_SKIP() << "the vector build needs x86-64-v3";
    }
    constexpr float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();
    constexpr float LAST = static_cast<float>(DELAY_LINE_LENGTH);
    const reads_case cases[] = {
        {"well inside the line", 400000, 18000.0f, 18000.5f, -3.0f, 0.02f},
        {"behind the start of the line", 10, 2400.5f, 37.25f, -3.0f, 0.01f},
        {"from the first slot on", 130, 130.0f, 129.25f, 0.0f, 0.0f},
        {"just behind the first slot", 130, 130.25f, 129.0f, 0.0f, 0.0f},
        // A write index past the end stands for the last one a stretch can take.
        {"up to the slot before the last", DELAY_LINE_LENGTH, 0.5f, 1.0f, 0.25f, 0.0f},
        {"into the last slot from inside", DELAY_LINE_LENGTH, 0.5f, 1.0f, 0.75f, 0.0f},
        {"around the end of the line, both ways", DELAY_LINE_LENGTH - 40, 0.5f, 1.0f, -2.0f, 0.05f},
        {"past the end by the offset", DELAY_LINE_LENGTH - 90, 0.25f, 0.0f, 1.0f, 0.0117f},
        {"the last slot into the first", DELAY_LINE_LENGTH - 100, 99.75f, 100.0f, 0.0f, 0.001f},
        {"the longest delay", 500, LAST - 1.0f, LAST - 0.5f, 0.5f, -0.003f},
        {"a position out of reach", 20, -2.0f * LAST, 3.0f * LAST, 0.0f, 0.0f},
        {"not a number", 300, NAN_VALUE, 10.0f, 0.0f, 0.0f},
        {"offsets not a number", 300, 10.0f, 20.0f, NAN_VALUE, 0.0f},
    };
    std::vector<float> line_l(DELAY_LINE_LENGTH);
    std::vector<float> line_r(DELAY_LINE_LENGTH);
    // The seed is fixed, so a failure repeats. The two lines hold different noise, so a read from
    // a neighbouring slot or from the other side's line shows up in the bits.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int32_t i = 0; i < DELAY_LINE_LENGTH; ++i) {
        line_l[i] = sample(rng);
        line_r[i] = sample(rng);
    }
    const scoped_processing_fp_mode mode;
    for (const reads_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every stretch length up to 128, each from the same write index.
        for (uint32_t n = 1; n <= 128; ++n) {
            std::vector<stereo> offsets(n);
            for (uint32_t j = 0; j < n; ++j) {
                // The right side gets the negated offset, so the two read positions drift in
                // opposite directions. In the first case at n = 128 the left sweeps from -3.0 to
                // -0.46 and the right from 3.0 to 0.46.
                const float o = c.offset_base + c.offset_step * static_cast<float>(j);
                offsets[j] = stereo{o, -o};
            }
            // Keeps the stretch inside the line: its last write index is at most DELAY_LINE_LENGTH
            // - 1. The case starting 40 before the end keeps that index up to n = 40, then slides
            // back, to 128 before the end at n = 128.
            const int32_t write_pos = std::min(c.write_pos, DELAY_LINE_LENGTH - static_cast<int32_t>(n));
            std::vector<stereo> vector_wet(n);
            modulated_reads_x86_64_v3(line_l.data(), line_r.data(), write_pos, c.delay_l, c.delay_r,
                               offsets.data(), vector_wet.data(), n);
            for (uint32_t j = 0; j < n; ++j) {
                const int32_t read_pos = write_pos + static_cast<int32_t>(j);
                const stereo expected{
                    delay_line_read(line_l.data(), read_pos, c.delay_l, offsets[j][0], false),
                    delay_line_read(line_r.data(), read_pos, c.delay_r, offsets[j][1], false)};
                // Bytes are compared because a NaN never equals itself as a float, and because 0.0
                // and -0.0 would pass as equal.
                ASSERT_EQ(std::memcmp(&expected, &vector_wet[j], sizeof expected), 0)
                    << "stretch of " << n << ", sample " << j;
            }
        }
    }
}

#endif

}  // namespace
}  // namespace ostrevo
