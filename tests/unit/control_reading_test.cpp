// The reading rules of docs/controls.md ("How the controls are read"),
// bullet by bullet: one section per bullet, its suite named after the
// rule, with the ordinary edges and the awkward values (NaN, infinities,
// signed zeros, the largest floats) a broken host may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dsp/biquad.hpp"
#include "dsp/delay_capacity.hpp"
#include "dsp/smoothing.hpp"
#include "dsp/tempo_length.hpp"
#include "engine/block_update.hpp"
#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "tests/support/awkward_input.hpp"
#include "tests/support/block_update_fixture.hpp"
#include "tests/support/session.hpp"

namespace {

using namespace ostrevo;
using namespace ostrevo::test::block_update_fixture;
using test::BAD_VALUES;
using test::driver;
using test::named_value;
using test::session;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float DENORM_MIN = std::numeric_limits<float>::denorm_min();

// The block-update fixture under the name of each rule; a test that wants
// an instance of its own makes one.
using ReadingSwitches = BlockUpdate;
using ReadingDivisions = BlockUpdate;
using ReadingFeedbackAndCrossfeed = BlockUpdate;
using ReadingLevels = BlockUpdate;
using ReadingModulationRanges = BlockUpdate;
using ReadingOncePerBlock = BlockUpdate;
using ReadingDelayTimesFormed = BlockUpdate;

std::string port_name(uint32_t port)
{
    return PORT_TABLE[port].symbol;
}

// A port, a value and the target it must give.
struct target_case {
    uint32_t port;
    float value;
    float block_caches::*field;
    float expected;  // NaN: must be NaN
};

void expect_same_value(float actual, float expected)
{
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else {
        EXPECT_EQ(actual, expected);
    }
}

// Each case in a fresh instance; n = 0 is enough, the targets are made
// before the first frame.
template <size_t N>
void expect_targets(const target_case (&cases)[N])
{
    for (const target_case& c : cases) {
        SCOPED_TRACE(port_name(c.port) + " = " + std::to_string(c.value));
        session s;
        s.controls[c.port] = c.value;
        s.run_constant(0);
        expect_same_value(s.echo().caches.*c.field, c.expected);
    }
}

struct delay_case {
    const char* what;
    uint32_t port;
    float value;
    float expected_target_l;  // NaN: must be NaN
};

// The coefficients of a section equal a design at the Q the range rule
// gives; the cache keeps the Q as passed.
void expect_designed_with(const biquad& got, bool highpass, float freq, float q_in_use,
                          const char* what)
{
    biquad want{};
    if (highpass) {
        biquad_design_highpass(want, freq, q_in_use, 48000.0);
    } else {
        biquad_design_lowpass(want, freq, q_in_use, 48000.0);
    }
    const float got_c[] = {got.a0, got.a1, got.a2, got.b0, got.b1, got.b2};
    const float want_c[] = {want.a0, want.a1, want.a2, want.b0, want.b1, want.b2};
    EXPECT_EQ(std::memcmp(got_c, want_c, sizeof(got_c)), 0) << what;
}

// --- Switches --------------------------------------------------------------
// Enable, Trails, Ping-Pong, Modulation, Antiphase and the four filter
// switches: exactly 0 is off, every other value is on.

// A switch is off only at exactly 0; NaN and every other awkward value
// count as on.
TEST_F(ReadingSwitches, AwkwardValuesCountAsOn)
{
    for (const named_value& v : BAD_VALUES) {
        const bool on = v.value != 0.0f;  // DENORM_MIN is on: it is not 0
        if (v.value == DENORM_MIN) {
            continue;  // under denormals-are-zero it compares equal to 0
        }
        SCOPED_TRACE(v.name);
        {
            // enable: from a finished fade-out, a non-zero value leaves the
            // bypass at the first sample.
            session s;
            s.controls[PORT_ENABLE] = 0.0f;
            s.run_constant(4096);
            ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_BYPASSED);
            s.controls[PORT_ENABLE] = v.value;
            s.run_constant(1);
            EXPECT_EQ(s.state().echo.carried.engage, on ? ENGAGE_PRIMING : ENGAGE_BYPASSED);
        }
        {
            // trails: with enable at 0 a non-zero value keeps the echoes
            // ringing (no fade-out) and lets the send glide down.
            session s;
            s.run_constant(64);
            const float send = s.state().echo.carried.send_gain;
            s.controls[PORT_TRAILS] = v.value;
            s.controls[PORT_ENABLE] = 0.0f;
            s.run_constant(16);
            EXPECT_EQ(s.state().echo.carried.engage, on ? ENGAGE_PRIMING : ENGAGE_BYPASSED);
            if (on) {
                EXPECT_LT(s.state().echo.carried.send_gain, send);
            } else {
                // The sample that ends the fade-out still moves it; the
                // bypass then holds it.
                EXPECT_EQ(s.state().echo.carried.send_gain,
                          smooth_step(send, SMOOTH_KEEP, UNITY_STEP));
            }
        }
        {
            // ping_pong: the feedback target is held at 0.
            session s;
            s.controls[PORT_FEEDBACK] = 50.0f;
            s.controls[PORT_PING_PONG] = v.value;
            s.run_constant(0);
            EXPECT_EQ(s.state().echo.caches.feedback_target, on ? 0.0f : 0.5f);
        }
        {
            // mod_enable: the depth glides toward the depth port.
            session s;
            s.controls[PORT_MOD_ENABLE] = v.value;
            s.run_constant(1);
            EXPECT_EQ(s.state().echo.carried.mod.mod_depth, on ? 2.0f * SMOOTH_SHARE : 0.0f);
        }
        {
            // Filter switches: a section is called only while its switch is
            // on; its warm-up count shows it.
            session s;
            for (uint32_t p : {PORT_IN_LP_ENABLE, PORT_IN_HP_ENABLE}) {
                s.controls[p] = v.value;
            }
            s.run_constant(1);
            EXPECT_EQ(s.state().echo.in_lp_l.warmup, on ? 1u : 0u);
            EXPECT_EQ(s.state().echo.in_hp_r.warmup, on ? 1u : 0u);
        }
    }
}

