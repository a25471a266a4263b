// What a broken host or a broken upstream plug-in can throw at the effect:
// every control input at every awkward value, audio bursts of NaN, inf and
// 1e30, odd block sizes and sample rates. Nothing may crash or read outside
// memory (this file also runs under ASan and UBSan), the state stays within
// its ranges, and with finite controls and audio within +-1000 the outputs
// stay finite, also over minutes of the worst finite settings.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/smoothing.hpp"
#include "dsp/biquad.hpp"
#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "plugin/ports.hpp"
#include "tests/support/session.hpp"

namespace {

using ostrevo::block_caches;
using ostrevo::delay_instance;
using ostrevo::test::session;
using namespace ostrevo;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float DENORM_MIN = std::numeric_limits<float>::denorm_min();

struct named_value {
    const char* name;
    float value;
};

const named_value BAD_VALUES[] = {
    {"nan", NaN},          {"+inf", INF},          {"-inf", -INF},        {"+0", 0.0f},
    {"-0", -0.0f},         {"denorm_min", DENORM_MIN}, {"+max", FLT_MAX}, {"-max", -FLT_MAX},
    {"+1e9", 1e9f},        {"-1e9", -1e9f},
};

const double RATES[] = {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0};

constexpr uint32_t FIRST_CONTROL_IN = PORT_ENABLE;
constexpr uint32_t LAST_CONTROL_IN = PORT_LOOP_HP_Q;


// Deterministic noise, the same on every machine.
class noise {
public:
    explicit noise(uint32_t seed) : state_(seed) {}
    float next(float amplitude)
    {
        state_ = state_ * 1664525u + 1013904223u;
        const float unit = static_cast<float>(state_ >> 8) * (1.0f / 8388608.0f) - 1.0f;
        return unit * amplitude;
    }

private:
    uint32_t state_;
};

// Every switch on and a short echo, so that a bad value meets every part of
// the loop soon after the block that brings it.
void busy_settings(session& s)
{
    auto& c = s.controls;
    c[PORT_ENABLE] = 1.0f;
    c[PORT_TEMPO] = 240.0f;
    c[PORT_TEMPO_ALT] = 200.0f;
    c[PORT_DIVISION_L] = 13.0f;  // a thirty-second-note triplet
    c[PORT_DIVISION_R] = 12.0f;
    c[PORT_FEEDBACK] = 60.0f;
    c[PORT_CROSSFEED] = 30.0f;
    c[PORT_WET_LEVEL] = 0.0f;
    c[PORT_MOD_ENABLE] = 1.0f;
    c[PORT_MOD_INVERT] = 1.0f;
    c[PORT_MOD_DEPTH_MS] = 5.0f;
    c[PORT_MOD_RATE] = 3.0f;
    c[PORT_IN_LP_ENABLE] = 1.0f;
    c[PORT_IN_HP_ENABLE] = 1.0f;
    c[PORT_LOOP_LP_ENABLE] = 1.0f;
    c[PORT_LOOP_HP_ENABLE] = 1.0f;
}

// Runs blocks with noise within +-1000 on both inputs and checks what must
// hold whatever the controls say.
class driver {
public:
    explicit driver(session& s, uint32_t seed = 1) : s_(s), noise_(seed) {}

    // Returns whether every output sample of the block was finite.
    bool block(uint32_t n, float amplitude = 1000.0f)
    {
        in_l_.resize(n);
        in_r_.resize(n);
        for (uint32_t k = 0; k < n; ++k) {
            in_l_[k] = noise_.next(amplitude);
            in_r_[k] = noise_.next(amplitude);
        }
        return block_with(in_l_, in_r_);
    }

    bool block_with(const std::vector<float>& in_l, const std::vector<float>& in_r)
    {
        const auto n = static_cast<uint32_t>(in_l.size());
        // Exactly n samples each, so that ASan sees any access past the block.
        out_l_.assign(n, -7.0f);
        out_r_.assign(n, -7.0f);
        s_.run(in_l.data(), in_r.data(), out_l_.data(), out_r_.data(), n);
        check_invariants();
        bool finite = true;
        for (uint32_t k = 0; k < n; ++k) {
            finite = finite && std::isfinite(out_l_[k]) && std::isfinite(out_r_[k]);
        }
        return finite;
    }

