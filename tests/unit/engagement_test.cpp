// Engagement: priming after activation or bypass, the fades, the bypass,
// trails, and state values the machine does not know.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/smoothing.hpp"
#include "dsp/biquad.hpp"
#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "tests/support/carried_state.hpp"
#include "tests/support/session.hpp"

namespace {

using namespace ostrevo;
using ostrevo::test::session;

constexpr double RATE = 48000.0;
constexpr int32_t FADE_LENGTH = 2400;  // 50 ms at 48000 Hz
constexpr uint32_t GUARD = 240;        // 5 ms at 48000 Hz
// The block's reciprocal of the fade length, in single precision.
constexpr float FADE_STEP = 1.0f / static_cast<float>(FADE_LENGTH);
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

float fade_factor(int32_t count)
{
    return static_cast<float>(count) * FADE_STEP;
}

// ---------------------------------------------------------------------------
// The engagement step and the switch-off rule on their own

struct priming_case {
    int32_t write_pos;
    float delay_l;
    float delay_r;
    bool starts;
};

const priming_case PRIMING_CASES[] = {
    {24240, 24000.0f, 24000.0f, false},  // equal is not past
    {24241, 24000.0f, 24000.0f, true},
    {24241, 24000.0f, 24001.0f, false},  // the right side not yet past
    {24241, 24001.0f, 24000.0f, false},  // nor the left
    {24242, 24000.0f, 24001.0f, true},
    {240, 0.0f, 0.0f, false},
    {241, 0.0f, 0.0f, true},
    {24239, 23999.3359375f, 23999.3359375f, false},
    {24240, 23999.3359375f, 23999.3359375f, true},
    // 240 + 0.99999994 rounds to 241 in single precision, so 241 is not
    // past it (it would be past the exact sum).
    {241, 0.99999994f, 0.99999994f, false},
    {242, 0.99999994f, 0.99999994f, true},
    {700000, NAN_F, 0.0f, false},
};

TEST(EngagementStep, PrimingEndsOnlyOncePastGuardPlusBothLengths)
{
    for (const priming_case& c : PRIMING_CASES) {
        int32_t engage = ENGAGE_PRIMING;
        int32_t fade_pos = 0;
        const wet_path w = engagement_step(engage, fade_pos, FADE_LENGTH, c.write_pos, GUARD,
                                           FADE_STEP, c.delay_l, c.delay_r);
        SCOPED_TRACE(testing::Message() << "write_pos " << c.write_pos << " delays " << c.delay_l
                                        << ", " << c.delay_r);
        EXPECT_EQ(w.audible, c.starts);
        EXPECT_EQ(engage, c.starts ? ENGAGE_FADE_IN : ENGAGE_PRIMING);
        EXPECT_EQ(fade_pos, 0);
        if (c.starts) {
            EXPECT_EQ(w.fade_factor, 0.0f);
        }
    }
}

// With the lengths standing still, the count of samples still priming that
// lets the loop take them in passes is the engagement's own, to the sample:
// one more would be heard as silence, one fewer costs nothing but time.
TEST(EngagementStep, PrimingSamplesLeftEndWhereTheStepEndsThePriming)
{
    constexpr uint32_t WANTED = 64;
    const struct {
        float delay_l, delay_r;
    } lengths[] = {{24000.0f, 24000.0f}, {17999.75f, 24000.5f}, {0.99999994f, 0.0f},
                   {1e-7f, 3.0f},        {768000.0f, 12.25f},   {NAN_F, 100.0f}};
    for (const auto& l : lengths) {
        const double last = priming_last_position(GUARD, l.delay_l, l.delay_r);
        // Around the end, and far from it on either side.
        const int32_t end = std::isfinite(last) ? static_cast<int32_t>(last) : 0;
        for (int32_t from : {end - 100, end - int32_t{WANTED}, end - 3, end, end + 1, end + 5}) {
            const int32_t write_pos = std::max(from, 0);
            uint32_t stepped = 0;
            while (stepped < WANTED) {
                int32_t engage = ENGAGE_PRIMING;
                int32_t fade_pos = 0;
                engagement_step(engage, fade_pos, FADE_LENGTH,
                                write_pos + static_cast<int32_t>(stepped), GUARD, FADE_STEP,
                                l.delay_l, l.delay_r);
                if (engage != ENGAGE_PRIMING) {
                    break;
                }
                ++stepped;
            }
            SCOPED_TRACE(testing::Message() << "delays " << l.delay_l << ", " << l.delay_r
                                            << " from " << write_pos);
            const uint32_t left = priming_samples_left(WANTED, write_pos, last);
            if (std::isnan(l.delay_l)) {
                EXPECT_EQ(left, 0u);  // not told: sample by sample
            } else {
                EXPECT_EQ(left, stepped);
            }
        }
    }
}

TEST(EngagementStep, FadeInCountsUpThenRuns)
{
    int32_t engage = ENGAGE_FADE_IN;
    int32_t fade_pos = 0;
    for (int32_t i = 0; i < FADE_LENGTH; ++i) {
        const wet_path w =
            engagement_step(engage, fade_pos, FADE_LENGTH, 30000, GUARD, FADE_STEP, 24000, 24000);
        ASSERT_TRUE(w.audible) << i;
        ASSERT_EQ(w.fade_factor, fade_factor(i)) << i;
        ASSERT_EQ(fade_pos, i + 1);
        ASSERT_EQ(engage, ENGAGE_FADE_IN);
    }
    for (int k = 0; k < 2; ++k) {
        const wet_path w =
            engagement_step(engage, fade_pos, FADE_LENGTH, 30000, GUARD, FADE_STEP, 24000, 24000);
        EXPECT_TRUE(w.audible);
        EXPECT_EQ(w.fade_factor, 1.0f);
        EXPECT_EQ(engage, ENGAGE_RUNNING);
        EXPECT_EQ(fade_pos, FADE_LENGTH);
    }
}

TEST(EngagementStep, FadeOutCountsDownThenBypasses)
{
    for (const int32_t start : {FADE_LENGTH, 1000}) {
        SCOPED_TRACE(start);
        int32_t engage = ENGAGE_FADE_OUT;
        int32_t fade_pos = start;
        for (int32_t i = start - 1; i >= 0; --i) {
            const wet_path w = engagement_step(engage, fade_pos, FADE_LENGTH, 30000, GUARD,
                                               FADE_STEP, 24000, 24000);
            ASSERT_TRUE(w.audible) << i;
            ASSERT_EQ(w.fade_factor, fade_factor(i)) << i;
            ASSERT_EQ(fade_pos, i);
            ASSERT_EQ(engage, ENGAGE_FADE_OUT);
        }
        const wet_path w =
            engagement_step(engage, fade_pos, FADE_LENGTH, 30000, GUARD, FADE_STEP, 24000, 24000);
        EXPECT_FALSE(w.audible);
        EXPECT_EQ(engage, ENGAGE_BYPASSED);
        EXPECT_EQ(fade_pos, 0);
    }
}

TEST(EngagementStep, UnknownStateIsSilentAndStays)
{
    for (const int32_t state : {7, 5, -1, std::numeric_limits<int32_t>::min()}) {
        int32_t engage = state;
        int32_t fade_pos = 1234;
        const wet_path w =
            engagement_step(engage, fade_pos, FADE_LENGTH, 30000, GUARD, FADE_STEP, 24000, 24000);
        EXPECT_FALSE(w.audible) << state;
        EXPECT_EQ(engage, state);
        EXPECT_EQ(fade_pos, 1234);
    }
}

struct switch_off_case {
    float enable;
    float trails;
    bool fades_out;
};

const switch_off_case SWITCH_OFF_CASES[] = {
    {0.0f, 0.0f, true},
    {-0.0f, -0.0f, true},
    {1.0f, 0.0f, false},
    {NAN_F, 0.0f, false},  // NaN counts as on
    {0.0f, 1.0f, false},   // trails: the echoes ring out instead
    {0.0f, NAN_F, false},
    {1.0f, 1.0f, false},
};

TEST(SwitchOffRule, StartsTheFadeOutFromEveryStateButTheBypass)
{
    for (const switch_off_case& c : SWITCH_OFF_CASES) {
        for (const int32_t state : {0, 1, 2, 3, 4, 7}) {
            int32_t engage = state;
            switch_off_rule(engage, c.enable, c.trails);
            const int32_t expected =
                c.fades_out && state != ENGAGE_BYPASSED ? int32_t{ENGAGE_FADE_OUT} : state;
            EXPECT_EQ(engage, expected)
                << "enable " << c.enable << " trails " << c.trails << " state " << state;
        }
    }
}

// ---------------------------------------------------------------------------
// A whole instance at 48000 Hz: 120 bpm, a quarter note on both sides, no
// modulation, no feedback. Every output sample is compared with the gains'
// own arithmetic, so the fade factor of each sample shows in the output.

// What a sample of a block is expected to be.
struct expectation {
    enum path_kind { silent, faded, bypassed } path;
    float factor;
    bool restarts;  // leaves the bypass: write_pos goes back to 0 first
};

expectation silent() { return {expectation::silent, 0.0f, false}; }
expectation faded(float factor) { return {expectation::faded, factor, false}; }
expectation bypassed() { return {expectation::bypassed, 0.0f, false}; }
expectation leaving_bypass() { return {expectation::silent, 0.0f, true}; }

class Engagement : public ::testing::Test {
protected:
    // Every slot the reads can reach holds this, so a read returns it
    // exactly whatever the fraction, and the wet signal of a sample is this
    // times its fade factor (below the normaliser's threshold).
    static constexpr float LINE_FILL = 0.5f;
    // A dry level other than 0 dB tells the bypass glide (toward 1) from
    // the dry smoother (toward 0.5).
    static constexpr float DRY_DB = -6.0f;