TEST_F(ReadingSwitches, ModulationSwitchedOffGivesNoDepthStep)
{
    const float switch_values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, NOT_A_NUMBER};
    const float depth_values[] = {3.0f, 0.05f, 6.0f, NOT_A_NUMBER};
    for (const float mod_enable : switch_values) {
        for (const float depth : depth_values) {
            port(PORT_MOD_ENABLE) = mod_enable;
            port(PORT_MOD_DEPTH_MS) = depth;
            const block_values b = update();
            const bool on = mod_enable != 0.0f;
            const std::string context = "mod_enable " + show(mod_enable) + " depth " + show(depth);
            expect_same(b.depth_step, on ? b.mod_depth_in_use * SMOOTH_SHARE : 0.0f, context);
        }
    }
}

// --- Tempo Source ----------------------------------------------------------
// Exactly 1 selects Host; every other value selects Manual.

TEST(ReadingTempoSource, OnlyExactlyOneSelectsTheAlternativeTempo)
{
    struct source_case {
        float source;
        bool selects_alt;
    };
    const source_case cases[] = {
        {1.0f, true},
        {0.99f, false},
        {0.999f, false},
        {std::nextafter(1.0f, 0.0f), false},
        {std::nextafter(1.0f, 2.0f), false},
        {1.01f, false},
        {2.0f, false},
        {0.0f, false},
        {-1.0f, false},
        {NOT_A_NUMBER, false},
    };
    for (const auto& c : cases) {
        // A fresh instance each time, so every case recomputes its targets.
        session s;
        ASSERT_TRUE(s.ok());
        s.controls[PORT_TEMPO_SOURCE] = c.source;
        s.controls[PORT_TEMPO] = 120.0f;
        s.controls[PORT_TEMPO_ALT] = 90.0f;
        const block_values b = test_update(s);
        const float expected_tempo = c.selects_alt ? 90.0f : 120.0f;
        const std::string context = "tempo_source " + show(c.source);
        EXPECT_EQ(b.tempo_in_use, expected_tempo) << context;
        EXPECT_EQ(s.controls[PORT_TEMPO_OUT], expected_tempo) << context;
        EXPECT_EQ(s.state().echo.caches.last_tempo, expected_tempo) << context;
        EXPECT_EQ(s.state().echo.caches.target_delay_l,
                  tempo_delay_samples(3, 48000.0, expected_tempo))
            << context;
    }
}

TEST(ReadingTempoSource, AwkwardValuesSelectManual)
{
    for (const named_value& v : BAD_VALUES) {
        SCOPED_TRACE(v.name);
        session s;
        s.controls[PORT_TEMPO] = 120.0f;
        s.controls[PORT_TEMPO_ALT] = 60.0f;
        s.controls[PORT_TEMPO_SOURCE] = v.value;
        s.run_constant(0);
        EXPECT_EQ(s.controls[PORT_TEMPO_OUT], 120.0f);
        EXPECT_EQ(s.state().echo.caches.target_delay_l, 24000.0f);
    }
    session s;
    s.controls[PORT_TEMPO_ALT] = 60.0f;
    s.controls[PORT_TEMPO_SOURCE] = 1.0f;
    s.run_constant(0);
    EXPECT_EQ(s.controls[PORT_TEMPO_OUT], 60.0f);
}

// --- Divisions -------------------------------------------------------------
// Truncated to a whole number; anything outside 0 to 14 gives one beat.