    void check_invariants()
    {
        const delay_instance& d = s_.state();
        ASSERT_GE(d.echo.engage, ENGAGE_FADE_IN);
        ASSERT_LE(d.echo.engage, ENGAGE_RUNNING);
        ASSERT_GE(d.echo.write_pos, 0);
        ASSERT_LT(d.echo.write_pos, DELAY_LINE_LENGTH);
        ASSERT_GE(d.echo.fade_pos, 0);
        ASSERT_LE(d.echo.fade_pos, d.echo.constants.fade_length);
    }

    const std::vector<float>& out_l() const { return out_l_; }
    const std::vector<float>& out_r() const { return out_r_; }

private:
    session& s_;
    noise noise_;
    std::vector<float> in_l_, in_r_, out_l_, out_r_;
};

// Brings a busy session into the running state with its lines full, and
// keeps a copy to start every case from.
class warm_session {
public:
    explicit warm_session(double rate) : s(rate), snapshot_(new delay_instance)
    {
        busy_settings(s);
        driver d(s, 7);
        while (s.state().echo.engage != ENGAGE_RUNNING) {
            d.block(4096);
        }
        d.block(4096);
        std::memcpy(snapshot_.get(), &s.state(), sizeof(delay_instance));
        saved_controls_ = s.controls;
    }

    void restore()
    {
        std::memcpy(&s.state(), snapshot_.get(), sizeof(delay_instance));
        s.controls = saved_controls_;
    }