    void SetUp() override
    {
        ASSERT_TRUE(s.ok());
        ASSERT_EQ(s.state().echo.constants.fade_length, FADE_LENGTH);
        ASSERT_EQ(s.state().echo.constants.modulation_guard, GUARD);
        s.controls[PORT_DRY_LEVEL] = DRY_DB;
        // Old audio in the lines before activation: a read that should not
        // happen would show in the output.
        fill_lines(DELAY_LINE_LENGTH);
        s.activate();
        dry_step = expf(DRY_DB * 0.115129255f) * SMOOTH_SHARE;
    }

    void fill_lines(int32_t count)
    {
        std::fill(s.state().echo.line_l, s.state().echo.line_l + count, LINE_FILL);
        std::fill(s.state().echo.line_r, s.state().echo.line_r + count, LINE_FILL);
    }

    static float signal_l(uint64_t t) { return 0.25f + static_cast<float>(t % 97) * 0.005f; }
    static float signal_r(uint64_t t) { return -0.2f - static_cast<float>(t % 89) * 0.004f; }

    // Runs one block of n samples and checks every output sample, and (with
    // check_lines) every value written into the lines, against the expected
    // gains; what(k) says what sample k should be.
    template <typename What>
    testing::AssertionResult run_expecting(uint32_t n, What what)
    {
        in_l.resize(n);
        in_r.resize(n);
        out_l.assign(n, NAN_F);
        out_r.assign(n, NAN_F);
        for (uint32_t k = 0; k < n; ++k) {
            in_l[k] = signal_l(clock + k);
            in_r[k] = signal_r(clock + k);
        }
        int32_t pos = s.state().echo.carried.write_pos;
        s.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), n);
        const uint64_t first = clock;
        clock += n;

