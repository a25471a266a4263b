// One NaN or infinite sample from upstream must not poison the echoes: on
// its way into the filters and the lines it counts as 0, and a value about
// to be stored into a line is stored as 0 when it is not finite. The dry
// path keeps the sample as it is.
//
// So a session with bursts of NaN, +inf and -inf gives, bit for bit, the
// output of the same session with those samples replaced by 0, everywhere
// but at the burst samples themselves; and finite audio passes untouched.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "tests/support/session.hpp"

namespace {

using namespace ostrevo;
using ostrevo::test::session;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

bool same_bits(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

class noise {
public:
    explicit noise(uint32_t seed) : state_(seed) {}
    float next(float amplitude)
    {
        state_ = state_ * 1664525u + 1013904223u;
        return (static_cast<float>(state_ >> 8) * (1.0f / 8388608.0f) - 1.0f) * amplitude;
    }

private:
    uint32_t state_;
};

// One block of a scripted session: its length and the control changes made
// before it.
struct step {
    uint32_t frames;
    std::function<void(std::array<float, PORT_COUNT>&)> change;
};

// Where the bursts go: every `every` frames a run of `length` samples,
// alternating NaN, +inf and -inf, on the left, the right or both sides.
struct burst_plan {
    uint32_t every;
    uint32_t length;
};

// The bytes of everything a block advances: the echo state and the steady
// cache (the port buffers differ from session to session).
bool same_state(const delay_instance& a, const delay_instance& b)
{
    return std::memcmp(&a.echo, &b.echo, sizeof(echo_state)) == 0 &&
           std::memcmp(&a.steady, &b.steady, sizeof(steady_block)) == 0;
}

// Two sessions in step: one gets the bursts, the other zeros in their
// place; every other sample is the same noise in both.
struct comparison {
    size_t burst_samples = 0;
    size_t blocks = 0;
};

comparison compare_with_zeros(double rate, const std::function<void(session&)>& setup,
                              const std::vector<step>& script, const burst_plan& plan)
{
    session with_bursts(rate);
    session with_zeros(rate);
    setup(with_bursts);
    setup(with_zeros);
    noise sig(42);
    comparison result;
    uint64_t frame = 0;
    const float bad_values[] = {NaN, INF, -INF};
    for (const step& st : script) {
        if (st.change) {
            st.change(with_bursts.controls);
            st.change(with_zeros.controls);
        }
        const uint32_t n = st.frames;
        std::vector<float> bl(n), br(n), zl(n), zr(n);
        std::vector<bool> bad_l(n, false), bad_r(n, false);
        for (uint32_t k = 0; k < n; ++k, ++frame) {
            bl[k] = zl[k] = sig.next(0.5f);
            br[k] = zr[k] = sig.next(0.5f);
            const uint64_t burst = frame / plan.every;
            if (frame % plan.every < plan.length) {
                const float bad = bad_values[burst % 3];
                const uint64_t sides = (burst / 3) % 3;  // 0: left, 1: right, 2: both
                if (sides != 1) {
                    bl[k] = bad;
                    zl[k] = 0.0f;
                    bad_l[k] = true;
                }
                if (sides != 0) {
                    br[k] = bad;
                    zr[k] = 0.0f;
                    bad_r[k] = true;
                }
            }
        }
        // Exactly n samples each, so ASan sees any access past the block.
        std::vector<float> ol(n), or_(n), zol(n), zor(n);
        with_bursts.run(bl.data(), br.data(), ol.data(), or_.data(), n);
        with_zeros.run(zl.data(), zr.data(), zol.data(), zor.data(), n);
        size_t differing = 0;
        for (uint32_t k = 0; k < n; ++k) {
            if (bad_l[k]) {
                // The dry path keeps the sample as it came.
                EXPECT_FALSE(std::isfinite(ol[k])) << "block " << result.blocks << " k " << k;
                ++result.burst_samples;
            } else if (!same_bits(ol[k], zol[k]) && differing++ < 5) {
                ADD_FAILURE() << "left differs in block " << result.blocks << " at " << k << ": "
                              << ol[k] << " vs " << zol[k];
            }
            if (bad_r[k]) {
                EXPECT_FALSE(std::isfinite(or_[k])) << "block " << result.blocks << " k " << k;
                ++result.burst_samples;
            } else if (!same_bits(or_[k], zor[k]) && differing++ < 5) {
                ADD_FAILURE() << "right differs in block " << result.blocks << " at " << k
                              << ": " << or_[k] << " vs " << zor[k];
            }
        }
        EXPECT_EQ(differing, 0u) << "block " << result.blocks;
        // The state after the block, lines and filter histories included.
        EXPECT_TRUE(same_state(with_bursts.state(), with_zeros.state()))
            << "after block " << result.blocks;
        ++result.blocks;
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    return result;
}

struct scenario {
    const char* name;
    double rate;
    std::function<void(session&)> setup;
    std::vector<step> script;
    burst_plan plan;
};

void busy(session& s)
{
    auto& c = s.controls;
    c[PORT_TEMPO] = 240.0f;
    c[PORT_DIVISION_L] = 13.0f;
    c[PORT_DIVISION_R] = 7.0f;
    c[PORT_FEEDBACK] = 70.0f;
    c[PORT_CROSSFEED] = 25.0f;
    c[PORT_WET_LEVEL] = 6.0f;
    c[PORT_MOD_ENABLE] = 1.0f;
    c[PORT_MOD_INVERT] = 1.0f;
    c[PORT_MOD_DEPTH_MS] = 3.0f;
    c[PORT_MOD_RATE] = 2.0f;
    c[PORT_IN_LP_ENABLE] = 1.0f;
    c[PORT_IN_LP_FREQ] = 6000.0f;
    c[PORT_IN_HP_ENABLE] = 1.0f;
    c[PORT_IN_HP_FREQ] = 200.0f;
    c[PORT_IN_HP_Q] = 1.2f;
    c[PORT_LOOP_LP_ENABLE] = 1.0f;
    c[PORT_LOOP_LP_FREQ] = 3000.0f;
    c[PORT_LOOP_LP_Q] = 1.4f;
    c[PORT_LOOP_HP_ENABLE] = 1.0f;
    c[PORT_LOOP_HP_FREQ] = 300.0f;
}

std::vector<step> blocks(uint32_t count, uint32_t frames)
{
    return std::vector<step>(count, step{frames, nullptr});
}

std::vector<scenario> scenarios()
{
    std::vector<scenario> list;
    list.push_back({"normal mode, feedback, cross-feed, every filter, modulation", 48000.0, busy,
                    blocks(60, 1024), {997, 5}});
    list.push_back({"ping-pong with every filter", 44100.0,
                    [](session& s) {
                        busy(s);
                        s.controls[PORT_PING_PONG] = 1.0f;
                        s.controls[PORT_CROSSFEED] = 85.0f;
                    },
                    blocks(60, 1024), {1201, 3}});
    // Through every engagement state, with bursts in each: priming, fade-in,
    // running, trails, fade-out, bypass, leaving the bypass.
    std::vector<step> states = blocks(12, 512);
    states.push_back({512, [](auto& c) { c[PORT_TRAILS] = 1.0f; c[PORT_ENABLE] = 0.0f; }});
    for (const step& b : blocks(8, 512)) states.push_back(b);
    states.push_back({1, [](auto& c) { c[PORT_TRAILS] = 0.0f; }});
    for (const step& b : blocks(8, 512)) states.push_back(b);
    states.push_back({300, [](auto& c) { c[PORT_ENABLE] = 1.0f; }});
    for (const step& b : blocks(16, 512)) states.push_back(b);
    states.push_back({64, [](auto& c) { c[PORT_ENABLE] = -1.0f; c[PORT_PING_PONG] = 1.0f; }});
    for (const step& b : blocks(12, 700)) states.push_back(b);
    list.push_back({"every engagement state", 48000.0, busy, states, {409, 17}});
    // Single samples, densely.
    list.push_back({"isolated samples", 96000.0, busy, blocks(40, 2048), {61, 1}});
    return list;
}

TEST(NonFiniteInput, CountsAsZeroEverywhereButAtTheBurstSamples)
{
    for (const scenario& sc : scenarios()) {
        SCOPED_TRACE(sc.name);
        const comparison c = compare_with_zeros(sc.rate, sc.setup, sc.script, sc.plan);
        EXPECT_EQ(c.blocks, sc.script.size());
        EXPECT_GT(c.burst_samples, 20u);
    }
}

// The session with bursts has echoes at all: the comparison above is not
// between two silent sessions.
TEST(NonFiniteInput, EchoesGoOnAfterABurst)
{
    session s;
    busy(s);
    noise sig(3);
    const uint32_t n = 4096;
    std::vector<float> l(n), r(n), ol(n), or_(n);
    for (int b = 0; b < 12; ++b) {
        for (uint32_t k = 0; k < n; ++k) {
            l[k] = b < 6 ? sig.next(0.5f) : 0.0f;
            r[k] = b < 6 ? sig.next(0.5f) : 0.0f;
        }
        if (b == 5) {
            std::fill(l.begin() + 100, l.begin() + 200, NaN);
            std::fill(r.begin() + 150, r.begin() + 160, INF);
        }
        s.run(l.data(), r.data(), ol.data(), or_.data(), n);
    }
    // Silence in for six blocks: what comes out is echo, and it is finite.
    float loudest = 0.0f;
    for (uint32_t k = 0; k < n; ++k) {
        ASSERT_TRUE(std::isfinite(ol[k]) && std::isfinite(or_[k])) << k;
        loudest = std::max({loudest, std::fabs(ol[k]), std::fabs(or_[k])});
    }
    EXPECT_GT(loudest, 1e-3f);
}

// An overflow inside the loop: the mono sum of two finite inputs near the
// top of the range is inf. It is stored as 0 and the echoes stay finite.
TEST(NonFiniteInput, OverflowIsStoredAsZero)
{
    session s;
    s.controls[PORT_PING_PONG] = 1.0f;
    s.controls[PORT_CROSSFEED] = 100.0f;
    s.controls[PORT_DIVISION_L] = 13.0f;
    s.controls[PORT_DIVISION_R] = 13.0f;
    s.run_constant(48000, 0.25f, 0.25f);
    ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
    const int32_t at = s.state().echo.carried.write_pos;
    ASSERT_LT(at, DELAY_LINE_LENGTH - 16);
    const float big = 3e38f;
    std::vector<float> l(16, 0.25f), r(16, 0.25f), ol(16), or_(16);
    l[3] = big;
    r[3] = big;
    s.run(l.data(), r.data(), ol.data(), or_.data(), 16);
    EXPECT_TRUE(std::isfinite(ol[3]));  // finite input: the dry path is finite
    EXPECT_EQ(s.state().echo.line_l[at + 3], 0.0f);
    EXPECT_NE(s.state().echo.line_l[at + 2], 0.0f);  // its neighbours hold the input
    EXPECT_NE(s.state().echo.line_l[at + 4], 0.0f);
    for (int b = 0; b < 20; ++b) {
        s.run_constant(4096, 0.25f, 0.25f);
        for (float v : s.last_out_l()) {
            ASSERT_TRUE(std::isfinite(v));
        }
        for (float v : s.last_out_r()) {
            ASSERT_TRUE(std::isfinite(v));
        }
    }
}

// ---------------------------------------------------------------------------
// Finite audio is untouched.

TEST(FiniteInput, SameSessionTwiceGivesTheSameOutput)
{
    // No bursts: the two sessions in step get the same finite audio.
    const scenario sc = scenarios().front();
    const comparison c = compare_with_zeros(sc.rate, sc.setup, sc.script, {1u << 30, 0});
    EXPECT_EQ(c.blocks, sc.script.size());
    EXPECT_EQ(c.burst_samples, 0u);
}

// A click comes back one delay later, split over the two samples around the
// fractional read position, at the send and wet gains.
TEST(FiniteInput, ClickEchoesAtTheDelay)
{
    session s;  // 120 bpm, a quarter note: 24000 samples at 48 kHz
    s.run_constant(60000);
    ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
    const uint32_t n = 30000;
    std::vector<float> l(n, 0.0f), r(n, 0.0f), ol(n), or_(n);
    const float click = 0.5f;
    l[10] = click;
    const double delay = s.state().echo.carried.delay_l;
    s.run(l.data(), r.data(), ol.data(), or_.data(), n);
    // Both gains settled long ago; the line holds the click times the send
    // gain.
    const float wet = s.state().echo.carried.wet_gain;
    const float stored = click * s.state().echo.carried.send_gain;
    // The read at write position w is at w - delay: the click at 10 is read
    // from w = 10 + floor(delay) on, with weight 1 - frac, and one sample
    // earlier with weight frac.
    const auto whole = static_cast<uint32_t>(delay);
    const auto frac = static_cast<float>(std::ceil(delay) - delay);
    const uint32_t first = 10 + whole;
    for (uint32_t k = 0; k < n; ++k) {
        if (k == 10) {
            continue;  // the dry click
        }
        if (k == first || k == first + 1) {
            continue;
        }
        ASSERT_EQ(ol[k], 0.0f) << k;
        ASSERT_EQ(or_[k], 0.0f) << k;
    }
    EXPECT_FLOAT_EQ(ol[first], stored * frac * wet);
    EXPECT_FLOAT_EQ(ol[first + 1], stored * (1.0f - frac) * wet);
}

// Large and tiny finite samples reach the lines as they are: the store rule
// touches only what is not finite.
TEST(FiniteInput, LargeFiniteSamplesAreStoredAsTheyAre)
{
    session s;
    s.run_constant(60000);
    ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
    const float send_gain = s.state().echo.carried.send_gain;  // settled
    const int32_t at = s.state().echo.carried.write_pos;
    ASSERT_LT(at, DELAY_LINE_LENGTH - 4);
    std::vector<float> l = {1e30f, -3e38f, 1e-30f, 0.0f};
    std::vector<float> r = {-1e30f, 3e38f, -1e-30f, 0.0f};
    std::vector<float> ol(4), or_(4);
    s.run(l.data(), r.data(), ol.data(), or_.data(), 4);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.state().echo.line_l[at + k], l[k] * send_gain) << k;
        EXPECT_EQ(s.state().echo.line_r[at + k], r[k] * send_gain) << k;
    }
}

}  // namespace