TEST_F(ReadingDivisions, IndexTruncatesAndSaturates)
{
    struct division_case {
        float port;
        int32_t index;
    };
    constexpr int32_t MIN = std::numeric_limits<int32_t>::min();
    constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
    const division_case cases[] = {
        {0.0f, 0},
        {-0.5f, 0},
        {0.9f, 0},
        {2.9f, 2},
        {3.2f, 3},
        {3.7f, 3},
        {14.99f, 14},
        {15.0f, 15},
        {-0.99f, 0},
        {-1.0f, -1},
        {-1.5f, -1},
        {1e9f, 1000000000},
        {-1e9f, -1000000000},
        {2147483520.0f, 2147483520},  // the largest float below 2^31
        {2147483648.0f, MAX},
        {3e9f, MAX},
        {1e30f, MAX},
        {INF, MAX},
        {-2147483648.0f, MIN},
        {std::nextafter(-2147483648.0f, -INF), MIN},
        {-3e9f, MIN},
        {-INF, MIN},
        {NOT_A_NUMBER, 0},
    };
    const size_t count = std::size(cases);
    for (size_t i = 0; i < count; ++i) {
        const division_case& left = cases[i];
        const division_case& right = cases[count - 1 - i];
        EXPECT_EQ(division_index(left.port), left.index) << "division " << left.port;
        port(PORT_DIVISION_L) = left.port;
        port(PORT_DIVISION_R) = right.port;
        s.run_constant(0);
        EXPECT_EQ(st().echo.caches.target_delay_l, length_at_120_bpm(left.index))
            << "division_l " << left.port;
        EXPECT_EQ(st().echo.caches.target_delay_r, length_at_120_bpm(right.index))
            << "division_r " << right.port;
        // The caches keep the raw port values, not the indices.
        expect_same(st().echo.caches.last_division_l, left.port, "last_division_l");
        expect_same(st().echo.caches.last_division_r, right.port, "last_division_r");
    }
}

TEST_F(ReadingDivisions, AwkwardDivisionsAndTempiGiveTheirLengths)
{
    // 48 kHz, 120 bpm: one beat is 24000 samples; guard 240.
    const float one_beat = 24000.0f;
    const float two_beats = 48000.0f;  // division index 0
    const float longest = static_cast<float>(768999 - 240);
    const delay_case cases[] = {
        {"NaN division gives index 0", PORT_DIVISION_L, NaN, two_beats},
        {"+0 division gives index 0", PORT_DIVISION_L, 0.0f, two_beats},
        {"-0 division gives index 0", PORT_DIVISION_L, -0.0f, two_beats},
        {"denormal division gives index 0", PORT_DIVISION_L, DENORM_MIN, two_beats},
        {"+inf division saturates: one beat", PORT_DIVISION_L, INF, one_beat},
        {"-inf division saturates: one beat", PORT_DIVISION_L, -INF, one_beat},
        {"+max division: one beat", PORT_DIVISION_L, FLT_MAX, one_beat},
        {"-max division: one beat", PORT_DIVISION_L, -FLT_MAX, one_beat},
        {"1e9 division: one beat", PORT_DIVISION_L, 1e9f, one_beat},
        {"-1e9 division: one beat", PORT_DIVISION_L, -1e9f, one_beat},
        {"tempo +0: infinitely long, clamped", PORT_TEMPO, 0.0f, longest},
        // Under flush-to-zero a denormal tempo counts as 0.
        {"denormal tempo counts as 0", PORT_TEMPO, DENORM_MIN, longest},
        {"tempo -0: minus infinity, passed on", PORT_TEMPO, -0.0f, -INF},
        {"tempo +inf: length 0", PORT_TEMPO, INF, 0.0f},
        {"tempo NaN: NaN length, passed on", PORT_TEMPO, NaN, NaN},
        {"tempo -1e9: negative length, passed on", PORT_TEMPO, -1e9f,
         static_cast<float>(static_cast<double>(60.0f / -1e9f) * 48000.0)},
    };
    for (const delay_case& c : cases) {
        SCOPED_TRACE(c.what);
        session s;
        s.controls[c.port] = c.value;
        s.run_constant(0);
        expect_same_value(s.state().echo.caches.target_delay_l, c.expected_target_l);
        if (c.port == PORT_DIVISION_L) {
            EXPECT_EQ(s.state().echo.caches.target_delay_r, one_beat);  // division_r untouched
        }
    }
}

// --- Feedback and Cross-feed -----------------------------------------------
// The percentage, 99 % giving 0.99; above 99 % full, below 0 % nothing.

TEST_F(ReadingFeedbackAndCrossfeed, RuleAtItsBoundaries)
{
    // 99 % is 99 x 0.01 in single precision, one step below 0.99f.
    ASSERT_EQ(99.0f * 0.01f, 0.98999995f);
    ASSERT_NE(99.0f * 0.01f, 0.99f);
    const rule_case cases[] = {
        {99.0f, 99.0f * 0.01f},
        {std::nextafter(99.0f, 100.0f), 1.0f},
        {99.5f, 1.0f},
        {100.0f, 1.0f},
        {INF, 1.0f},
        {50.0f, 50.0f * 0.01f},
        {33.3f, 33.3f * 0.01f},
        {0.0f, 0.0f},
        {-0.001f, 0.0f},
        {-1.0f, 0.0f},
        {-INF, 0.0f},
        {NOT_A_NUMBER, NOT_A_NUMBER},
    };
    const size_t count = std::size(cases);
    for (size_t i = 0; i < count; ++i) {
        const rule_case& feedback = cases[i];
        const rule_case& crossfeed = cases[count - 1 - i];
        port(PORT_FEEDBACK) = feedback.port;
        port(PORT_CROSSFEED) = crossfeed.port;
        s.run_constant(0);
        expect_same(percent_rule(feedback.port), feedback.expected,
                    "percent_rule " + show(feedback.port));
        expect_same(st().echo.caches.feedback_target, feedback.expected,
                    "feedback " + show(feedback.port));
        expect_same(st().echo.caches.crossfeed_target, crossfeed.expected,
                    "crossfeed " + show(crossfeed.port));
        expect_same(st().echo.caches.last_feedback_pct, feedback.port, "last_feedback_pct");
        expect_same(st().echo.caches.last_crossfeed_pct, crossfeed.port, "last_crossfeed_pct");
    }
}