        for (uint32_t k = 0; k < n; ++k) {
            const expectation e = what(k);
            const float x_l = in_l[k];
            const float x_r = in_r[k];
            float expect_l;
            float expect_r;
            dry = dry * SMOOTH_KEEP;
            if (e.path == expectation::bypassed) {
                dry = dry + BYPASS_DRY_STEP;
                expect_l = dry * x_l;
                expect_r = x_r * dry;
            } else {
                dry = dry + dry_step;
                send = smooth_step(send, SMOOTH_KEEP, e.restarts ? PRIMING_SEND_STEP : send_increment);
                wet = smooth_step(wet, SMOOTH_KEEP, UNITY_STEP);
                const float norm = e.path == expectation::faded ? LINE_FILL * e.factor : 0.0f;
                expect_l = std::fma(dry, x_l, norm * wet);
                expect_r = std::fma(dry, x_r, norm * wet);
                if (e.restarts) {
                    pos = 0;
                }
                if (check_lines && (s.state().echo.line_l[pos] != x_l * send ||
                                    s.state().echo.line_r[pos] != x_r * send)) {
                    return testing::AssertionFailure()
                           << "sample " << first + k << " (block sample " << k
                           << "): line slot " << pos << " holds " << s.state().echo.line_l[pos] << ", "
                           << s.state().echo.line_r[pos] << ", expected " << x_l * send << ", "
                           << x_r * send;
                }
                pos = pos == DELAY_LINE_LENGTH - 1 ? 0 : pos + 1;
            }
            if (out_l[k] != expect_l || out_r[k] != expect_r) {
                return testing::AssertionFailure()
                       << "sample " << first + k << " (block sample " << k << "): output "
                       << out_l[k] << ", " << out_r[k] << ", expected " << expect_l << ", "
                       << expect_r;
            }
        }
        if (s.state().echo.carried.write_pos != pos) {
            return testing::AssertionFailure()
                   << "write_pos " << s.state().echo.carried.write_pos << ", expected " << pos;
        }
        if (s.state().echo.carried.dry_gain != dry || s.state().echo.carried.wet_gain != wet ||
            s.state().echo.carried.send_gain != send) {
            return testing::AssertionFailure() << "gains at the block end differ";
        }
        return testing::AssertionSuccess();
    }

    testing::AssertionResult run_expecting(uint32_t n, expectation e)
    {
        return run_expecting(n, [e](uint32_t) { return e; });
    }

    // Priming after activation: the samples writing 0 to 24239 are silent.
    // Afterwards the primed region is overwritten with LINE_FILL, so the
    // fades read a known constant.
    void prime()
    {
        ASSERT_TRUE(run_expecting(24240, silent()));
        ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_PRIMING);
        ASSERT_EQ(s.state().echo.carried.write_pos, 24240);
        fill_lines(24240);
    }

    void reach_running()
    {
        prime();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(run_expecting(1, faded(0.0f)));
        ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_FADE_IN);
        ASSERT_TRUE(run_expecting(FADE_LENGTH, [](uint32_t k) {
            return faded(fade_factor(static_cast<int32_t>(k)));
        }));
        ASSERT_TRUE(run_expecting(1, faded(1.0f)));
        ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
        ASSERT_EQ(s.state().echo.carried.fade_pos, FADE_LENGTH);
    }

    session s{RATE, false};
    float dry_step = 0.0f;
    float send_increment = UNITY_STEP;
    bool check_lines = true;
    // The gains as the expected arithmetic has them, from activation on.
    float dry = 0.0f;
    float wet = 0.0f;
    float send = 0.0f;
    uint64_t clock = 0;
    std::vector<float> in_l, in_r, out_l, out_r;
};

