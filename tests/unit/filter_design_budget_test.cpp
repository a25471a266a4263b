// A Q outside its range must not make the filters redesign themselves in
// every block or sample: the slowest block costs about what it costs with
// an ordinary Q.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "ports/port_table.hpp"
#include "engine/engagement.hpp"
#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

constexpr double RATE = 768000.0;
constexpr uint32_t BLOCK = 64;
constexpr int BLOCKS = 1200;  // priming, the 50 ms fade-in, then running
constexpr int REPETITIONS = 7;

// Each block's time in the fastest of the repetitions (other work on the
// machine only ever slows a block down), then the slowest block of those.
double slowest_block_ns(float q)
{
    std::vector<double> fastest(BLOCKS, 1e30);
    std::vector<float> in_l(BLOCK, 0.25f), in_r(BLOCK, -0.25f), out_l(BLOCK), out_r(BLOCK);
    for (int rep = 0; rep < REPETITIONS; ++rep) {
        test::session s(RATE);
        // Short echoes, so that priming ends early in the session.
        s.controls[PORT_TEMPO] = 1200.0f;
        s.controls[PORT_DIVISION_L] = 12.0f;
        s.controls[PORT_DIVISION_R] = 12.0f;
        for (const uint32_t p : {PORT_IN_LP_ENABLE, PORT_IN_HP_ENABLE, PORT_LOOP_LP_ENABLE,
                                 PORT_LOOP_HP_ENABLE}) {
            s.controls[p] = 1.0f;
        }
        for (const uint32_t p : {PORT_IN_LP_Q, PORT_IN_HP_Q, PORT_LOOP_LP_Q, PORT_LOOP_HP_Q}) {
            s.controls[p] = q;
        }
        for (int block = 0; block < BLOCKS; ++block) {
            const auto start = std::chrono::steady_clock::now();
            s.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), BLOCK);
            const std::chrono::duration<double, std::nano> took =
                std::chrono::steady_clock::now() - start;
            fastest[block] = std::min(fastest[block], took.count());
        }
        EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
    }
    // The first block designs every section, whatever the Q.
    return *std::max_element(fastest.begin() + 1, fastest.end());
}

TEST(FilterDesignBudget, QOutsideItsRangeCostsAboutWhatAnOrdinaryQCosts)
{
    const double ordinary = slowest_block_ns(0.707f);
    for (const float q : {1e-35f, 0.0f, -1.0f, 2.0f}) {
        const double out_of_range = slowest_block_ns(q);
        EXPECT_LT(out_of_range, 2.0 * ordinary)
            << "Q " << q << ": " << out_of_range << " ns against " << ordinary << " ns";
    }
}

}  // namespace
}  // namespace ostrevo