TEST_F(ReadingFeedbackAndCrossfeed, AwkwardValues)
{
    const target_case cases[] = {
        // Amounts: above 99 % gives 1, below 0 gives 0.
        {PORT_FEEDBACK, INF, &block_caches::feedback_target, 1.0f},
        {PORT_FEEDBACK, FLT_MAX, &block_caches::feedback_target, 1.0f},
        {PORT_FEEDBACK, 1e9f, &block_caches::feedback_target, 1.0f},
        {PORT_FEEDBACK, -INF, &block_caches::feedback_target, 0.0f},
        {PORT_FEEDBACK, -FLT_MAX, &block_caches::feedback_target, 0.0f},
        {PORT_FEEDBACK, -1e9f, &block_caches::feedback_target, 0.0f},
        {PORT_FEEDBACK, -0.0f, &block_caches::feedback_target, 0.0f},
        {PORT_FEEDBACK, NaN, &block_caches::feedback_target, NaN},
        {PORT_CROSSFEED, INF, &block_caches::crossfeed_target, 1.0f},
        {PORT_CROSSFEED, -INF, &block_caches::crossfeed_target, 0.0f},
        {PORT_CROSSFEED, NaN, &block_caches::crossfeed_target, NaN},
    };
    expect_targets(cases);
}

// At full feedback the echoes never die away, and the normaliser holds
// them at about full scale: a burst of a tenth of a second in each beat's
// half second rings on at its own level when quiet, near full scale when
// far above it. Measured by the level of each second, since the first
// samples of each loud echo pass before the envelope has risen.
TEST_F(ReadingFeedbackAndCrossfeed, FullFeedbackEchoesNeverDieAway)
{
    constexpr uint32_t SECOND = 48000;
    constexpr uint32_t BURST = SECOND / 10;
    const float duty = static_cast<float>(BURST) / (SECOND / 2.0f);  // one beat at 120 bpm
    for (const float burst : {0.5f, 8.0f}) {
        SCOPED_TRACE(testing::Message() << "burst " << burst);
        session q;
        ASSERT_TRUE(q.ok());
        q.controls[PORT_FEEDBACK] = 100.0f;
        q.controls[PORT_DRY_LEVEL] = -120.0f;  // the echoes alone
        q.run_constant(SECOND);  // past the priming and the fade-in
        q.run_constant(BURST, burst, burst);
        std::vector<float> in(SECOND, 0.0f), out_l(SECOND), out_r(SECOND);
        const float expected = std::min(burst, 1.0f) * std::sqrt(duty);
        float first = 0.0f;
        float last = 0.0f;
        for (int second = 0; second < 20; ++second) {
            q.run(in.data(), in.data(), out_l.data(), out_r.data(), SECOND);
            double squares = 0.0;
            for (uint32_t k = 0; k < SECOND; ++k) {
                squares += double{out_l[k]} * out_l[k] + double{out_r[k]} * out_r[k];
            }
            (second == 0 ? first : last) = static_cast<float>(std::sqrt(squares / (2 * SECOND)));
        }
        EXPECT_NEAR(first, expected, 0.25f * expected);
        EXPECT_NEAR(last, expected, 0.25f * expected);
        EXPECT_GT(last, 0.9f * first);
    }
}

// --- Dry and Wet Level -----------------------------------------------------
// 10^(dB / 20); above +12 dB exactly x4, below -96 dB silence.

TEST_F(ReadingLevels, RuleAtItsBoundaries)
{
    const rule_case cases[] = {
        {12.0f, expf(12.0f * DB_TO_LN)},  // exactly 12 takes the exponential
        {std::nextafter(12.0f, 13.0f), 4.0f},
        {12.5f, 4.0f},
        {1000.0f, 4.0f},
        {INF, 4.0f},
        {0.0f, 1.0f},
        {-6.0f, expf(-6.0f * DB_TO_LN)},
        {-96.0f, expf(-96.0f * DB_TO_LN)},  // exactly -96 takes the exponential
        {std::nextafter(-96.0f, -97.0f), 0.0f},
        {-96.5f, 0.0f},
        {-97.0f, 0.0f},
        {-INF, 0.0f},
        {NOT_A_NUMBER, NOT_A_NUMBER},
    };
    // The rounded figures the rule is known by.
    EXPECT_NEAR(expf(12.0f * DB_TO_LN), 3.981, 0.001);
    EXPECT_NE(expf(12.0f * DB_TO_LN), 4.0f);
    EXPECT_NEAR(expf(-96.0f * DB_TO_LN), 1.585e-5, 0.001e-5);

    const size_t count = std::size(cases);
    for (size_t i = 0; i < count; ++i) {
        // The wet port takes the table backwards, so a swapped port shows.
        const rule_case& dry = cases[i];
        const rule_case& wet = cases[count - 1 - i];
        port(PORT_DRY_LEVEL) = dry.port;
        port(PORT_WET_LEVEL) = wet.port;
        s.run_constant(0);
        expect_same(level_rule(dry.port), dry.expected, "level_rule " + show(dry.port));
        expect_same(st().echo.caches.dry_target, dry.expected, "dry_level " + show(dry.port));
        expect_same(st().echo.caches.wet_target, wet.expected, "wet_level " + show(wet.port));
        expect_same(st().echo.caches.last_dry_db, dry.port, "last_dry_db");
        expect_same(st().echo.caches.last_wet_db, wet.port, "last_wet_db");
    }
}

