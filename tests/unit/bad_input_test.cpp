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
#include "ports/port_table.hpp"
#include "tests/support/awkward_input.hpp"
#include "tests/support/session.hpp"

namespace {

using ostrevo::block_caches;
using ostrevo::delay_instance;
using ostrevo::test::busy_settings;
using ostrevo::test::driver;
using ostrevo::test::noise;
using ostrevo::test::named_value;
using ostrevo::test::BAD_VALUES;
using ostrevo::test::session;
using namespace ostrevo;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

const double RATES[] = {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0};

constexpr uint32_t FIRST_CONTROL_IN = PORT_ENABLE;
constexpr uint32_t LAST_CONTROL_IN = PORT_LOOP_HP_Q;

// Brings a busy session into the running state with its lines full, and
// keeps a copy to start every case from.
class warm_session {
public:
    explicit warm_session(double rate) : s(rate), snapshot_(new delay_instance)
    {
        busy_settings(s);
        driver d(s, 7);
        while (s.state().echo.carried.engage != ENGAGE_RUNNING) {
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
            for (const float v : {st.echo.carried.dry_gain, st.echo.carried.wet_gain, st.echo.carried.send_gain, st.echo.carried.feedback_gain,
                                  st.echo.carried.crossfeed_gain, st.echo.carried.delay_l, st.echo.carried.delay_r, st.echo.carried.mod.mod_depth,
                                  st.echo.carried.mod.lfo_phase, st.echo.carried.env[0], st.echo.carried.env[1], st.echo.loop_lp_l.y1, st.echo.in_hp_r.x1}) {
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
// What awkward values do past the reading rules (control_reading_test).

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
    ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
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
    EXPECT_TRUE(std::isnan(s.state().echo.carried.mod.lfo_phase));
    for (int block = 0; block < 3; ++block) {
        d.block(4096, 0.0f);
        for (float v : d.out_l()) {
            ASSERT_EQ(v, 0.0f);
        }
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
    EXPECT_GT(std::fabs(s.state().echo.carried.env[0]) + std::fabs(s.state().echo.carried.env[1]), 0.0f);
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

}  // namespace