TEST_F(Engagement, PrimesThenFadesInThenRuns)
{
    ASSERT_TRUE(run_expecting(24239, silent()));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_PRIMING);
    // The sample writing 24239 is still primed and silent.
    ASSERT_TRUE(run_expecting(1, silent()));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_PRIMING);
    EXPECT_EQ(s.state().echo.carried.write_pos, 24240);
    EXPECT_EQ(s.state().echo.carried.delay_l, 23999.3359375f);
    EXPECT_EQ(s.state().echo.carried.delay_r, 23999.3359375f);
    fill_lines(24240);

    // The sample writing 24240 starts the fade-in with factor 0.
    ASSERT_TRUE(run_expecting(1, faded(0.0f)));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_FADE_IN);
    EXPECT_EQ(s.state().echo.carried.fade_pos, 0);

    // Writing 24241 to 26640: factors 0, 1/2400, ..., 2399/2400.
    ASSERT_TRUE(run_expecting(FADE_LENGTH, [](uint32_t k) {
        return faded(fade_factor(static_cast<int32_t>(k)));
    }));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_FADE_IN);
    EXPECT_EQ(s.state().echo.carried.fade_pos, FADE_LENGTH);
    EXPECT_EQ(s.state().echo.carried.write_pos, 26641);

    ASSERT_TRUE(run_expecting(1, faded(1.0f)));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
    ASSERT_TRUE(run_expecting(500, faded(1.0f)));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
    EXPECT_EQ(s.state().echo.carried.fade_pos, FADE_LENGTH);
}

TEST_F(Engagement, FadeOutFromRunningEndsInBypass)
{
    reach_running();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(run_expecting(50, faded(1.0f)));
    const int32_t write_pos = s.state().echo.carried.write_pos;

    s.controls[PORT_ENABLE] = 0.0f;
    // 2399/2400 down to 0, one silent sample, then the bypass, all in one
    // block.
    ASSERT_TRUE(run_expecting(FADE_LENGTH + 1 + 600, [](uint32_t k) {
        const auto i = static_cast<int32_t>(k);
        if (i < FADE_LENGTH) {
            return faded(fade_factor(FADE_LENGTH - 1 - i));
        }
        return i == FADE_LENGTH ? silent() : bypassed();
    }));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_BYPASSED);
    EXPECT_EQ(s.state().echo.carried.fade_pos, 0);
    // The silent sample still writes; the bypass does not.
    EXPECT_EQ(s.state().echo.carried.write_pos, write_pos + FADE_LENGTH + 1);
    // Gliding to unity, whatever the dry level port (-6 dB) says.
    EXPECT_GT(s.state().echo.carried.dry_gain, 0.99f);
}

TEST_F(Engagement, SwitchOffDuringFadeInFadesOutFromWhereItStands)
{
    prime();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(run_expecting(1, faded(0.0f)));
    ASSERT_TRUE(run_expecting(1000, [](uint32_t k) {
        return faded(fade_factor(static_cast<int32_t>(k)));
    }));
    ASSERT_EQ(s.state().echo.carried.fade_pos, 1000);

    s.controls[PORT_ENABLE] = 0.0f;
    ASSERT_TRUE(run_expecting(1000, [](uint32_t k) {
        return faded(fade_factor(999 - static_cast<int32_t>(k)));
    }));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_FADE_OUT);
    EXPECT_EQ(s.state().echo.carried.fade_pos, 0);
    ASSERT_TRUE(run_expecting(1, silent()));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_BYPASSED);
    ASSERT_TRUE(run_expecting(20, bypassed()));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_BYPASSED);
}

