// The block-rate update: the delay targets at the line's capacity, the
// caches that keep the conversions out of steady blocks, the ping-pong and
// switch-off rules, and the block values. The reading rules of the control
// ports themselves are in control_reading_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/delay_capacity.hpp"
#include "dsp/smoothing.hpp"
#include "dsp/tempo_length.hpp"
#include "engine/block_update.hpp"
#include "engine/echo_start.hpp"
#include "plugin/control_ports.hpp"
#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "tests/support/block_update_fixture.hpp"
#include "tests/support/carried_state.hpp"
#include "tests/support/session.hpp"

namespace {

using namespace ostrevo;
using test::session;
using namespace ostrevo::test::block_update_fixture;

// --- Delay targets at the capacity -----------------------------------------

TEST(BlockUpdateCapacity, TempoZeroGivesTheLongestLengthThatFits)
{
    // The guard figures equal 5 ms of samples rounded up: 44100 Hz gives 220.5 and so 221, 22050
    // Hz gives 110.25 and so 111. They are written out so that a change to the derivation shows
    // here, before the length checks that subtract them.
    struct rate_case {
        double rate;
        uint32_t guard;
    };
    const rate_case cases[] = {
        {48000.0, 240}, {44100.0, 221}, {22050.0, 111}, {96000.0, 480}, {192000.0, 960},
    };
    for (const auto& c : cases) {
        session s(c.rate);
        ASSERT_TRUE(s.ok());
        ASSERT_EQ(s.state().echo.constants.modulation_guard, c.guard);
        // A tempo of +0 makes the beat 60 / 0, an infinite length, whatever fraction the division
        // then takes. Both sides must therefore land on the same finite cap, even though their
        // divisions sit far apart at 0 and 14.
        s.controls[PORT_TEMPO] = 0.0f;
        s.controls[PORT_DIVISION_L] = 0.0f;
        s.controls[PORT_DIVISION_R] = 14.0f;
        // division_r differs from its cache (0 since instantiate), so the
        // first block recomputes even at tempo 0.
        s.run_constant(0);
        // The cap is one sample less than the shortest length whose sum with the guard reaches
        // 769000. With guard 240 that is 768999 - 240 = 768759, which a float holds exactly, so
        // the comparisons below can ask for equality.
        const auto longest = static_cast<float>(768999u - c.guard);
        EXPECT_EQ(s.state().echo.caches.target_delay_l, longest) << "rate " << c.rate;
        EXPECT_EQ(s.state().echo.caches.target_delay_r, longest) << "rate " << c.rate;
        EXPECT_EQ(s.controls[PORT_TEMPO_OUT], 0.0f) << "rate " << c.rate;
    }
    // The mirror case: here the left division moves away from its zero cache, which is enough to
    // trigger the conversion at tempo 0.
    session s48;
    s48.controls[PORT_TEMPO] = 0.0f;
    s48.controls[PORT_DIVISION_L] = 1.0f;
    s48.run_constant(0);
    EXPECT_EQ(s48.state().echo.caches.target_delay_l, 768759.0f);
}

TEST_F(BlockUpdate, CapacityClampAtItsBoundary)
{
    // Find the tempo whose beat is exactly 768760 samples at 48000 Hz, the
    // shortest length that guard 240 pushes to the end of the line.
    float tempo = 60.0f * 48000.0f / 768760.0f;
    // Length falls as tempo rises, so this loop raises the tempo one representable step at a time
    // while the beat is too long, and the next lowers it while the beat is too short. The starting
    // value of about 3.746 bpm is already within rounding of the goal, so 64 steps are ample.
    for (int step = 0; step < 64 && tempo_delay_samples(3, 48000.0, tempo) > 768760.0f; ++step) {
        tempo = std::nextafter(tempo, INF);
    }
    for (int step = 0; step < 64 && tempo_delay_samples(3, 48000.0, tempo) < 768760.0f; ++step) {
        tempo = std::nextafter(tempo, 0.0f);
    }
    // The step limits let both loops end without a hit, and rounding could skip the wanted length
    // altogether. The boundary checks below mean nothing unless the length is exactly 768760, so
    // the test stops here otherwise.
    ASSERT_EQ(tempo_delay_samples(3, 48000.0, tempo), 768760.0f);
    // The next faster tempo gives a length just short of it, which fits.
    float faster = std::nextafter(tempo, INF);
    // Neighbouring tempos can round to the same length, so one step up may not be enough. The loop
    // goes on to the first tempo whose length really drops below 768760.
    while (tempo_delay_samples(3, 48000.0, faster) >= 768760.0f) {
        faster = std::nextafter(faster, INF);
    }
    const float fitting = tempo_delay_samples(3, 48000.0, faster);
    // The same sum in single precision that decides the clamp. Floats of this size are 0.0625
    // apart, so a length just under 768760 plus 240 stays below 769000 and does not round up to
    // it.
    ASSERT_LT(240.0f + fitting, 769000.0f);

    // Here 240 + 768760 is exactly 769000, which already counts as too long: the boundary belongs
    // to the clamped side.
    port(PORT_TEMPO) = tempo;
    s.run_constant(0);
    EXPECT_EQ(st().echo.caches.target_delay_l, 768759.0f);
    EXPECT_EQ(st().echo.caches.target_delay_r, 768759.0f);

    port(PORT_TEMPO) = faster;
    s.run_constant(0);
    EXPECT_EQ(st().echo.caches.target_delay_l, fitting);
    // The fitting length lies between 768759 and 768760, so it is longer than the value a clamped
    // side gets. The clamp is therefore not a plain minimum with 768759: a length that fits passes
    // through with its fraction intact, and a slightly faster tempo can give a slightly longer
    // delay.
    EXPECT_GT(st().echo.caches.target_delay_l, 768759.0f);

    // Each side is clamped by itself: three beats at 10 bpm do not fit,
    // a thirty-second note does.
    port(PORT_TEMPO) = 10.0f;
    // At 10 bpm a beat is 6 s or 288000 samples. Three beats make 864000, beyond the line, while a
    // thirty-second note, an eighth of a beat, makes 36000.
    port(PORT_DIVISION_L) = 2.0f;
    port(PORT_DIVISION_R) = 12.0f;
    s.run_constant(0);
    EXPECT_EQ(st().echo.caches.target_delay_l, 768759.0f);
    EXPECT_EQ(st().echo.caches.target_delay_r, tempo_delay_samples(12, 48000.0, 10.0f));
}

TEST_F(BlockUpdate, NegativeAndNotANumberLengthsPassUnclamped)
{
    // The lengths are for one beat at 48000 Hz, that is 60 / tempo * 48000: -120 gives -0.5 s or
    // -24000 samples, -0 gives minus infinity, and the two infinities give zeros of their own
    // sign. The limit acts at the upper end, so none of these is replaced by 768759, in contrast
    // to +0.
    struct tempo_case {
        float tempo;
        float length;
    };
    const tempo_case cases[] = {
        {-120.0f, -24000.0f},
        {-0.0f, -INF},
        {NOT_A_NUMBER, NOT_A_NUMBER},
        {INF, 0.0f},
        {-INF, -0.0f},
    };
    for (const auto& c : cases) {
        port(PORT_TEMPO) = c.tempo;
        s.run_constant(0);
        // The table holds NaN, which is unequal even to itself, so a plain EXPECT_EQ could not
        // pass for that row.
        expect_same(st().echo.caches.target_delay_l, c.length, "tempo " + show(c.tempo));
        expect_same(st().echo.caches.target_delay_r, c.length, "tempo " + show(c.tempo));
        expect_same(port(PORT_TEMPO_OUT), c.tempo, "tempo_out at " + show(c.tempo));
        // Going back to 120 bpm puts finite targets of 24000 in place between cases. A case that
        // failed to convert would then show 24000 and not a leftover from the row before.
        port(PORT_TEMPO) = 120.0f;
        s.run_constant(0);
    }
}

// --- Ping-pong ---------------------------------------------------------------

TEST_F(BlockUpdate, PingPongRoundTripWithFeedbackHeldAtFifty)
{
    port(PORT_FEEDBACK) = 50.0f;
    // Formed with the same single-precision product as the conversion, so that the targets can be
    // compared exactly.
    const float half = 50.0f * 0.01f;
    struct step {
        float ping_pong;
        float feedback_target;
    };
    // NaN and -1 count as on, -0 as off.
    const step steps[] = {
        {0.0f, half}, {1.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, half},
        {-1.0f, 0.0f}, {-0.0f, half}, {NOT_A_NUMBER, 0.0f}, {0.0f, half}, {0.0f, half},
    };
    int index = 0;
    // The loop variable hides the fixture's st() accessor, which is why the body reaches the
    // instance through s.state().
    for (const auto& st : steps) {
        port(PORT_PING_PONG) = st.ping_pong;
        const block_values b = update();
        EXPECT_EQ(s.state().echo.caches.feedback_target, st.feedback_target) << "step " << index;
        EXPECT_EQ(b.feedback_step, st.feedback_target * SMOOTH_SHARE) << "step " << index;
        s.run_constant(32);  // the same block values again, over frames
        EXPECT_EQ(s.state().echo.caches.feedback_target, st.feedback_target) << "step " << index;
        ++index;
    }
}

// The feedback cache alone cannot tell that a conversion is due here. The port goes 50, 70, 50
// while ping-pong holds the target at 0, so on switching off the port is back at the percentage
// converted before. If the update looked at the port's movement alone, the target would stay 0 and
// the echoes would not repeat.
TEST_F(BlockUpdate, PingPongOffConvertsWhateverTheFeedbackPortDid)
{
    port(PORT_FEEDBACK) = 50.0f;
    s.run_constant(16);
    port(PORT_PING_PONG) = 1.0f;
    s.run_constant(16);
    // Moved and moved back while ping-pong was on.
    port(PORT_FEEDBACK) = 70.0f;
    s.run_constant(16);
    port(PORT_FEEDBACK) = 50.0f;
    s.run_constant(16);
    // A stored target is overwritten in every ping-pong block.
    st().echo.caches.feedback_target = SENTINEL;
    // No frames are needed, because the overwrite happens in the block update and not in the
    // sample loop.
    s.run_constant(0);
    EXPECT_EQ(st().echo.caches.feedback_target, 0.0f);

    port(PORT_PING_PONG) = 0.0f;
    s.run_constant(0);
    EXPECT_EQ(st().echo.caches.feedback_target, 50.0f * 0.01f);
    EXPECT_EQ(st().echo.caches.last_feedback_pct, 50.0f);

    // The other way round: the port moves during ping-pong and stays there. After switching off,
    // the new percentage must count, and 99.5 converts to exactly 1 and not to 0.995.
    port(PORT_PING_PONG) = 1.0f;
    port(PORT_FEEDBACK) = 99.5f;
    s.run_constant(16);
    port(PORT_PING_PONG) = 0.0f;
    s.run_constant(16);
    EXPECT_EQ(st().echo.caches.feedback_target, 1.0f);
}

// --- Caches: conversions only when a port moved ------------------------------

TEST(BlockUpdateCaches, ConversionsRunOnlyInBlocksWhosePortsMoved)
{
    // Each case: the port at `first` for a block, the target overwritten
    // with a sentinel, the port at `second` for a block, then one more block
    // with the port unchanged. A conversion overwrites the sentinel.
    struct cache_case {
        const char* what;
        // The port moved and the target watched need not belong together. Rows that pair a port
        // with a foreign target, such as modulation depth with the dry target, show that the move
        // leaves that target alone.
        uint32_t port;
        float first;
        float second;
        // A pointer to member, so that one loop can plant and read the sentinel in whichever
        // cached target the row names.
        float block_caches::*target;
        bool recomputed;
        // Read when a conversion is expected; rows with recomputed false put 0 here as a filler
        // and are compared with the sentinel.
        float expected;
    };
    // Several rows move a port between two values that convert to the same target, such as 12.5
    // and 13 dB, which both give 4. The result alone could not show whether a conversion ran; the
    // vanished sentinel does. The division_l row watches the right side, because a move of either
    // division converts both sides. At 120 bpm and 48000 Hz one beat is 24000 samples.
    const cache_case cases[] = {
        {"dry unchanged", PORT_DRY_LEVEL, -6.0f, -6.0f, &block_caches::dry_target, false, 0},
        {"dry 12.5 to 13, both full", PORT_DRY_LEVEL, 12.5f, 13.0f, &block_caches::dry_target,
         true, 4.0f},
        {"wet unchanged", PORT_WET_LEVEL, -3.0f, -3.0f, &block_caches::wet_target, false, 0},
        {"wet -96.5 to -200, both silent", PORT_WET_LEVEL, -96.5f, -200.0f,
         &block_caches::wet_target, true, 0.0f},
        {"feedback unchanged", PORT_FEEDBACK, 40.0f, 40.0f, &block_caches::feedback_target,
         false, 0},
        {"feedback 99.5 to 100, both full", PORT_FEEDBACK, 99.5f, 100.0f,
         &block_caches::feedback_target, true, 1.0f},
        {"crossfeed unchanged", PORT_CROSSFEED, 30.0f, 30.0f, &block_caches::crossfeed_target,
         false, 0},
        {"crossfeed 0 to -0 compares equal", PORT_CROSSFEED, 0.0f, -0.0f,
         &block_caches::crossfeed_target, false, 0},
        {"crossfeed -1 to -2, both none", PORT_CROSSFEED, -1.0f, -2.0f,
         &block_caches::crossfeed_target, true, 0.0f},
        {"tempo unchanged", PORT_TEMPO, 120.0f, 120.0f, &block_caches::target_delay_l, false, 0},
        {"unselected tempo moved", PORT_TEMPO_ALT, 120.0f, 60.0f, &block_caches::target_delay_r,
         false, 0},
        {"division_l 3 to 3.5", PORT_DIVISION_L, 3.0f, 3.5f, &block_caches::target_delay_r, true,
         24000.0f},
        {"division_r unchanged", PORT_DIVISION_R, 6.0f, 6.0f, &block_caches::target_delay_r,
         false, 0},
        {"modulation depth moved", PORT_MOD_DEPTH_MS, 2.0f, 4.0f, &block_caches::dry_target,
         false, 0},
        {"filter frequency moved", PORT_LOOP_LP_FREQ, 5000.0f, 3000.0f,
         &block_caches::feedback_target, false, 0},
        // NaN never equals its cache: converted again in every block.
        {"dry NaN", PORT_DRY_LEVEL, -6.0f, NOT_A_NUMBER, &block_caches::dry_target, true,
         NOT_A_NUMBER},
        {"wet NaN", PORT_WET_LEVEL, -6.0f, NOT_A_NUMBER, &block_caches::wet_target, true,
         NOT_A_NUMBER},
        {"feedback NaN", PORT_FEEDBACK, 10.0f, NOT_A_NUMBER, &block_caches::feedback_target, true,
         NOT_A_NUMBER},
        {"crossfeed NaN", PORT_CROSSFEED, 10.0f, NOT_A_NUMBER, &block_caches::crossfeed_target,
         true, NOT_A_NUMBER},
        {"tempo NaN", PORT_TEMPO, 120.0f, NOT_A_NUMBER, &block_caches::target_delay_l, true,
         NOT_A_NUMBER},
        {"division_r NaN", PORT_DIVISION_R, 3.0f, NOT_A_NUMBER, &block_caches::target_delay_l,
         true, 24000.0f},
    };
    for (const auto& c : cases) {
        // A new session for each row keeps the caches, and above all a NaN left in one, from
        // reaching the next row.
        session s;
        ASSERT_TRUE(s.ok());
        s.controls[PORT_DRY_LEVEL] = -1.0f;
        s.controls[PORT_WET_LEVEL] = -2.0f;
        s.controls[PORT_FEEDBACK] = 25.0f;
        s.controls[PORT_CROSSFEED] = 15.0f;
        // Set after the four levels so that the row's own first value wins when it concerns one of
        // those ports. The block that follows brings the caches in line with the ports, and from
        // then on a conversion can come only from the second value.
        s.controls[c.port] = c.first;
        s.run_constant(32);

        // Planted between the two blocks: earlier, the settling block could overwrite it, and
        // later, the conversion under test would already be over.
        s.echo().caches.*c.target = SENTINEL;
        s.controls[PORT_TEMPO_OUT] = SENTINEL;
        s.controls[c.port] = c.second;
        s.run_constant(32);
        expect_same(s.echo().caches.*c.target, c.recomputed ? c.expected : SENTINEL, c.what);

        // With the port left alone, a second conversion happens just for NaN, which fails the
        // equality test against its own cached copy. The sentinel is planted again because the
        // previous block may have replaced it.
        const bool again = std::isnan(c.second);
        s.echo().caches.*c.target = SENTINEL;
        s.controls[PORT_TEMPO_OUT] = SENTINEL;
        s.run_constant(32);
        expect_same(s.echo().caches.*c.target, again ? c.expected : SENTINEL,
                    std::string(c.what) + ", next block");
        const bool delay_port =
            c.port == PORT_TEMPO || c.port == PORT_DIVISION_L || c.port == PORT_DIVISION_R;
        // The output shows the tempo of the targets after every run.
        expect_same(s.controls[PORT_TEMPO_OUT], s.state().echo.caches.last_tempo,
                    std::string(c.what) + ", tempo_out in the next block");
        // For the tempo row this compares NaN with NaN; for the division_r row the tempo is an
        // ordinary 120. Either way the tempo put out is the one on the port.
        if (again && delay_port) {
            expect_same(s.controls[PORT_TEMPO_OUT], s.controls[PORT_TEMPO],
                        std::string(c.what) + ", converted again");
        }
    }
}

TEST_F(BlockUpdate, SteadyBlocksKeepEveryStoredTarget)
{
    port(PORT_DRY_LEVEL) = -4.0f;
    port(PORT_WET_LEVEL) = -8.0f;
    port(PORT_FEEDBACK) = 35.0f;
    port(PORT_CROSSFEED) = 12.0f;
    port(PORT_DIVISION_R) = 8.0f;
    port(PORT_MOD_ENABLE) = 1.0f;
    s.run_constant(64);

    // The sentinels differ from each other, so a step built from the wrong target shows, and they
    // are exact binary fractions, so storing them costs no rounding. None of them is what the
    // ports set above would convert to.
    struct stored {
        float block_caches::*field;
        float sentinel;
    };
    const stored targets[] = {
        {&block_caches::dry_target, 0.125f},       {&block_caches::wet_target, 0.375f},
        {&block_caches::feedback_target, 0.625f},  {&block_caches::crossfeed_target, 0.875f},
        {&block_caches::target_delay_l, 1234.5f}, {&block_caches::target_delay_r, 2345.25f},
    };
    for (const auto& t : targets) {
        st().echo.caches.*t.field = t.sentinel;
    }
    port(PORT_TEMPO_OUT) = SENTINEL;
    // Three ways into the update follow each other: a block with frames, one without, and a direct
    // call whose block values can be inspected. None of them may touch a stored target.
    s.run_constant(64);
    s.run_constant(0);
    const block_values b = update();
    for (const auto& t : targets) {
        EXPECT_EQ(st().echo.caches.*t.field, t.sentinel);
    }
    EXPECT_EQ(port(PORT_TEMPO_OUT), 120.0f);
    // The steps come from the targets as stored, not from the ports.
    EXPECT_EQ(b.dry_step, 0.125f * SMOOTH_SHARE);
    EXPECT_EQ(b.wet_step, 0.375f * SMOOTH_SHARE);
    EXPECT_EQ(b.feedback_step, 0.625f * SMOOTH_SHARE);
    EXPECT_EQ(b.crossfeed_step, 0.875f * SMOOTH_SHARE);
    // The delay targets are scaled by a share of their own, separate from the one the levels use.
    EXPECT_EQ(b.delay_step_l, 1234.5f * DELAY_SMOOTH_SHARE);
    EXPECT_EQ(b.delay_step_r, 2345.25f * DELAY_SMOOTH_SHARE);
}

// --- Activation ----------------------------------------------------------------

TEST(BlockUpdateActivation, FirstBlockAfterReactivationConvertsEveryPort)
{
    // One value per cached level port, used both for the life before deactivation and for the
    // settings found on return.
    struct levels {
        float dry;
        float wet;
        float feedback;
        float crossfeed;
    };
    struct scenario {
        const char* what;
        levels before;
        levels after;  // moved while the instance was inactive, or not
    };
    // Between them the two rows bring all four ports to a value at which the reset cache already
    // matches. In the first, crossfeed goes from 30, a target of 0.3, to 0. The first block sees
    // no change there and converts nothing, so the result is right only if activation resets the
    // target along with the cache; a kept 0.3 would go on sounding.
    const scenario scenarios[] = {
        // Crossfeed and dry moved to exactly the values activate puts in
        // the caches; wet moved elsewhere; feedback not moved at all.
        {"to the reset caches", {-6.0f, -3.0f, 40.0f, 30.0f}, {-97.0f, 12.5f, 40.0f, 0.0f}},
        {"the other ports", {-6.0f, -3.0f, 40.0f, 30.0f}, {-6.0f, -97.0f, 0.0f, 30.0f}},
    };
    for (const auto& sc : scenarios) {
        session s;
        ASSERT_TRUE(s.ok());
        auto set = [&s](const levels& v) {
            s.controls[PORT_DRY_LEVEL] = v.dry;
            s.controls[PORT_WET_LEVEL] = v.wet;
            s.controls[PORT_FEEDBACK] = v.feedback;
            s.controls[PORT_CROSSFEED] = v.crossfeed;
        };
        set(sc.before);
        s.run_constant(256);
        // Makes sure the old life really left a target other than 0; otherwise the checks after
        // reactivation would pass without proving a reset.
        ASSERT_EQ(s.state().echo.caches.crossfeed_target, sc.before.crossfeed * 0.01f);
        s.deactivate();
        set(sc.after);
        s.activate();
        s.controls[PORT_TEMPO_OUT] = SENTINEL;
        s.run_constant(32);

        const delay_instance& st = s.state();
        expect_same(st.echo.caches.dry_target, level_rule(sc.after.dry), std::string(sc.what) + ": dry");
        expect_same(st.echo.caches.wet_target, level_rule(sc.after.wet), std::string(sc.what) + ": wet");
        expect_same(st.echo.caches.feedback_target, percent_rule(sc.after.feedback),
                    std::string(sc.what) + ": feedback");
        expect_same(st.echo.caches.crossfeed_target, percent_rule(sc.after.crossfeed),
                    std::string(sc.what) + ": crossfeed");
        // last_tempo was reset, so the delay targets were recomputed too.
        EXPECT_EQ(s.controls[PORT_TEMPO_OUT], 120.0f) << sc.what;
        EXPECT_EQ(st.echo.caches.target_delay_l, 24000.0f) << sc.what;
    }
    // The figures the reset caches stand for.
    EXPECT_EQ(level_rule(-97.0f), 0.0f);
    EXPECT_EQ(percent_rule(0.0f), 0.0f);
}

// --- Switch-off rule and send step ---------------------------------------------

TEST_F(BlockUpdate, SwitchOffRule)
{
    // Three outcomes are covered. Enable off without trails starts the fade-out from any state but
    // bypassed, which stays as it is. Enable off with trails keeps the state and sets the send
    // step to 0, so no new input is fed while the tail rings on. Enable on changes nothing: even a
    // bypassed engine stays bypassed in the update. For both ports NaN and negative values count
    // as on, and -0 as off.
    struct switch_case {
        int32_t engage;
        float enable;
        float trails;
        int32_t engage_after;
        float send_step;
    };
    const switch_case cases[] = {
        {ENGAGE_RUNNING, 0.0f, 0.0f, ENGAGE_FADE_OUT, UNITY_STEP},
        {ENGAGE_FADE_IN, 0.0f, 0.0f, ENGAGE_FADE_OUT, UNITY_STEP},
        {ENGAGE_PRIMING, 0.0f, 0.0f, ENGAGE_FADE_OUT, UNITY_STEP},
        {ENGAGE_FADE_OUT, 0.0f, 0.0f, ENGAGE_FADE_OUT, UNITY_STEP},
        {ENGAGE_BYPASSED, 0.0f, 0.0f, ENGAGE_BYPASSED, UNITY_STEP},
        {ENGAGE_RUNNING, -0.0f, -0.0f, ENGAGE_FADE_OUT, UNITY_STEP},
        {ENGAGE_RUNNING, 0.0f, 1.0f, ENGAGE_RUNNING, 0.0f},
        {ENGAGE_RUNNING, 0.0f, NOT_A_NUMBER, ENGAGE_RUNNING, 0.0f},
        {ENGAGE_PRIMING, 0.0f, -1.0f, ENGAGE_PRIMING, 0.0f},
        {ENGAGE_BYPASSED, 0.0f, 1.0f, ENGAGE_BYPASSED, 0.0f},
        {ENGAGE_RUNNING, -1.0f, 0.0f, ENGAGE_RUNNING, UNITY_STEP},
        {ENGAGE_RUNNING, NOT_A_NUMBER, 0.0f, ENGAGE_RUNNING, UNITY_STEP},
        {ENGAGE_RUNNING, 1.0f, 1.0f, ENGAGE_RUNNING, UNITY_STEP},
        {ENGAGE_BYPASSED, 1.0f, 0.0f, ENGAGE_BYPASSED, UNITY_STEP},
    };
    for (const auto& c : cases) {
        const std::string context = "engage " + std::to_string(c.engage) + " enable " +
                                    show(c.enable) + " trails " + show(c.trails);
        port(PORT_ENABLE) = c.enable;
        port(PORT_TRAILS) = c.trails;
        // In run, before the first sample: a block without frames suffices.
        st().echo.carried.engage = c.engage;
        s.run_constant(0);
        EXPECT_EQ(st().echo.carried.engage, c.engage_after) << context;

        // The run above has already applied the rule, so the starting state is put back. Without
        // this, a row that begins running would enter the direct call already in fade-out, and the
        // second check would prove nothing.
        st().echo.carried.engage = c.engage;
        const block_values b = update();
        EXPECT_EQ(st().echo.carried.engage, c.engage_after) << context;
        EXPECT_EQ(b.send_step, c.send_step) << context;
        expect_same(b.enable, c.enable, context);
    }
}

// --- Block values ------------------------------------------------------------

// The update on bare records, as activation leaves them: no instance.
TEST(BlockUpdateValues, StepsAndSettingsOfOneBlock)
{
    // The fade lengths are 50 ms in whole samples; at 22050 Hz, 1102.5 becomes 1103.
    struct rate_case {
        double rate;
        int32_t fade_length;
    };
    const rate_case rates[] = {{48000.0, 2400}, {44100.0, 2205}, {22050.0, 1103}, {96000.0, 4800}};
    for (const auto& r : rates) {
        echo_constants constants{};
        ASSERT_TRUE(echo_constants_for_rate(r.rate, constants));
        block_caches caches{};
        // Needed before the update, which compares the controls with these caches to decide what
        // to convert.
        block_caches_restart(caches, constants);
        control_snapshot c{};
        // The two tempos differ so that the checks reveal which one was used. Fields not assigned
        // here keep the zero from the value initialisation, and with those the expected tempo is
        // 97.
        c.tempo = 97.0f;
        c.host_tempo = 120.0f;
        c.division_l = 8.0f;
        c.division_r = 13.0f;
        c.dry_level = -6.0f;
        c.wet_level = 3.0f;
        c.feedback = 45.0f;
        c.crossfeed = 12.5f;
        c.mod_enable = 1.0f;
        // Fractions on the switch-like inputs, here and for enable, show that the block values
        // carry them as given, not reduced to 0 or 1.
        c.mod_invert = 0.5f;
        c.mod_depth_ms = 3.5f;
        c.mod_rate = 1.5f;
        c.ping_pong = 0.0f;
        c.enable = 0.75f;
        c.trails = 1.0f;
        // Distinct values on every filter input, so a swap shows.
        float control_snapshot::*const filter_inputs[] = {
            &control_snapshot::in_lp_enable,   &control_snapshot::in_lp_freq,
            &control_snapshot::in_lp_q,        &control_snapshot::in_hp_enable,
            &control_snapshot::in_hp_freq,     &control_snapshot::in_hp_q,
            &control_snapshot::loop_lp_enable, &control_snapshot::loop_lp_freq,
            &control_snapshot::loop_lp_q,      &control_snapshot::loop_hp_enable,
            &control_snapshot::loop_hp_freq,   &control_snapshot::loop_hp_q};
        for (uint32_t i = 0; i < std::size(filter_inputs); ++i) {
            // Each input gets 100 plus its own place in the port order. The fifth entry,
            // in_hp_freq, is thus 104 plus the number of PORT_IN_LP_ENABLE, which the last loop
            // expects as the first value of filter 1 plus 1. The list above must stay in enable,
            // freq, q order, filter by filter.
            c.*filter_inputs[i] = 100.0f + static_cast<float>(PORT_IN_LP_ENABLE + i);
        }
        const block_values b = block_update(c, constants, caches);
        const std::string at = "rate " + std::to_string(r.rate);

        // One beat at 97 bpm, as the length rule rounds it.
        const auto beat = static_cast<float>(static_cast<double>(60.0f / 97.0f) * r.rate);
        const float length_l = beat * 0.75f;
        const float length_r = beat * 0.083333336f;
        EXPECT_EQ(caches.target_delay_l, length_l) << at;
        EXPECT_EQ(caches.target_delay_r, length_r) << at;
        EXPECT_EQ(caches.last_tempo, 97.0f) << at;
        EXPECT_EQ(b.delay_step_l, length_l * DELAY_SMOOTH_SHARE) << at;
        EXPECT_EQ(b.delay_step_r, length_r * DELAY_SMOOTH_SHARE) << at;
        EXPECT_EQ(b.dry_step, expf(-6.0f * DB_TO_LN) * SMOOTH_SHARE) << at;
        EXPECT_EQ(b.wet_step, expf(3.0f * DB_TO_LN) * SMOOTH_SHARE) << at;
        EXPECT_EQ(b.feedback_step, (45.0f * 0.01f) * SMOOTH_SHARE) << at;
        EXPECT_EQ(b.crossfeed_step, (12.5f * 0.01f) * SMOOTH_SHARE) << at;
        EXPECT_EQ(b.depth_step, 3.5f * SMOOTH_SHARE) << at;
        EXPECT_EQ(b.send_step, UNITY_STEP) << at;
        ASSERT_EQ(constants.fade_length, r.fade_length) << at;
        // Adding this step once per sample covers the range from 0 to 1 in one fade length, for
        // instance 2400 samples at 48000 Hz.
        EXPECT_EQ(b.fade_step, 1.0f / static_cast<float>(r.fade_length)) << at;
        EXPECT_EQ(b.tempo_in_use, 97.0f) << at;
        EXPECT_EQ(b.mod_depth_in_use, 3.5f) << at;
        EXPECT_EQ(b.mod_rate_in_use, 1.5f) << at;

        EXPECT_EQ(b.enable, 0.75f) << at;
        EXPECT_EQ(b.ping_pong, 0.0f) << at;
        EXPECT_EQ(b.mod_invert, 0.5f) << at;
        const filter_setting* filters[] = {&b.in_lp, &b.in_hp, &b.loop_lp, &b.loop_hp};
        for (int f = 0; f < 4; ++f) {
            const auto first = static_cast<float>(100 + PORT_IN_LP_ENABLE + 3 * f);
            EXPECT_EQ(filters[f]->enable, first) << at << " filter " << f;
            EXPECT_EQ(filters[f]->freq, first + 1.0f) << at << " filter " << f;
            EXPECT_EQ(filters[f]->q, first + 2.0f) << at << " filter " << f;
        }
    }
}

// --- A block without frames --------------------------------------------------

TEST_F(BlockUpdate, BlockWithoutFramesMovesOnlyCachesTargetsAndEngage)
{
    // Bring every smoothed value, envelope, phase and counter away from its
    // reset value: modulation and all filters on, a signal in, and long
    // enough to pass priming and the fade-in.
    port(PORT_MOD_ENABLE) = 1.0f;
    port(PORT_MOD_DEPTH_MS) = 3.0f;
    port(PORT_MOD_RATE) = 2.0f;
    port(PORT_FEEDBACK) = 30.0f;
    port(PORT_CROSSFEED) = 20.0f;
    port(PORT_WET_LEVEL) = -6.0f;
    port(PORT_IN_LP_ENABLE) = 1.0f;
    port(PORT_IN_HP_ENABLE) = 1.0f;
    port(PORT_LOOP_LP_ENABLE) = 1.0f;
    port(PORT_LOOP_HP_ENABLE) = 1.0f;
    // 30000 frames also exceed the default delay of 24000 samples, and the differing channel
    // levels keep left and right apart in the record.
    for (int block = 0; block < 30; ++block) {
        s.run_constant(1000, 0.25f, -0.125f);
    }
    // Preconditions for the comparison at the end: a phase or envelope still at 0 could be reset
    // by the empty block without anyone noticing.
    ASSERT_EQ(st().echo.carried.engage, ENGAGE_RUNNING);
    ASSERT_NE(st().echo.carried.mod.lfo_phase, 0.0f);
    ASSERT_NE(st().echo.carried.env[0], 0.0f);

    // A byte copy and not an assignment, so that padding is copied too; the closing memcmp
    // compares padding along with the values. The record goes on the heap because of its size.
    auto before = std::make_unique<delay_instance>();
    std::memcpy(before.get(), &st(), sizeof(delay_instance));

    // Move every control port, and switch off without trails.
    port(PORT_TEMPO) = 90.0f;
    port(PORT_DIVISION_L) = 5.0f;
    // The cache must keep 7.9 as passed, while the target uses a third of a beat.
    port(PORT_DIVISION_R) = 7.9f;
    port(PORT_DRY_LEVEL) = -12.0f;
    port(PORT_WET_LEVEL) = 12.5f;
    port(PORT_FEEDBACK) = 99.0f;
    port(PORT_CROSSFEED) = 99.5f;
    port(PORT_MOD_DEPTH_MS) = 6.0f;
    port(PORT_MOD_RATE) = 3.0f;
    port(PORT_MOD_INVERT) = 1.0f;
    // Runs over consecutive port numbers, so the enable ports in between are scaled as well; at
    // 1.5 they still count as on.
    for (uint32_t p = PORT_IN_LP_FREQ; p <= PORT_LOOP_HP_Q; ++p) {
        port(p) = port(p) * 1.5f;
    }
    port(PORT_ENABLE) = 0.0f;
    port(PORT_TRAILS) = 0.0f;
    port(PORT_TEMPO_OUT) = SENTINEL;
    s.run_constant(0);

    // Starts as the state before the block, then receives just the changes the block may make.
    // Whatever is not listed below is thereby required to stay the same, so a new field that the
    // update writes needs its own line here.
    auto expected = std::make_unique<delay_instance>();
    std::memcpy(expected.get(), before.get(), sizeof(delay_instance));
    expected->echo.caches.last_tempo = 90.0f;
    expected->echo.caches.last_division_l = 5.0f;
    expected->echo.caches.last_division_r = 7.9f;
    // At 90 bpm a beat is 32000 samples, which makes the left target 48000 and the right about
    // 10666.67.
    const auto beat = static_cast<float>(static_cast<double>(60.0f / 90.0f) * 48000.0);
    expected->echo.caches.target_delay_l = beat * 1.5f;
    expected->echo.caches.target_delay_r = beat * 0.33333334f;
    expected->echo.caches.last_dry_db = -12.0f;
    expected->echo.caches.dry_target = expf(-12.0f * DB_TO_LN);
    expected->echo.caches.last_wet_db = 12.5f;
    expected->echo.caches.wet_target = 4.0f;
    expected->echo.caches.last_feedback_pct = 99.0f;
    // 99 still converts in proportion, to about 0.99, whereas the crossfeed of 99.5 below becomes
    // exactly 1: the two ports stand on either side of the point where the percentage counts as
    // full.
    expected->echo.caches.feedback_target = 99.0f * 0.01f;
    expected->echo.caches.last_crossfeed_pct = 99.5f;
    expected->echo.caches.crossfeed_target = 1.0f;
    expected->echo.carried.engage = ENGAGE_FADE_OUT;
    // A block that fades out is not steady: the block kept for the shortcut
    // past the update is dropped.
    expected->steady.valid = false;
    // The audio buffers are connected anew for every block.
    expected->ports.audio.in_l = st().ports.audio.in_l;
    expected->ports.audio.in_r = st().ports.audio.in_r;
    expected->ports.audio.out_l = st().ports.audio.out_l;
    expected->ports.audio.out_r = st().ports.audio.out_r;

    EXPECT_EQ(port(PORT_TEMPO_OUT), 90.0f);
    const delay_instance& got = st();
    // Value by value first, for a readable failure: only the engagement
    // moved of what the run carries.
    echo_carried want = before->echo.carried;
    want.engage = ENGAGE_FADE_OUT;
    expect_same_carried(got.echo.carried, want);
    EXPECT_EQ(got.echo.caches.target_delay_l, expected->echo.caches.target_delay_l);
    EXPECT_EQ(got.echo.caches.target_delay_r, expected->echo.caches.target_delay_r);
    EXPECT_EQ(got.echo.caches.dry_target, expected->echo.caches.dry_target);
    EXPECT_EQ(got.echo.caches.wet_target, expected->echo.caches.wet_target);
    EXPECT_EQ(got.echo.caches.feedback_target, expected->echo.caches.feedback_target);
    EXPECT_EQ(got.echo.caches.crossfeed_target, expected->echo.caches.crossfeed_target);
    EXPECT_EQ(got.echo.carried.engage, ENGAGE_FADE_OUT);
    // Then the whole record: lines, filter sections and every other byte.
    EXPECT_EQ(std::memcmp(expected.get(), &got, sizeof(delay_instance)), 0);
}

}  // namespace