TEST_F(ReadingLevels, AwkwardValues)
{
    const float unity = 1.0f;  // expf(0)
    const target_case cases[] = {
        // Levels: above 12 dB gives 4, below -96 dB gives 0, NaN passes the
        // exponential.
        {PORT_DRY_LEVEL, INF, &block_caches::dry_target, 4.0f},
        {PORT_DRY_LEVEL, FLT_MAX, &block_caches::dry_target, 4.0f},
        {PORT_DRY_LEVEL, 1e9f, &block_caches::dry_target, 4.0f},
        {PORT_DRY_LEVEL, -INF, &block_caches::dry_target, 0.0f},
        {PORT_DRY_LEVEL, -FLT_MAX, &block_caches::dry_target, 0.0f},
        {PORT_DRY_LEVEL, -1e9f, &block_caches::dry_target, 0.0f},
        {PORT_DRY_LEVEL, 0.0f, &block_caches::dry_target, unity},
        {PORT_DRY_LEVEL, -0.0f, &block_caches::dry_target, unity},
        {PORT_DRY_LEVEL, DENORM_MIN, &block_caches::dry_target, unity},
        {PORT_DRY_LEVEL, NaN, &block_caches::dry_target, NaN},
        {PORT_WET_LEVEL, INF, &block_caches::wet_target, 4.0f},
        {PORT_WET_LEVEL, -INF, &block_caches::wet_target, 0.0f},
        {PORT_WET_LEVEL, NaN, &block_caches::wet_target, NaN},
    };
    expect_targets(cases);
}

// --- Modulation Depth and Rate ---------------------------------------------
// Depth outside 0.1 to 5 ms gives 2 ms, rate outside 0.1 to 3 Hz 0.1 Hz.

TEST_F(ReadingModulationRanges, FallBackRatherThanClamp)
{
    // Depth: 0.1 to 5 ms, else 2 ms. Rate: 0.1 to 3 Hz, else 0.1 Hz. NaN
    // fails both comparisons and is used as it is.
    const rule_case depths[] = {
        {0.05f, 2.0f}, {std::nextafter(0.1f, 0.0f), 2.0f}, {0.1f, 0.1f}, {3.0f, 3.0f},
        {5.0f, 5.0f},  {5.01f, 2.0f}, {5.5f, 2.0f}, {6.0f, 2.0f}, {-1.0f, 2.0f},
        {INF, 2.0f},   {-INF, 2.0f},  {NOT_A_NUMBER, NOT_A_NUMBER},
    };
    const rule_case rates[] = {
        {0.0f, 0.1f}, {0.05f, 0.1f}, {0.1f, 0.1f}, {1.5f, 1.5f}, {3.0f, 3.0f},
        {std::nextafter(3.0f, 4.0f), 0.1f}, {3.5f, 0.1f}, {4.0f, 0.1f}, {-2.0f, 0.1f},
        {INF, 0.1f}, {NOT_A_NUMBER, NOT_A_NUMBER},
    };
    port(PORT_MOD_ENABLE) = 1.0f;
    for (const auto& c : depths) {
        port(PORT_MOD_DEPTH_MS) = c.port;
        const block_values b = update();
        expect_same(range_with_fallback(c.port, 0.1f, 5.0f, 2.0f), c.expected,
                    "range_with_fallback " + show(c.port));
        expect_same(b.mod_depth_in_use, c.expected, "depth " + show(c.port));
        expect_same(b.depth_step, c.expected * SMOOTH_SHARE, "depth_step " + show(c.port));
    }
    for (const auto& c : rates) {
        port(PORT_MOD_RATE) = c.port;
        const block_values b = update();
        expect_same(b.mod_rate_in_use, c.expected, "rate " + show(c.port));
    }
}

// The depth and the rate have a fixed fallback outside their ranges; a NaN
// passes both tests unchanged.
TEST_F(ReadingModulationRanges, AwkwardValuesTakeTheFallbacks)
{
    for (const named_value& v : BAD_VALUES) {
        SCOPED_TRACE(v.name);
        session s;
        s.controls[PORT_MOD_ENABLE] = 1.0f;
        s.controls[PORT_MOD_DEPTH_MS] = v.value;
        s.controls[PORT_MOD_RATE] = v.value;
        s.run_constant(1);
        const delay_instance& d = s.state();
        if (std::isnan(v.value)) {
            // A NaN depth never counts as above 0: the oscillator stays at
            // rest with offsets 0.
            EXPECT_TRUE(std::isnan(d.echo.carried.mod.mod_depth));
            EXPECT_EQ(d.echo.carried.mod.lfo_phase, 0.0f);
        } else {
            EXPECT_EQ(d.echo.carried.mod.mod_depth, 2.0f * SMOOTH_SHARE);  // fallback 2 ms
            // The fallback of 0.1 Hz.
            EXPECT_EQ(d.echo.carried.mod.lfo_increment,
                      0.1f * d.echo.constants.lfo_increment_per_hz);
        }
    }
}