TEST_F(Engagement, SwitchOnDuringFadeOutLetsItFinishFirst)
{
    reach_running();
    ASSERT_FALSE(HasFatalFailure());
    s.controls[PORT_ENABLE] = 0.0f;
    ASSERT_TRUE(run_expecting(1200, [](uint32_t k) {
        return faded(fade_factor(FADE_LENGTH - 1 - static_cast<int32_t>(k)));
    }));
    ASSERT_EQ(s.state().echo.carried.fade_pos, 1200);

    s.controls[PORT_ENABLE] = 1.0f;
    // The fade-out runs on to 0, one silent sample ends it, and the next
    // sample leaves the bypass at once.
    ASSERT_TRUE(run_expecting(1202, [](uint32_t k) {
        const auto i = static_cast<int32_t>(k);
        if (i < 1200) {
            return faded(fade_factor(1199 - i));
        }
        return i == 1200 ? silent() : leaving_bypass();
    }));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_PRIMING);
    EXPECT_EQ(s.state().echo.carried.write_pos, 1);
    EXPECT_EQ(s.state().echo.carried.fade_pos, 0);
}

TEST_F(Engagement, LeavingTheBypassRestartsTheLinesWithFilteredInput)
{
    // The input low-pass runs from the start, so it is warmed up and its
    // output differs from its input.
    s.controls[PORT_IN_LP_ENABLE] = 1.0f;
    s.controls[PORT_IN_LP_FREQ] = 2000.0f;
    check_lines = false;
    reach_running();
    ASSERT_FALSE(HasFatalFailure());
    s.controls[PORT_ENABLE] = 0.0f;
    ASSERT_TRUE(run_expecting(FADE_LENGTH + 1 + 100, [](uint32_t k) {
        const auto i = static_cast<int32_t>(k);
        if (i < FADE_LENGTH) {
            return faded(fade_factor(FADE_LENGTH - 1 - i));
        }
        return i == FADE_LENGTH ? silent() : bypassed();
    }));
    ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_BYPASSED);

    // The filtered input of the next samples, through copies of the
    // sections restarted as the sample that leaves the bypass restarts them:
    // three samples of warm-up, then the filter's own output.
    biquad lp_l = s.state().echo.in_lp_l;
    biquad lp_r = s.state().echo.in_lp_r;
    biquad_reset(lp_l);
    biquad_reset(lp_r);
    const float slot5_l = s.state().echo.line_l[5];
    const float slot5_r = s.state().echo.line_r[5];

    s.controls[PORT_ENABLE] = 1.0f;
    for (int32_t k = 0; k < 5; ++k) {
        const float send_l = biquad_lowpass(lp_l, signal_l(clock), 2000.0f, 0.707f, RATE);
        const float send_r = biquad_lowpass(lp_r, signal_r(clock), 2000.0f, 0.707f, RATE);
        ASSERT_EQ(send_l == 0.0f, k < 3) << k;
        ASSERT_TRUE(run_expecting(1, k == 0 ? leaving_bypass() : silent()));
        EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_PRIMING);
        EXPECT_EQ(s.state().echo.carried.write_pos, k + 1);
        EXPECT_EQ(s.state().echo.carried.fade_pos, 0);
        EXPECT_EQ(s.state().echo.line_l[k], send_l * send) << k;
        EXPECT_EQ(s.state().echo.line_r[k], send_r * send) << k;
    }
    EXPECT_EQ(s.state().echo.line_l[5], slot5_l);
    EXPECT_EQ(s.state().echo.line_r[5], slot5_r);

    // Priming begins again from slot 0: the fade-in starts at 24240.
    ASSERT_TRUE(run_expecting(24235, silent()));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_PRIMING);
    ASSERT_TRUE(run_expecting(1, faded(0.0f)));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_FADE_IN);
}