    session s;

private:
    std::unique_ptr<delay_instance> snapshot_;
    std::array<float, PORT_COUNT> saved_controls_{};
};

std::string port_name(uint32_t port)
{
    return PORT_TABLE[port].symbol;
}

// Block sizes the host may pick: nothing, one frame, the largest usual
// block, and an odd one.
const uint32_t HELD_BLOCKS[] = {8192, 0, 1, 700};

TEST(BadControls, EveryPortAtEveryValueHeldForBlocks)
{
    for (const double rate : {44100.0, 768000.0}) {
        warm_session w(rate);
        for (uint32_t port = FIRST_CONTROL_IN; port <= LAST_CONTROL_IN; ++port) {
            for (const named_value& v : BAD_VALUES) {
                SCOPED_TRACE(port_name(port) + " = " + v.name + " at " + std::to_string(rate));
                w.restore();
                driver d(w.s, port);
                const float normal = w.s.controls[port];
                w.s.controls[port] = v.value;
                bool finite = true;
                for (const uint32_t n : HELD_BLOCKS) {
                    finite = d.block(n) && finite;
                    ASSERT_FALSE(::testing::Test::HasFatalFailure());
                }
                // Back to the ordinary value: still within bounds.
                w.s.controls[port] = normal;
                finite = d.block(2048) && finite;
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                if (std::isfinite(v.value)) {
                    EXPECT_TRUE(finite);
                }
            }
        }
    }
}

TEST(BadControls, EveryPortChangedEveryBlock)
{
    const uint32_t sizes[] = {1, 8192, 0, 257, 3};
    warm_session w(48000.0);
    for (uint32_t port = FIRST_CONTROL_IN; port <= LAST_CONTROL_IN; ++port) {
        SCOPED_TRACE(port_name(port));
        w.restore();
        driver d(w.s, port);
        size_t block = 0;
        for (int pass = 0; pass < 2; ++pass) {
            for (const named_value& v : BAD_VALUES) {
                w.s.controls[port] = v.value;
                d.block(sizes[block++ % std::size(sizes)]);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
            }
        }
    }
}

// Only the finite values of the table, changed every block: the outputs
// stay finite.
TEST(BadControls, FiniteExtremesChangedEveryBlockKeepOutputsFinite)
{
    const uint32_t sizes[] = {1, 8192, 0, 257, 3};
    warm_session w(96000.0);
    for (uint32_t port = FIRST_CONTROL_IN; port <= LAST_CONTROL_IN; ++port) {
        SCOPED_TRACE(port_name(port));
        w.restore();
        driver d(w.s, port);
        size_t block = 0;
        for (int pass = 0; pass < 3; ++pass) {
            for (const named_value& v : BAD_VALUES) {
                if (!std::isfinite(v.value)) {
                    continue;
                }
                w.s.controls[port] = v.value;
                EXPECT_TRUE(d.block(sizes[block++ % std::size(sizes)])) << v.name;
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
            }
        }
    }
}

TEST(BadControls, AllPortsAtOnceAtEverySampleRate)
{
    for (const double rate : RATES) {
        session s(rate);
        ASSERT_TRUE(s.ok()) << rate;
        busy_settings(s);
        driver d(s, 3);
        for (const named_value& v : BAD_VALUES) {
            SCOPED_TRACE(std::string("all ports = ") + v.name + " at " + std::to_string(rate));
            s.activate();
            for (uint32_t port = FIRST_CONTROL_IN; port <= LAST_CONTROL_IN; ++port) {
                s.controls[port] = v.value;
            }
            bool finite = true;
            for (const uint32_t n : {0u, 1u, 8192u, 8192u, 1u}) {
                finite = d.block(n) && finite;
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
            }
            if (std::isfinite(v.value)) {
                EXPECT_TRUE(finite);
            }
        }
        // And every value after the other, all ports together, block by block.
        s.activate();
        for (int pass = 0; pass < 2; ++pass) {
            for (const named_value& v : BAD_VALUES) {
                for (uint32_t port = FIRST_CONTROL_IN; port <= LAST_CONTROL_IN; ++port) {
                    s.controls[port] = v.value;
                }
                d.block(pass == 0 ? 8192 : 1);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
            }
        }
    }
}

// A level, amount, Q, frequency, tempo or modulation setting that is not
// finite for one block poisons the gains, lengths, oscillator, envelopes or
// filter histories in that block; once it is a number again, the next
// block starts from those values set back to 0, and its output is finite.
TEST(BadControls, NonFiniteSettingForOneBlockIsForgottenInTheNext)
{
    const uint32_t ports[] = {PORT_DRY_LEVEL,  PORT_WET_LEVEL,   PORT_FEEDBACK,    PORT_CROSSFEED,
                              PORT_TEMPO,      PORT_MOD_DEPTH_MS, PORT_MOD_RATE,   PORT_IN_LP_Q,
                              PORT_IN_HP_Q,    PORT_LOOP_LP_Q,   PORT_LOOP_HP_Q,   PORT_IN_LP_FREQ,
                              PORT_IN_HP_FREQ, PORT_LOOP_LP_FREQ, PORT_LOOP_HP_FREQ};
    warm_session w(48000.0);
    for (const uint32_t port : ports) {
        for (const float bad : {NaN, INF, -INF}) {
            SCOPED_TRACE(port_name(port) + " at " + std::to_string(bad));
            w.restore();
            driver d(w.s, port);
            const float usual = w.s.controls[port];
            w.s.controls[port] = bad;
            d.block(256);
            w.s.controls[port] = usual;
            EXPECT_TRUE(d.block(256)) << "the block after";
            const delay_instance& st = w.s.state();
            for (const float v : {st.echo.dry_gain, st.echo.wet_gain, st.echo.send_gain, st.echo.feedback_gain,
                                  st.echo.crossfeed_gain, st.echo.delay_l, st.echo.delay_r, st.echo.mod_depth,
                                  st.echo.lfo_phase, st.echo.env_l, st.echo.env_r, st.echo.loop_lp_l.y1, st.echo.in_hp_r.x1}) {
                EXPECT_TRUE(std::isfinite(v));
            }
            bool finite = true;
            for (int block = 0; block < 40; ++block) {
                finite = d.block(1200) && finite;
            }
            EXPECT_TRUE(finite) << "later blocks";
        }
    }
}

// ---------------------------------------------------------------------------
// What the reading rules make of the awkward values. Each row is a port, a
// value and the target it must give; n = 0 is enough, the targets are made
// before the first frame.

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

TEST(BadControls, ReadingRulesOfLevelsAndAmounts)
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
    for (const target_case& c : cases) {
        SCOPED_TRACE(port_name(c.port) + " = " + std::to_string(c.value));
        session s;
        s.controls[c.port] = c.value;
        s.run_constant(0);
        expect_same_value(s.echo().caches.*c.field, c.expected);
    }
}