// --- Filter Q --------------------------------------------------------------
// Above 1.4 held at 1.4, at or below 0 counts as 0.001; a positive Q
// below 1e-30 is raised to 1e-30. When a section is redesigned is held by
// biquad_test (BiquadCache, BiquadInEngine) and engagement_test (Restart).

TEST(ReadingFilterQ, HeldAtOnePointFourAndRaisedToAThousandth)
{
    for (const named_value& v : BAD_VALUES) {
        SCOPED_TRACE(v.name);
        session s;
        s.controls[PORT_IN_LP_ENABLE] = 1.0f;
        s.controls[PORT_IN_LP_Q] = v.value;
        s.run_constant(1);
        const biquad& section = s.state().echo.in_lp_l;
        EXPECT_EQ(std::memcmp(&section.cached_q, &v.value, sizeof(float)), 0);
        const float freq = s.controls[PORT_IN_LP_FREQ];
        if (std::isnan(v.value)) {
            EXPECT_TRUE(std::isnan(section.a0));
        } else if (v.value > 1.4f) {
            expect_designed_with(section, false, freq, 1.4f, v.name);
        } else {
            // At or below 0, the denormal included (it counts as 0 under
            // denormals-are-zero).
            expect_designed_with(section, false, freq, 0.001f, v.name);
        }
    }
}

// A positive Q below 1e-30 is raised to 1e-30; from there up to 0.001 it is
// used as it is.
TEST(ReadingFilterQ, TinyPositiveQIsRaisedToTheFloor)
{
    const std::pair<float, float> cases[] = {
        {1e-37f, 1e-30f}, {FLT_MIN, 1e-30f}, {9.9e-31f, 1e-30f}, {1e-30f, 1e-30f},
        {2e-30f, 2e-30f}, {1e-7f, 1e-7f},    {0.0005f, 0.0005f},
    };
    for (const auto& [q, in_use] : cases) {
        session s;
        s.controls[PORT_LOOP_HP_ENABLE] = 1.0f;
        s.controls[PORT_LOOP_HP_Q] = q;
        s.run_constant(30000, 0.5f, 0.5f);  // past priming: the loop is read
        EXPECT_EQ(s.state().echo.loop_hp_l.cached_q, q);
        expect_designed_with(s.state().echo.loop_hp_l, true, s.controls[PORT_LOOP_HP_FREQ], in_use,
                             "tiny Q");
    }
}

// --- Read once per block ---------------------------------------------------
// Each control is read exactly once per block; a port left unconnected
// reads its default (lifecycle_test, Instantiate); Tempo in Use is written
// in every block.

// Runs blocks until a block has run after `done` was seen set.
void run_until_after(test::session& s, const std::atomic<bool>& done, uint32_t frames)
{
    while (!done.load(std::memory_order_acquire)) {
        s.run_constant(frames, 0.25f, -0.25f);
    }
    s.run_constant(frames, 0.25f, -0.25f);
}

