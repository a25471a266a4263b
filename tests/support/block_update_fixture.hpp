// What the block-update tests and the control-reading tests share: a
// session at 48 kHz whose ports a test sets, and the block values of a run
// taken through the engine's own steps.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/block_values.hpp"
#include "engine/echo_state.hpp"
#include "fuzz/plain_run.hpp"
#include "plugin/delay_instance.hpp"
#include "tests/support/session.hpp"

namespace ostrevo::test::block_update_fixture {

inline constexpr float INF = std::numeric_limits<float>::infinity();
inline const float NOT_A_NUMBER = std::nanf("");
// ln 10 / 20 in single precision: the level rule's factor.
inline constexpr float DB_TO_LN = 0.115129255f;
// A value no rule produces, to see whether a field was written.
inline constexpr float SENTINEL = -12345.625f;

// NaN equals NaN here; everything else compares as floats.
inline void expect_same(float actual, float expected, const std::string& context)
{
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << context << ": got " << actual;
    } else {
        EXPECT_EQ(actual, expected) << context;
    }
}

inline std::string show(float v)
{
    return std::to_string(v);
}

// Delay length of a division index at 120 bpm and 48000 Hz (one beat is
// 24000 samples; an index outside the table is one beat).
inline float length_at_120_bpm(int32_t index)
{
    constexpr float TABLE[15] = {48000, 32000, 72000, 24000, 16000, 36000, 12000, 8000,
                                 18000, 6000,  4000,  9000,  3000,  2000,  4500};
    return index >= 0 && index < 15 ? TABLE[index] : 24000.0f;
}

// Where keep_values puts what it is given.
inline thread_local block_values* kept_values = nullptr;

// A flow that keeps the block values and leaves the samples alone.
inline void keep_values(echo_state&, const block_values& b, const block_audio&, uint32_t)
{
    *kept_values = b;
}

// The block values of a run from the control ports as they stand: the
// run's own steps (the recovery, the block update, the switch-off rule and
// the tempo output), with a flow that runs no sample.
inline block_values test_update(session& s)
{
    block_values b{};
    kept_values = &b;
    run_with_flow(s.state(), 1, keep_values);
    kept_values = nullptr;
    return b;
}

class BlockUpdate : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.ok()); }

    float& port(uint32_t p) { return s.controls[p]; }
    delay_instance& st() { return s.state(); }
    // The update as a run makes it, from the ports as they stand.
    block_values update() { return test_update(s); }

    session s{48000.0};
};

// A port value and what the rule makes of it.
struct rule_case {
    float port;
    float expected;
};

}  // namespace ostrevo::test::block_update_fixture