// A NaN port value never equals its cache, so it is converted again in
// every block rather than stuck.
TEST(BadControls, NaNIsConvertedAgainInEveryBlock)
{
    session s;
    s.controls[PORT_TEMPO] = NaN;
    for (int block = 0; block < 3; ++block) {
        s.controls[PORT_TEMPO_OUT] = -1.0f;
        s.run_constant(block == 1 ? 0 : 64);
        EXPECT_TRUE(std::isnan(s.controls[PORT_TEMPO_OUT])) << "block " << block;
    }
    // The same for a level: the cache holds NaN, and a finite value after it
    // is converted.
    s.controls[PORT_WET_LEVEL] = NaN;
    s.run_constant(0);
    EXPECT_TRUE(std::isnan(s.state().echo.caches.last_wet_db));
    s.controls[PORT_WET_LEVEL] = INF;
    s.run_constant(0);
    EXPECT_EQ(s.state().echo.caches.wet_target, 4.0f);
}

struct delay_case {
    const char* what;
    uint32_t port;
    float value;
    float expected_target_l;  // NaN: must be NaN
};

TEST(BadControls, TempoAndDivisionRules)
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

TEST(BadControls, TempoSourceSelectsAltOnlyAtExactlyOne)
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

// A tempo of -0 gives a length of minus infinity, which no wrap step brings
// into the line, and a NaN tempo a NaN length: nothing is read (and nothing
// outside the lines is touched), so the echoes are silent.
TEST(BadControls, UnreadablePositionsReadSilence)
{
    for (const float tempo : {-0.0f, NaN}) {
        SCOPED_TRACE(tempo);
        session s;
        s.controls[PORT_FEEDBACK] = 100.0f;
        // Old audio everywhere in the lines, so a read that reached it would
        // be heard.
        std::fill(std::begin(s.state().echo.line_l), std::end(s.state().echo.line_l), 0.5f);
        std::fill(std::begin(s.state().echo.line_r), std::end(s.state().echo.line_r), -0.5f);
        s.controls[PORT_TEMPO] = tempo;
        driver d(s);
        for (int block = 0; block < 40; ++block) {
            d.block(4096, 0.0f);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
        // Silence in, silence out: no read produced anything.
        for (float v : d.out_l()) {
            ASSERT_EQ(v, 0.0f);
        }
        for (float v : d.out_r()) {
            ASSERT_EQ(v, 0.0f);
        }
    }
}

// A switch is off only at exactly 0; NaN and every other awkward value
// count as on.
TEST(BadControls, AwkwardSwitchValuesCountAsOn)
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
            ASSERT_EQ(s.state().echo.engage, ENGAGE_BYPASSED);
            s.controls[PORT_ENABLE] = v.value;
            s.run_constant(1);
            EXPECT_EQ(s.state().echo.engage, on ? ENGAGE_PRIMING : ENGAGE_BYPASSED);
        }
        {
            // trails: with enable at 0 a non-zero value keeps the echoes
            // ringing (no fade-out) and lets the send glide down.
            session s;
            s.run_constant(64);
            const float send = s.state().echo.send_gain;
            s.controls[PORT_TRAILS] = v.value;
            s.controls[PORT_ENABLE] = 0.0f;
            s.run_constant(16);
            EXPECT_EQ(s.state().echo.engage, on ? ENGAGE_PRIMING : ENGAGE_BYPASSED);
            if (on) {
                EXPECT_LT(s.state().echo.send_gain, send);
            } else {
                // The sample that ends the fade-out still moves it; the
                // bypass then holds it.
                EXPECT_EQ(s.state().echo.send_gain, smooth_step(send, SMOOTH_KEEP, UNITY_STEP));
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
            EXPECT_EQ(s.state().echo.mod_depth, on ? 2.0f * SMOOTH_SHARE : 0.0f);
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

// The depth and the rate have a fixed fallback outside their ranges; a NaN
// passes both tests unchanged.
TEST(BadControls, ModulationDepthAndRateRules)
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
            EXPECT_TRUE(std::isnan(d.echo.mod_depth));
            EXPECT_EQ(d.echo.lfo_phase, 0.0f);
        } else {
            EXPECT_EQ(d.echo.mod_depth, 2.0f * SMOOTH_SHARE);  // fallback 2 ms
            EXPECT_EQ(d.echo.lfo_increment, 0.1f * d.echo.constants.lfo_increment_per_hz);  // fallback 0.1 Hz
        }
    }
}