TEST_F(Engagement, BypassHoldsEverythingButTheDryGain)
{
    // Everything that can move is moving: filters, modulation, feedback.
    for (const uint32_t port : {PORT_IN_LP_ENABLE, PORT_IN_HP_ENABLE, PORT_LOOP_LP_ENABLE,
                                PORT_LOOP_HP_ENABLE, PORT_MOD_ENABLE}) {
        s.controls[port] = 1.0f;
    }
    s.controls[PORT_FEEDBACK] = 40.0f;
    s.controls[PORT_CROSSFEED] = 20.0f;
    for (int b = 0; b < 60; ++b) {
        s.run_constant(500, 0.3f, -0.2f);
    }
    ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
    s.controls[PORT_ENABLE] = 0.0f;
    s.run_constant(FADE_LENGTH + 1, 0.3f, -0.2f);
    ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_BYPASSED);
    ASSERT_GT(s.state().echo.carried.mod.mod_depth, 0.0f);
    ASSERT_GT(s.state().echo.carried.env[0], 0.0f);

    auto before = std::make_unique<delay_instance>();
    std::memcpy(before.get(), &s.state(), sizeof(delay_instance));

    // Ports that would move targets if anything ran.
    s.controls[PORT_TEMPO] = 90.0f;
    s.controls[PORT_WET_LEVEL] = -10.0f;
    s.controls[PORT_DRY_LEVEL] = 3.0f;
    s.controls[PORT_FEEDBACK] = 80.0f;
    s.controls[PORT_CROSSFEED] = 50.0f;
    s.controls[PORT_MOD_RATE] = 2.0f;
    s.controls[PORT_IN_LP_FREQ] = 3000.0f;
    s.controls[PORT_LOOP_HP_FREQ] = 300.0f;
    float dry_gain = before->echo.carried.dry_gain;
    for (int b = 0; b < 3; ++b) {
        in_l.resize(300);
        in_r.resize(300);
        out_l.assign(300, NAN_F);
        out_r.assign(300, NAN_F);
        for (uint32_t k = 0; k < 300; ++k) {
            in_l[k] = signal_l(clock + k);
            in_r[k] = signal_r(clock + k);
        }
        clock += 300;
        s.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), 300);
        for (uint32_t k = 0; k < 300; ++k) {
            dry_gain = dry_gain * SMOOTH_KEEP;
            dry_gain = dry_gain + BYPASS_DRY_STEP;
            ASSERT_EQ(out_l[k], dry_gain * in_l[k]) << k;
            ASSERT_EQ(out_r[k], in_r[k] * dry_gain) << k;
        }
    }

    const delay_instance& now = s.state();
    // Only the dry gain moved; everything else the run carries held.
    echo_carried want = before->echo.carried;
    want.dry_gain = dry_gain;
    want.engage = ENGAGE_BYPASSED;
    expect_same_carried(now.echo.carried, want);
    EXPECT_NE(now.echo.carried.dry_gain, before->echo.carried.dry_gain);
    const biquad echo_state::*sections[] = {
        &echo_state::loop_lp_l, &echo_state::loop_lp_r, &echo_state::loop_hp_l,
        &echo_state::loop_hp_r, &echo_state::in_lp_l,   &echo_state::in_lp_r,
        &echo_state::in_hp_l,   &echo_state::in_hp_r};
    for (const auto section : sections) {
        EXPECT_EQ(std::memcmp(&(now.echo.*section), &(before->echo.*section), sizeof(biquad)), 0);
    }
    EXPECT_EQ(std::memcmp(now.echo.line_l, before->echo.line_l, sizeof now.echo.line_l), 0);
    EXPECT_EQ(std::memcmp(now.echo.line_r, before->echo.line_r, sizeof now.echo.line_r), 0);
}

TEST_F(Engagement, TrailsKeepRunningWhileTheSendDecays)
{
    reach_running();
    ASSERT_FALSE(HasFatalFailure());
    const float send_before = s.state().echo.carried.send_gain;
    s.controls[PORT_ENABLE] = 0.0f;
    s.controls[PORT_TRAILS] = 1.0f;
    // Each written value is the input times a send gain that decays as
    // fma(send_gain, 0.99, 0): the line contents show it sample by sample.
    send_increment = 0.0f;
    ASSERT_TRUE(run_expecting(2000, faded(1.0f)));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
    EXPECT_EQ(s.state().echo.carried.fade_pos, FADE_LENGTH);
    EXPECT_LT(s.state().echo.carried.send_gain, send_before * 1e-8f);

    // Trails off with the effect still off: the next block fades out.
    s.controls[PORT_TRAILS] = 0.0f;
    send_increment = UNITY_STEP;
    ASSERT_TRUE(run_expecting(1, faded(fade_factor(FADE_LENGTH - 1))));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_FADE_OUT);
}

