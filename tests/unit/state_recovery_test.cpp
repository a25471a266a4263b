// The recovery from values that are not finite, field by field: each
// carried value and filter history that may go bad is set back to 0 alone,
// finite values are never touched, whatever their size, and the values the
// recovery leaves alone stay as they are.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/state_recovery.hpp"

namespace ostrevo {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float LARGEST = std::numeric_limits<float>::max();

struct field {
    std::string name;
    float* (*of)(echo_state&);
};

#define FIELD(expr) \
    field { #expr, [](echo_state& e) { return &e.expr; } }

// Every value that the recovery sets back.
std::vector<field> recovered_fields()
{
    std::vector<field> f = {
        {"env[0]", [](echo_state& e) { return reinterpret_cast<float*>(&e.carried.env); }},
        {"env[1]", [](echo_state& e) { return reinterpret_cast<float*>(&e.carried.env) + 1; }},
        FIELD(carried.dry_gain),       FIELD(carried.wet_gain),  FIELD(carried.send_gain),
        FIELD(carried.feedback_gain),  FIELD(carried.crossfeed_gain), FIELD(carried.delay_l),
        FIELD(carried.delay_r),        FIELD(carried.mod.mod_depth),  FIELD(carried.mod.lfo_phase),
    };
#define HISTORY(s) FIELD(s.x1), FIELD(s.x2), FIELD(s.y1), FIELD(s.y2)
    const field histories[] = {HISTORY(loop_lp_l), HISTORY(loop_lp_r), HISTORY(loop_hp_l),
                               HISTORY(loop_hp_r), HISTORY(in_lp_l),   HISTORY(in_lp_r),
                               HISTORY(in_hp_l),   HISTORY(in_hp_r)};
#undef HISTORY
    f.insert(f.end(), std::begin(histories), std::end(histories));
    return f;
}

// What the recovery leaves alone, whatever it holds.
std::vector<field> kept_fields()
{
    return {FIELD(carried.mod.last_mod_rate), FIELD(carried.mod.mod_invert_latched),
            FIELD(carried.mod.lfo_increment), FIELD(loop_lp_l.b0), FIELD(in_hp_r.a1)};
}
#undef FIELD

// A state whose every recovered value is finite and not 0: `size` each, of
// alternating sign.
std::unique_ptr<echo_state> finite_state(float size)
{
    auto e = std::make_unique<echo_state>();
    float sign = 1.0f;
    for (const field& f : recovered_fields()) {
        *f.of(*e) = sign * size;
        sign = -sign;
    }
    e->carried.engage = -1;  // bits of a NaN, but an integer
    e->carried.fade_pos = -8388608;  // those of minus infinity
    return e;
}

std::vector<uint32_t> bits_of(echo_state& e, const std::vector<field>& fields)
{
    std::vector<uint32_t> bits;
    for (const field& f : fields) {
        bits.push_back(std::bit_cast<uint32_t>(*f.of(e)));
    }
    return bits;
}

TEST(StateRecovery, EachValueThatIsNotFiniteIsSetBackAlone)
{
    const std::vector<field> fields = recovered_fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        for (const float bad : {NaN, INF, -INF}) {
            SCOPED_TRACE(fields[i].name + " at " + std::to_string(bad));
            auto e = finite_state(0.5f);
            std::vector<uint32_t> want = bits_of(*e, fields);
            want[i] = 0u;
            *fields[i].of(*e) = bad;
            EXPECT_TRUE(state_recover_nonfinite(*e));
            EXPECT_EQ(bits_of(*e, fields), want);
            EXPECT_EQ(e->carried.engage, -1);
            EXPECT_EQ(e->carried.fade_pos, -8388608);
        }
    }
}

// Large finite values whose sum overflows are finite all the same.
TEST(StateRecovery, FiniteValuesAreNeverTouched)
{
    for (const float size : {0.0f, 1e-40f, 0.5f, 1e30f, LARGEST}) {
        SCOPED_TRACE(size);
        auto e = finite_state(size);
        for (const field& f : recovered_fields()) {
            *f.of(*e) = size;  // one sign: the sums overflow
        }
        const std::vector<uint32_t> before = bits_of(*e, recovered_fields());
        EXPECT_FALSE(state_recover_nonfinite(*e));
        EXPECT_EQ(bits_of(*e, recovered_fields()), before);
    }
}

TEST(StateRecovery, WhatItLeavesAloneStays)
{
    for (const float bad : {NaN, INF, -INF}) {
        SCOPED_TRACE(bad);
        auto e = finite_state(0.5f);
        for (const field& f : kept_fields()) {
            *f.of(*e) = bad;
        }
        const std::vector<uint32_t> kept = bits_of(*e, kept_fields());
        const std::vector<uint32_t> recovered = bits_of(*e, recovered_fields());
        EXPECT_FALSE(state_recover_nonfinite(*e));
        EXPECT_EQ(bits_of(*e, kept_fields()), kept);
        EXPECT_EQ(bits_of(*e, recovered_fields()), recovered);
        // With a recovered value bad as well, the others still stay.
        e->carried.delay_l = bad;
        EXPECT_TRUE(state_recover_nonfinite(*e));
        EXPECT_EQ(e->carried.delay_l, 0.0f);
        EXPECT_EQ(bits_of(*e, kept_fields()), kept);
    }
}

}  // namespace
}  // namespace ostrevo