// A NaN rate makes the phase and the offsets NaN: the reads go silent, and
// the input still reaches the outputs.
TEST(BadControls, NaNModulationRateSilencesTheEchoes)
{
    session s;
    s.controls[PORT_DIVISION_L] = 13.0f;
    s.controls[PORT_DIVISION_R] = 13.0f;
    s.controls[PORT_FEEDBACK] = 90.0f;
    s.controls[PORT_MOD_ENABLE] = 1.0f;
    driver d(s);
    for (int block = 0; block < 20; ++block) {
        d.block(4096, 0.5f);
    }
    ASSERT_EQ(s.state().echo.engage, ENGAGE_RUNNING);
    // Echoes ring in silence while the rate is a number ...
    d.block(4096, 0.0f);
    float loudest = 0.0f;
    for (float v : d.out_l()) {
        loudest = std::max(loudest, std::fabs(v));
    }
    EXPECT_GT(loudest, 0.01f);
    // ... and stop at once when it is not.
    s.controls[PORT_MOD_RATE] = NaN;
    d.block(4096, 0.0f);
    EXPECT_TRUE(std::isnan(s.state().echo.lfo_phase));
    for (int block = 0; block < 3; ++block) {
        d.block(4096, 0.0f);
        for (float v : d.out_l()) {
            ASSERT_EQ(v, 0.0f);
        }
    }
}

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

TEST(BadControls, FilterQRule)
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
TEST(BadControls, TinyPositiveQIsRaisedToTheFloor)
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

// Found by the fuzzer: a history of a few hundred in the loop high-pass (a
// cutoff moved from 150 Hz to 1 Hz rings out), then every Q at 1.8e-37. Its
// alpha of 1e36 made the history products inf, the envelopes NaN, and the
// outputs NaN for good.
TEST(BadControls, TinyQWithALoudHistoryStaysFinite)
{
    for (const float tiny : {1.79579e-37f, FLT_MIN, 1e-30f, 1e-20f, 1e-7f}) {
        SCOPED_TRACE(tiny);
        session s(8000.0);
        busy_settings(s);
        s.controls[PORT_FEEDBACK] = 100.0f;
        s.controls[PORT_CROSSFEED] = 100.0f;
        driver d(s, 21);
        for (int b = 0; b < 4; ++b) {
            ASSERT_TRUE(d.block(8192));
        }
        for (uint32_t p : {PORT_IN_LP_FREQ, PORT_IN_HP_FREQ, PORT_LOOP_LP_FREQ, PORT_LOOP_HP_FREQ}) {
            s.controls[p] = 1.0f;
        }
        ASSERT_TRUE(d.block(700));
        for (uint32_t p : {PORT_IN_LP_Q, PORT_IN_HP_Q, PORT_LOOP_LP_Q, PORT_LOOP_HP_Q}) {
            s.controls[p] = tiny;
        }
        for (int b = 0; b < 8; ++b) {
            ASSERT_TRUE(d.block(4096)) << "block " << b;
        }
    }
}

// ---------------------------------------------------------------------------
// Filter sections at the edges of frequency and Q. A section whose
// single-precision denominator has a pole on or outside the unit circle
// turns any input into a growing tail and, in the loop, the outputs into
// inf and NaN; no frequency the ports can hold may design one.