// Hosts often write control ports from another thread while run is under
// way. Whatever moment a write falls on, a change is never lost: once the
// port holds its last value, the block after next works with it.
TEST_F(ReadingOncePerBlock, AFilterSwitchedOnAndOffByAnotherThreadEndsOff)
{
    std::mt19937 rng(17);
    int lost = 0;
    int trials = 0;
    for (const uint32_t frames : {1u, 64u}) {
        test::session s;
        // Steady blocks first, so that the shortcut past the update runs.
        for (int block = 0; block < 2000; ++block) {
            s.run_constant(64, 0.25f, -0.25f);
        }
        float& port = s.controls[PORT_IN_LP_ENABLE];
        for (int trial = 0; trial < 1500; ++trial, ++trials) {
            std::atomic<bool> done{false};
            const auto pause = std::chrono::microseconds(rng() % 200);
            const auto gap = std::chrono::nanoseconds(rng() % 1500);
            std::thread writer([&port, &done, pause, gap] {
                std::this_thread::sleep_for(pause);
                std::atomic_ref<float>(port).store(1.0f, std::memory_order_relaxed);
                // Within a block's time, off again.
                const auto until = std::chrono::steady_clock::now() + gap;
                while (std::chrono::steady_clock::now() < until) {
                }
                std::atomic_ref<float>(port).store(0.0f, std::memory_order_relaxed);
                done.store(true, std::memory_order_release);
            });
            run_until_after(s, done, frames);
            writer.join();
            s.run_constant(frames, 0.25f, -0.25f);
            // Off, the section is never called: its history stands still.
            const float history = s.state().echo.in_lp_l.x1;
            for (int block = 0; block < 8; ++block) {
                s.run_constant(frames, 0.5f, -0.5f);
            }
            lost += s.state().echo.in_lp_l.x1 != history ? 1 : 0;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << trials << " trials";
}

TEST_F(ReadingOncePerBlock, PortsTheBlockDoesNotNeedAreNotRead)
{
    // Unneeded ports disconnected: reading one faults, so the blocks run in
    // a child process that reports by its exit code.
    const auto blocks_without = [this](uint32_t missing, float tempo_source, float ping_pong) {
        port(PORT_TEMPO_SOURCE) = tempo_source;
        port(PORT_PING_PONG) = ping_pong;
        port(PORT_TEMPO) = 110.0f;
        port(PORT_TEMPO_ALT) = 95.0f;
        s.descriptor()->connect_port(s.handle(), missing, nullptr);
        s.run_constant(16);
        s.run_constant(0);
        const float expected_tempo = tempo_source == 1.0f ? 95.0f : 110.0f;
        const bool feedback_off = ping_pong == 0.0f || st().echo.caches.feedback_target == 0.0f;
        const bool as_expected = port(PORT_TEMPO_OUT) == expected_tempo && feedback_off;
        std::_Exit(as_expected ? 0 : 1);
    };
    EXPECT_EXIT(blocks_without(PORT_TEMPO_ALT, 0.0f, 0.0f), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(blocks_without(PORT_TEMPO_ALT, 2.0f, 0.0f), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(blocks_without(PORT_TEMPO, 1.0f, 0.0f), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(blocks_without(PORT_FEEDBACK, 0.0f, 1.0f), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(blocks_without(PORT_FEEDBACK, 0.0f, NOT_A_NUMBER), ::testing::ExitedWithCode(0),
                "");
}

TEST_F(ReadingOncePerBlock, TempoOutShowsTheTempoOfTheDelayTargetsAfterEveryRun)
{
    s.run_constant(32);
    ASSERT_EQ(port(PORT_TEMPO_OUT), 120.0f);

    // Each step overwrites the output first: every run writes it, with the
    // tempo the delay targets were last computed from.
    struct step {
        const char* what;
        uint32_t port;
        float value;
        uint32_t frames;
        float tempo_out;
    };
    const step steps[] = {
        {"nothing moved", PORT_ENABLE, 1.0f, 64, 120.0f},
        {"nothing moved, no frames", PORT_ENABLE, 1.0f, 0, 120.0f},
        {"a level moved", PORT_DRY_LEVEL, -6.0f, 16, 120.0f},
        {"feedback moved", PORT_FEEDBACK, 20.0f, 16, 120.0f},
        {"modulation moved", PORT_MOD_RATE, 2.0f, 16, 120.0f},
        {"unselected tempo moved", PORT_TEMPO_ALT, 77.0f, 16, 120.0f},
        {"tempo moved, no frames", PORT_TEMPO, 100.0f, 0, 100.0f},
        {"right division moved, no frames", PORT_DIVISION_R, 6.0f, 0, 100.0f},
        {"left division moved", PORT_DIVISION_L, 9.0f, 8, 100.0f},
        {"tempo_alt set to the tempo in use", PORT_TEMPO_ALT, 100.0f, 8, 100.0f},
        {"selection moved to an equal tempo", PORT_TEMPO_SOURCE, 1.0f, 8, 100.0f},
        {"selected tempo_alt moved", PORT_TEMPO_ALT, 90.0f, 0, 90.0f},
        {"unselected tempo moved", PORT_TEMPO, 130.0f, 8, 90.0f},
    };
    for (const auto& st : steps) {
        port(PORT_TEMPO_OUT) = SENTINEL;
        port(st.port) = st.value;
        s.run_constant(st.frames);
        EXPECT_EQ(port(PORT_TEMPO_OUT), st.tempo_out) << st.what;
    }
}

TEST_F(ReadingOncePerBlock, TempoOutReconnectedAfterSteadyBlocksIsWrittenAtOnce)
{
    // Long steady runs take the shortcut past the block update; a buffer
    // connected anew still shows the tempo in the very next run.
    for (int i = 0; i < 2000; ++i) {
        s.run_constant(64);
    }
    for (const uint32_t frames : {64u, 0u}) {
        float fresh_buffer = -1.0f;
        s.descriptor()->connect_port(s.handle(), PORT_TEMPO_OUT, &fresh_buffer);
        s.run_constant(frames);
        EXPECT_EQ(fresh_buffer, 120.0f) << frames << " frames";
    }
}

// --- Host Transport --------------------------------------------------------
// Only time:Position objects with a tempo of one of the four number types
// count: held through a real host by tests/host/transport_test.cpp and
// the parser alone by fuzz/transport_fuzzer.cpp.

// --- Glides -------------------------------------------------------------
// Levels, Feedback, Cross-feed, the send and the modulation depth glide to a
// new value with a time constant of 100 samples; the delay times ten times
// more slowly.

// After one time constant a one-pole glide from 0 has covered 1 - 1/e of
// the way (63.2 %; the discrete step gives 63.4 %); after a tenth of one,
// about a tenth (9.5 %).
TEST(ReadingGlides, LevelsInAHundredSamplesTheDelayTimesInAThousand)
{
    session s;
    ASSERT_TRUE(s.ok());
    s.controls[PORT_DRY_LEVEL] = 0.0f;
    s.controls[PORT_WET_LEVEL] = -6.0f;
    s.controls[PORT_FEEDBACK] = 50.0f;
    s.controls[PORT_CROSSFEED] = 40.0f;
    s.controls[PORT_MOD_ENABLE] = 1.0f;
    s.controls[PORT_MOD_DEPTH_MS] = 4.0f;
    s.run_constant(100);
    const echo_state& e = s.state().echo;
    const float covered = 1.0f - std::exp(-1.0f);
    const struct {
        const char* what;
        float value;
        float target;
    } levels[] = {
        {"dry", e.carried.dry_gain, e.caches.dry_target},
        {"wet", e.carried.wet_gain, e.caches.wet_target},
        {"feedback", e.carried.feedback_gain, e.caches.feedback_target},
        {"cross-feed", e.carried.crossfeed_gain, e.caches.crossfeed_target},
        {"modulation depth", e.carried.mod.mod_depth, 4.0f},
    };
    for (const auto& l : levels) {
        ASSERT_GT(l.target, 0.0f) << l.what;
        EXPECT_NEAR(l.value / l.target, covered, 0.005f) << l.what;
    }
    const float target = e.caches.target_delay_l;
    EXPECT_NEAR(e.carried.delay_l / target, 1.0f - std::exp(-0.1f), 0.005f);
    s.run_constant(900);
    EXPECT_NEAR(e.carried.delay_l / target, covered, 0.005f);
    EXPECT_NEAR(e.carried.delay_r / e.caches.target_delay_r, covered, 0.005f);
}

// --- Delay times formed ----------------------------------------------------
// The first block after an activation forms the delay times whatever they
// are; after that only when the tempo in use or a division moves.

TEST_F(ReadingDelayTimesFormed, FirstBlockFormsTheLengthsWhateverTheTempoAndDivisions)
{
    // Each case in a fresh instance, and in one that ran at 120 bpm with
    // the same divisions before it was activated again with the tempo of
    // the case: the division caches then hold the case's divisions, and a
    // tempo of 0 must still form the lengths (the longest that fits).
    struct length_case {
        const char* what;
        float tempo;
        float division_l;
        float division_r;
    };
    const length_case cases[] = {
        {"tempo 0, divisions 5 and 7", 0.0f, 5.0f, 7.0f},
        {"tempo -0, divisions 5 and 7", -0.0f, 5.0f, 7.0f},
        {"tempo 0, divisions 0", 0.0f, 0.0f, 0.0f},
        {"tempo 120, divisions 3 and 8", 120.0f, 3.0f, 8.0f},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto render = [&c](session& s, std::vector<float>& heard) {
            s.controls[PORT_TEMPO] = c.tempo;
            s.controls[PORT_TEMPO_OUT] = SENTINEL;
            std::vector<float> in(4800), out_l(4800), out_r(4800);
            uint32_t seed = 3;
            for (int block = 0; block < 20; ++block) {
                for (float& v : in) {
                    seed = seed * 1664525u + 1013904223u;
                    v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                }
                s.run(in.data(), in.data(), out_l.data(), out_r.data(), 4800);
                heard.insert(heard.end(), out_l.begin(), out_l.end());
            }
        };
        session fresh;
        ASSERT_TRUE(fresh.ok());
        session again;
        ASSERT_TRUE(again.ok());
        for (session* s : {&fresh, &again}) {
            s->controls[PORT_DIVISION_L] = c.division_l;
            s->controls[PORT_DIVISION_R] = c.division_r;
        }
        again.run_constant(64, 0.25f, -0.25f);
        again.deactivate();
        again.activate();
        std::vector<float> heard_fresh, heard_again;
        render(fresh, heard_fresh);
        render(again, heard_again);

        const echo_constants& k = fresh.state().echo.constants;
        const float target_l = clamp_to_capacity(
            tempo_delay_samples(division_index(c.division_l), k.sample_rate, c.tempo),
            k.modulation_guard);
        const float target_r = clamp_to_capacity(
            tempo_delay_samples(division_index(c.division_r), k.sample_rate, c.tempo),
            k.modulation_guard);
        for (session* s : {&fresh, &again}) {
            const char* which = s == &fresh ? "fresh" : "activated again";
            EXPECT_EQ(s->state().echo.caches.target_delay_l, target_l) << which;
            EXPECT_EQ(s->state().echo.caches.target_delay_r, target_r) << which;
            // The tempo output shows the tempo in use, its sign too.
            EXPECT_EQ(std::memcmp(&s->controls[PORT_TEMPO_OUT], &c.tempo, sizeof(float)), 0)
                << which;
        }
        EXPECT_EQ(std::memcmp(heard_fresh.data(), heard_again.data(),
                              heard_fresh.size() * sizeof(float)),
                  0);
    }
}

TEST_F(ReadingDelayTimesFormed, DivisionMovedWithinOneIndexStillRecomputes)
{
    port(PORT_DIVISION_L) = 3.2f;
    s.run_constant(16);
    port(PORT_TEMPO_OUT) = SENTINEL;
    st().echo.caches.target_delay_l = SENTINEL;
    st().echo.caches.target_delay_r = SENTINEL;

    port(PORT_DIVISION_L) = 3.7f;
    s.run_constant(16);
    EXPECT_EQ(port(PORT_TEMPO_OUT), 120.0f);
    EXPECT_EQ(st().echo.caches.target_delay_l, 24000.0f);
    EXPECT_EQ(st().echo.caches.target_delay_r, 24000.0f);
    EXPECT_EQ(st().echo.caches.last_division_l, 3.7f);
}

}  // namespace