TEST_F(Engagement, UnknownStateCarriesOnlyTheDrySignal)
{
    reach_running();
    ASSERT_FALSE(HasFatalFailure());
    s.state().echo.carried.engage = 7;
    const float env_l = s.state().echo.carried.env[0];
    const float env_r = s.state().echo.carried.env[1];
    ASSERT_GT(env_l, 0.0f);

    // Silent wet path, the lines still fed (run_expecting checks both).
    ASSERT_TRUE(run_expecting(500, silent()));
    EXPECT_EQ(s.state().echo.carried.engage, 7);
    EXPECT_EQ(s.state().echo.carried.fade_pos, FADE_LENGTH);
    EXPECT_EQ(s.state().echo.carried.env[0], env_l);
    EXPECT_EQ(s.state().echo.carried.env[1], env_r);

    // Off with trails leaves it alone; off without trails fades out, in a
    // block of no samples already.
    s.controls[PORT_ENABLE] = 0.0f;
    s.controls[PORT_TRAILS] = 1.0f;
    send_increment = 0.0f;
    ASSERT_TRUE(run_expecting(10, silent()));
    EXPECT_EQ(s.state().echo.carried.engage, 7);
    s.controls[PORT_TRAILS] = 0.0f;
    send_increment = UNITY_STEP;
    ASSERT_TRUE(run_expecting(0, silent()));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_FADE_OUT);
    ASSERT_TRUE(run_expecting(1, faded(fade_factor(FADE_LENGTH - 1))));
    EXPECT_EQ(s.state().echo.carried.fade_pos, FADE_LENGTH - 1);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A restart counts as clearing the lines

// The loudest output sample of `seconds` of silent input.
float loudest_over_silence(session& s, double seconds)
{
    float loudest = 0.0f;
    for (uint32_t done = 0; done < static_cast<uint32_t>(seconds * RATE); done += 512) {
        s.run_constant(512);
        for (size_t k = 0; k < 512; ++k) {
            loudest = std::max({loudest, std::fabs(s.last_out_l()[k]), std::fabs(s.last_out_r()[k])});
        }
    }
    return loudest;
}

TEST(Restart, OldAudioIsNeverHeardWhenTheDelaysGrowPastTheNewAudio)
{
    // 17 s of noise fill both lines; after the restart the input is silent,
    // short delays prime and fade in, and then delays of several seconds
    // reach back past slot 0 into what the lines held before.
    enum class restart { bypass, activate };
    for (const restart how : {restart::bypass, restart::activate}) {
        SCOPED_TRACE(how == restart::bypass ? "through the bypass" : "through activate");
        session s(RATE);
        std::vector<float> noise_l(4096), noise_r(4096), out_l(4096), out_r(4096);
        uint32_t seed = 1;
        const auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        };
        for (uint32_t done = 0; done < static_cast<uint32_t>(17.0 * RATE); done += 4096) {
            for (size_t k = 0; k < 4096; ++k) {
                noise_l[k] = noise();
                noise_r[k] = noise();
            }
            s.run(noise_l.data(), noise_r.data(), out_l.data(), out_r.data(), 4096);
        }
        ASSERT_TRUE(s.state().echo.carried.engage == ENGAGE_RUNNING);
        if (how == restart::bypass) {
            s.controls[PORT_ENABLE] = 0.0f;
            loudest_over_silence(s, 1.0);
            ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_BYPASSED);
            s.controls[PORT_ENABLE] = 1.0f;
        } else {
            s.deactivate();
            s.activate();
        }
        s.controls[PORT_TEMPO] = 300.0f;
        s.controls[PORT_DIVISION_L] = 12.0f;
        s.controls[PORT_DIVISION_R] = 12.0f;
        EXPECT_EQ(loudest_over_silence(s, 1.0), 0.0f);
        ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
        s.controls[PORT_TEMPO] = 20.0f;
        s.controls[PORT_DIVISION_L] = 2.0f;
        s.controls[PORT_DIVISION_R] = 0.0f;
        EXPECT_EQ(loudest_over_silence(s, 3.0), 0.0f) << "old audio came back";
    }
}