// Jury's test for a0 + a1 z^-1 + a2 z^-2 with a0 > 0: both poles strictly
// inside the unit circle. Exact in double for float coefficients.
bool strictly_stable(const biquad& s)
{
    const double a0 = s.a0;
    const double a1 = s.a1;
    const double a2 = s.a2;
    return a0 > 0.0 && std::fabs(a2) < a0 && std::fabs(a1) < a0 + a2;
}

TEST(FilterEdges, EveryFrequencyAndQGivesAStableSection)
{
    const float freqs[] = {NaN, -INF, -1e9f, -1.0f, 0.0f, DENORM_MIN, 0.5f, 1.0f, 2.0f, 5.0f,
                           10.0f, 20.0f, 25.0f, 29.5f, 40.0f, 1000.0f, 20000.0f, 1e9f, FLT_MAX,
                           INF};
    const float qs[] = {-INF, 0.0f, 1e-4f, 0.001f, 0.1f, 0.5f, 0.707f, 1.0f, 1.4f, 2.0f, INF};
    for (const double rate : RATES) {
        for (const float f : freqs) {
            for (const float q : qs) {
                biquad lp{};
                biquad hp{};
                biquad_design_lowpass(lp, f, q, rate);
                biquad_design_highpass(hp, f, q, rate);
                EXPECT_TRUE(strictly_stable(lp)) << "low-pass " << f << " Hz Q " << q << " at "
                                                 << rate << ": a0 " << lp.a0 << " a1 " << lp.a1
                                                 << " a2 " << lp.a2;
                EXPECT_TRUE(strictly_stable(hp)) << "high-pass " << f << " Hz Q " << q << " at "
                                                 << rate;
            }
        }
    }
}

// Within the ports' ordinary range the design is the one of the cookbook:
// a stable design is never changed.
TEST(FilterEdges, OrdinarySettingsKeepTheirCoefficients)
{
    biquad lp{};
    biquad_design_lowpass(lp, 1000.0f, 0.5f, 48000.0);
    EXPECT_EQ(lp.a0, 1.1305262f);
    EXPECT_EQ(lp.a1, -1.9828898f);
    EXPECT_EQ(lp.a2, 0.8694738f);
    EXPECT_EQ(lp.b0, 0.0042775674f);
    // 20 Hz, the lowest the bundle offers, at the usual rates: the plain
    // design, recomputed here from the cookbook in the same precision.
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        biquad s{};
        biquad_design_lowpass(s, 20.0f, 0.707f, rate);
        const double w0 = static_cast<float>(20.0 * 6.283184 / rate);
        const float alpha = static_cast<float>(std::sin(w0) / static_cast<double>(0.707f + 0.707f));
        EXPECT_EQ(s.a0, alpha + 1.0f) << rate;
        EXPECT_EQ(s.a1, static_cast<float>(std::cos(w0) * -2.0)) << rate;
        EXPECT_EQ(s.a2, 1.0f - alpha) << rate;
    }
}

// ---------------------------------------------------------------------------
// Minutes of the worst finite settings: the outputs stay finite and within
// what the gains allow.

struct worst_case {
    const char* what;
    double rate;
    double seconds;
    bool ping_pong;
    float in_lp_freq, in_lp_q, in_hp_freq, in_hp_q;
    float loop_lp_freq, loop_lp_q, loop_hp_freq, loop_hp_q;
};

bool long_runs_under_sanitizers()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

void run_worst_case(const worst_case& w)
{
    SCOPED_TRACE(w.what);
    session s(w.rate);
    auto& c = s.controls;
    c[PORT_FEEDBACK] = 100.0f;
    c[PORT_CROSSFEED] = 100.0f;
    c[PORT_DRY_LEVEL] = 1e9f;  // 4.0
    c[PORT_WET_LEVEL] = 12.5f;  // 4.0
    c[PORT_PING_PONG] = w.ping_pong ? 1.0f : 0.0f;
    c[PORT_TEMPO] = 300.0f;
    c[PORT_DIVISION_L] = 14.0f;
    c[PORT_DIVISION_R] = 9.0f;
    c[PORT_MOD_ENABLE] = 1.0f;
    c[PORT_MOD_INVERT] = 1.0f;
    c[PORT_MOD_DEPTH_MS] = 5.0f;
    c[PORT_MOD_RATE] = 3.0f;
    c[PORT_IN_LP_ENABLE] = 1.0f;
    c[PORT_IN_LP_FREQ] = w.in_lp_freq;
    c[PORT_IN_LP_Q] = w.in_lp_q;
    c[PORT_IN_HP_ENABLE] = 1.0f;
    c[PORT_IN_HP_FREQ] = w.in_hp_freq;
    c[PORT_IN_HP_Q] = w.in_hp_q;
    c[PORT_LOOP_LP_ENABLE] = 1.0f;
    c[PORT_LOOP_LP_FREQ] = w.loop_lp_freq;
    c[PORT_LOOP_LP_Q] = w.loop_lp_q;
    c[PORT_LOOP_HP_ENABLE] = 1.0f;
    c[PORT_LOOP_HP_FREQ] = w.loop_hp_freq;
    c[PORT_LOOP_HP_Q] = w.loop_hp_q;

    // Dry and wet gains glide to 4 at most; the normaliser gives at most
    // 1 / (1 - attack coefficient) (its envelope closes that share of a jump
    // in one sample).
    const double norm_max = 1.0 / (1.0 - static_cast<double>(s.state().echo.constants.env_attack));
    const double bound = 1.001 * (4.0 * 1000.0 + 4.0 * norm_max);

    driver d(s, 11);
    noise pattern(5);
    const auto total = static_cast<uint64_t>(w.seconds * w.rate);
    uint64_t done = 0;
    double loudest = 0.0;
    uint32_t block = 0;
    while (done < total) {
        const uint32_t n = 1024 + (block * 811u) % 7168u;
        // Full-scale noise, square bursts at +-1000 and silence in turn.
        const uint32_t kind = (block / 7) % 3;
        bool finite;
        if (kind == 0) {
            finite = d.block(n, 1000.0f);
        } else {
            std::vector<float> l(n), r(n);
            for (uint32_t k = 0; k < n; ++k) {
                const float square = ((done + k) / 37) % 2 == 0 ? 1000.0f : -1000.0f;
                l[k] = kind == 1 ? square : 0.0f;
                r[k] = kind == 1 ? -square : pattern.next(1e-3f);
            }
            finite = d.block_with(l, r);
        }
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(finite) << "after " << static_cast<double>(done) / w.rate << " s";
        for (uint32_t k = 0; k < n; ++k) {
            loudest = std::max({loudest, std::fabs(static_cast<double>(d.out_l()[k])),
                                std::fabs(static_cast<double>(d.out_r()[k]))});
        }
        done += n;
        ++block;
    }
    EXPECT_LE(loudest, bound);
    // And the echoes are still there: the loop did not just go silent.
    EXPECT_GT(std::fabs(s.state().echo.env_l) + std::fabs(s.state().echo.env_r), 0.0f);
}

TEST(WorstCase, ThreeMinutesAtFullFeedbackStayFinite)
{
    // Every filter at an edge: cutoffs at 0 Hz (held at the floor) and far
    // above Nyquist, Q at both ends of its range.
    run_worst_case({"48 kHz, normal", 48000.0, 180.0, false, FLT_MAX, 1.4f, 0.0f, 1.4f, 0.0f,
                    0.1f, -1e9f, 0.001f});
}