// The sample that leaves the bypass restarts both envelopes and every
// filter section, in use or not, before anything else of it runs, as
// activate does; the block update's caches stay as they were. The bypass
// may have held through the blocks before, or begun in the very block
// (switched on again during the fade-out).
TEST(Restart, LeavingTheBypassRestartsTheFiltersAndTheEnvelopes)
{
    struct leave_case {
        const char* name;
        uint32_t off_frames;  // one block switched off
        uint32_t on_frames;  // then one switched on, ending with the leaving sample
    };
    const leave_case cases[] = {
        {"after blocks in the bypass", 4800, 1},
        // 600 samples into the fade-out: 1800 more, a silent one, the leave.
        {"within the block that ends the fade-out", 600, 1802},
    };
    const biquad echo_state::*loop_sections[] = {&echo_state::loop_lp_l, &echo_state::loop_lp_r,
                                                  &echo_state::loop_hp_l, &echo_state::loop_hp_r};
    for (const leave_case& c : cases) {
        SCOPED_TRACE(c.name);
        session s(RATE);
        for (const uint32_t port : {PORT_IN_LP_ENABLE, PORT_IN_HP_ENABLE, PORT_LOOP_LP_ENABLE,
                                    PORT_LOOP_HP_ENABLE}) {
            s.controls[port] = 1.0f;
        }
        s.controls[PORT_FEEDBACK] = 60.0f;
        s.controls[PORT_TEMPO] = 480.0f;  // echoes an eighth of a second late
        std::vector<float> in_l, in_r, out_l, out_r;
        uint32_t seed = 5;
        const auto run = [&](uint32_t n) {
            for (std::vector<float>* v : {&in_l, &in_r}) {
                v->resize(n);
                for (float& x : *v) {
                    seed = seed * 1664525u + 1013904223u;
                    x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
                }
            }
            out_l.resize(n);
            out_r.resize(n);
            s.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), n);
        };
        for (int block = 0; block < 40; ++block) {
            run(1200);
        }
        ASSERT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
        s.controls[PORT_ENABLE] = 0.0f;
        run(c.off_frames);
        auto before = std::make_unique<delay_instance>();
        std::memcpy(before.get(), &s.state(), sizeof(delay_instance));
        ASSERT_GT(before->echo.carried.env[0], 0.0f);
        ASSERT_GT(before->echo.carried.env[1], 0.0f);

        s.controls[PORT_ENABLE] = 1.0f;
        run(c.on_frames);
        const echo_state& now = s.state().echo;
        ASSERT_EQ(now.carried.engage, ENGAGE_PRIMING);
        ASSERT_EQ(now.carried.write_pos, 1) << "the block's last sample left the bypass";
        EXPECT_EQ(now.carried.env[0], 0.0f);
        EXPECT_EQ(now.carried.env[1], 0.0f);
        // Priming, the loop filters have not run since.
        for (const auto section : loop_sections) {
            biquad want = before->echo.*section;
            ASSERT_EQ(want.warmup, 3u);
            biquad_reset(want);
            EXPECT_EQ(std::memcmp(&(now.*section), &want, sizeof(biquad)), 0);
        }
        // The input filters took the leaving sample's input after the restart.
        const auto& k = s.controls;
        const struct {
            const biquad echo_state::*lp;
            const biquad echo_state::*hp;
            float x;
        } sides[] = {{&echo_state::in_lp_l, &echo_state::in_hp_l, in_l.back()},
                     {&echo_state::in_lp_r, &echo_state::in_hp_r, in_r.back()}};
        for (const auto& side : sides) {
            biquad lp = before->echo.*side.lp;
            biquad hp = before->echo.*side.hp;
            biquad_reset(lp);
            biquad_reset(hp);
            const float low = biquad_lowpass(lp, side.x, k[PORT_IN_LP_FREQ], k[PORT_IN_LP_Q], RATE);
            biquad_highpass(hp, low, k[PORT_IN_HP_FREQ], k[PORT_IN_HP_Q], RATE);
            EXPECT_EQ(std::memcmp(&(now.*side.lp), &lp, sizeof(biquad)), 0);
            EXPECT_EQ(std::memcmp(&(now.*side.hp), &hp, sizeof(biquad)), 0);
        }
        EXPECT_EQ(std::memcmp(&now.caches, &before->echo.caches, sizeof(block_caches)), 0);
    }
}

TEST(Restart, LinesReadAsStoredOnceTheWriteIndexHasGoneRound)
{
    // Silence written since the restart, then a whole round of the lines:
    // a delay as long as the line then hears what was written a round ago.
    session s(RATE);
    s.run_constant(4096);
    EXPECT_TRUE(s.state().echo.carried.lines_fresh);
    uint32_t done = 4096;
    while (done < static_cast<uint32_t>(DELAY_LINE_LENGTH)) {
        s.run_constant(4096, 0.25f, -0.25f);
        done += 4096;
    }
    EXPECT_FALSE(s.state().echo.carried.lines_fresh);
    s.controls[PORT_DIVISION_L] = 2.0f;
    s.controls[PORT_TEMPO] = 1.0f;  // the longest delay the lines hold
    s.controls[PORT_DRY_LEVEL] = -200.0f;
    s.controls[PORT_WET_LEVEL] = 0.0f;
    float loudest = 0.0f;
    for (int block = 0; block < 60; ++block) {
        s.run_constant(4096);
        for (float v : s.last_out_l()) {
            loudest = std::max(loudest, std::fabs(v));
        }
    }
    EXPECT_GT(loudest, 0.1f) << "a full round of the lines reads as stored";
}

}  // namespace