TEST(WorstCase, EdgeFiltersAtHighRatesStayFinite)
{
    const double scale = long_runs_under_sanitizers() ? 0.25 : 1.0;
    const worst_case cases[] = {
        {"96 kHz, ping-pong, loop filters at the floor", 96000.0, 30.0 * scale, true, 20000.0f,
         0.707f, 20.0f, 0.707f, 0.0f, 0.707f, 1.0f, 0.707f},
        {"768 kHz, every filter at 25 Hz", 768000.0, 8.0 * scale, false, 25.0f, 1.4f, 25.0f,
         1.4f, 25.0f, 1.4f, 25.0f, 1.4f},
        {"8 kHz, cutoffs above Nyquist", 8000.0, 60.0 * scale, true, 1e9f, 1.4f, 7999.0f, 0.001f,
         4000.0f, 1.4f, 3999.0f, 1.4f},
    };
    for (const worst_case& w : cases) {
        run_worst_case(w);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
}

// ---------------------------------------------------------------------------
// Audio from a broken upstream plug-in.

struct burst {
    uint32_t at;
    uint32_t length;
    float value;
    bool left, right;
};

TEST(BadAudio, BurstsAtEveryRateAndBlockSize)
{
    const float burst_values[] = {NaN, INF, -INF, 1e30f, -1e30f};
    for (const double rate : RATES) {
        session s(rate);
        busy_settings(s);
        s.controls[PORT_FEEDBACK] = 100.0f;
        s.controls[PORT_CROSSFEED] = 100.0f;
        driver d(s, 9);
        noise sig(2);
        uint32_t block = 0;
        const auto total = static_cast<uint32_t>(rate * 1.5);
        for (uint32_t done = 0; done < total; ++block) {
            const uint32_t sizes[] = {8192, 0, 1, 555, 8192};
            const uint32_t n = sizes[block % std::size(sizes)];
            const float bad = burst_values[block % std::size(burst_values)];
            std::vector<float> l(n), r(n);
            std::vector<bool> bad_l(n, false), bad_r(n, false);
            for (uint32_t k = 0; k < n; ++k) {
                l[k] = sig.next(1.0f);
                r[k] = sig.next(1.0f);
                // A burst of 1 to 64 samples somewhere in most blocks, on
                // one side or both.
                const uint32_t start = (block * 97u) % (n + 1);
                const uint32_t len = 1 + block % 64;
                if (block % 4 != 3 && k >= start && k < start + len) {
                    if (block % 3 != 1) {
                        l[k] = bad;
                        bad_l[k] = true;
                    }
                    if (block % 3 != 0) {
                        r[k] = bad;
                        bad_r[k] = true;
                    }
                }
            }
            d.block_with(l, r);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            for (uint32_t k = 0; k < n; ++k) {
                // Away from a non-finite input sample every output is finite;
                // the 1e30 bursts are finite and stay so everywhere.
                const bool dry_poisoned_l = bad_l[k] && !std::isfinite(bad);
                const bool dry_poisoned_r = bad_r[k] && !std::isfinite(bad);
                if (!dry_poisoned_l) {
                    ASSERT_TRUE(std::isfinite(d.out_l()[k])) << rate << " block " << block << " k " << k;
                }
                if (!dry_poisoned_r) {
                    ASSERT_TRUE(std::isfinite(d.out_r()[k])) << rate << " block " << block << " k " << k;
                }
            }
            done += n;
        }
        // The lines hold nothing that is not finite.
        const delay_instance& st = s.state();
        for (int32_t i = 0; i < DELAY_LINE_LENGTH; ++i) {
            ASSERT_TRUE(std::isfinite(st.echo.line_l[i]) && std::isfinite(st.echo.line_r[i])) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Sample rates.

TEST(BadRates, UnusableRatesGiveNoInstance)
{
    const double unusable[] = {
        0.0,
        -0.0,
        -48000.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::max(),
        1e300,
        // 50 ms of it no longer fits a 32-bit signed count.
        42949672960.0,
    };
    const LV2_Descriptor* desc = lv2_descriptor(0);
    for (const double rate : unusable) {
        EXPECT_EQ(desc->instantiate(desc, rate, "", nullptr), nullptr) << rate;
    }
}

// Rates no host uses but that still fit every count: an instance that
// stays within bounds, whose lines the guard no longer fits (the reads go
// silent), and which cleans up.
TEST(BadRates, ExtremeButUsableRatesRunSafely)
{
    const double usable[] = {1e-300, 0.5, 1.0, 100.0,
                             1e6, 1e9, 42949672940.0};
    for (const double rate : usable) {
        SCOPED_TRACE(rate);
        session s(rate);
        ASSERT_TRUE(s.ok());
        busy_settings(s);
        driver d(s, 4);
        bool finite = true;
        for (const uint32_t n : {0u, 1u, 8192u, 8192u, 100u}) {
            finite = d.block(n) && finite;
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
        EXPECT_TRUE(finite);
    }
}

}  // namespace
