// What a musician hears: the built bundle, loaded through lilv by its URI,
// with every port connected and the controls set through their buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "engine/engagement.hpp"
#include "dsp/smoothing.hpp"
#include "tests/host/echo_probe.hpp"
#include "tests/host/lilv_host.hpp"

namespace {

using namespace ostrevo::host_test;
using ostrevo::BYPASS_DRY_STEP;
using ostrevo::dry_gain_step;
using ostrevo::SMOOTH_KEEP;
using ostrevo::SMOOTH_SHARE;
using ostrevo::smooth_step;
using ostrevo::UNITY_STEP;

// Deterministic noise in [-1, 1).
class noise {
public:
    explicit noise(uint32_t seed) : state_(seed) {}
    float next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state_)) * 0x1p-31f;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() * 0.5f * n + 0.5f * n) % n; }

private:
    uint32_t state_;
};

// Where the dry gain settles: (gain x 0.99) + step, two roundings.
float dry_settled(float step)
{
    float d = 0.0f;
    for (int i = 0; i < 100000; ++i) {
        d = dry_gain_step(d, step);
    }
    return d;
}

// Runs frames [from, to) of in into out, in blocks of the given sizes.
void run_range(lilv_host& h, const stereo& in, stereo& out, size_t from, size_t to,
               const std::vector<uint32_t>& sizes = {4096})
{
    h.process(in.l.data() + from, in.r.data() + from, out.l.data() + from, out.r.data() + from,
              to - from, sizes);
}

bool all_finite(const std::vector<float>& x)
{
    for (float v : x) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

float peak_abs(const std::vector<float>& x, size_t from, size_t to)
{
    float p = 0;
    for (size_t t = from; t < to; ++t) {
        p = std::fmax(p, std::fabs(x[t]));
    }
    return p;
}

double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0;
    for (size_t t = from; t < to; ++t) {
        s += static_cast<double>(x[t]) * x[t];
    }
    return std::sqrt(s / static_cast<double>(to - from));
}

}  // namespace

// ---------------------------------------------------------------------------
// Echo timing: an impulse comes back after the note value at the tempo.

struct division_case {
    float division_l;
    float division_r;
    float target_l;  // samples at 120 bpm, 48000 Hz
    float target_r;
};

const division_case DIVISION_CASES[] = {
    {3, 8, 24000, 18000},  // quarter, dotted eighth
    {5, 13, 36000, 2000},  // dotted quarter, thirty-second triplet
    {0, 10, 48000, 4000},  // half, sixteenth triplet
};

TEST(EchoTiming, EachSideComesBackAfterItsOwnNoteValue)
{
    for (const division_case& c : DIVISION_CASES) {
        SCOPED_TRACE("divisions " + std::to_string(c.division_l) + " / " +
                     std::to_string(c.division_r));
        lilv_host h(OSTREVO_LV2_DIR, RATE);
        plain(h);
        h.set("division_l", c.division_l);
        h.set("division_r", c.division_r);

        const float longest = std::fmax(c.target_l, c.target_r);
        const size_t t0 = priming_frames(longest);
        const float amp = 0.8f;
        stereo in(t0 + static_cast<size_t>(longest) + 2000);
        in.l[t0] = amp;
        in.r[t0] = amp;
        const stereo out = h.process(in, {512});
        EXPECT_EQ(h.get("tempo_out"), 120.0f);

        const struct {
            const char* name;
            const std::vector<float>& out;
            float target;
        } sides[] = {{"left", out.l, c.target_l}, {"right", out.r, c.target_r}};
        for (const auto& side : sides) {
            SCOPED_TRACE(side.name);
            // The length settles just short of its target (smoothing) and
            // the impulse is spread over two samples (interpolation).
            const double delay = glide(0.0f, side.target);
            ASSERT_GT(delay, side.target - 2.0);
            const echo e = measure(side.out, static_cast<double>(t0) + delay);
            EXPECT_NEAR(e.centroid - static_cast<double>(t0), delay, 0.01);
            EXPECT_EQ(e.peak_index, std::lround(static_cast<double>(t0) + delay));
            EXPECT_NEAR(e.sum, amp, 1e-4);
            EXPECT_EQ(side.out[t0], dry_settled(UNITY_STEP) * amp);  // the dry impulse
            size_t stray = 0;
            for (size_t t = 0; t < side.out.size(); ++t) {
                const bool expected = t == t0 || std::fabs(static_cast<double>(t) -
                                                           (static_cast<double>(t0) + delay)) <= 8;
                stray += !expected && side.out[t] != 0.0f;
            }
            EXPECT_EQ(stray, 0u) << "output outside the dry impulse and its one echo";
            std::printf("[measured] division %g, %s: echo centroid %.4f samples after the "
                        "impulse (settled length %.7f), peak %.7f at +%ld, level %.7f\n",
                        side.name == std::string("left") ? c.division_l : c.division_r,
                        side.name, e.centroid - static_cast<double>(t0), delay, e.peak,
                        e.peak_index - static_cast<long>(t0), e.sum);
        }
    }
}

TEST(EchoTiming, FollowsATempoChangeOnceTheLengthsHaveGlided)
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    plain(h);
    h.set("tempo", 80);

    // Quarter note at 80 bpm: 36000 samples; at 120 bpm: 24000. Settled from
    // below at 80 the length stands at 35998.51171875; gliding down to 120 it
    // stops at 24001.287109375.
    const double slow = 35998.51171875;
    const double fast = 24001.287109375;
    EXPECT_EQ(glide(0.0f, 36000.0f), static_cast<float>(slow));
    EXPECT_EQ(glide(static_cast<float>(slow), 24000.0f), static_cast<float>(fast));

    const size_t t0 = priming_frames(36000);
    const size_t change = t0 + 40000;
    const size_t t1 = change + 30000;
    stereo in(t1 + 26000);
    in.l[t0] = in.r[t0] = 0.5f;
    in.l[t1] = in.r[t1] = 0.5f;
    stereo out(in.frames());

    run_range(h, in, out, 0, change, {1000, 333});
    EXPECT_EQ(h.get("tempo_out"), 80.0f);
    h.set("tempo", 120);
    run_range(h, in, out, change, in.frames(), {1000, 333});
    EXPECT_EQ(h.get("tempo_out"), 120.0f);

    for (const std::vector<float>* side : {&out.l, &out.r}) {
        const echo before = measure(*side, static_cast<double>(t0) + slow);
        const echo after = measure(*side, static_cast<double>(t1) + fast);
        EXPECT_NEAR(before.centroid - static_cast<double>(t0), slow, 0.01);
        EXPECT_NEAR(before.sum, 0.5, 1e-4);
        EXPECT_NEAR(after.centroid - static_cast<double>(t1), fast, 0.01);
        EXPECT_NEAR(after.sum, 0.5, 1e-4);
        std::printf("[measured] 80 bpm: echo %.4f samples after the impulse, level %.7f; "
                    "after the change to 120 bpm: %.4f, level %.7f\n",
                    before.centroid - static_cast<double>(t0), before.sum,
                    after.centroid - static_cast<double>(t1), after.sum);
    }
}

// ---------------------------------------------------------------------------
// Echo trains: each echo is the previous one through feedback and cross-feed.

struct train_case {
    const char* name;
    float ping_pong;
    float feedback;  // percent
    float crossfeed;  // percent
    float in_l;  // impulse on each side
    float in_r;
};

const train_case TRAIN_CASES[] = {
    {"feedback", 0, 50, 0, 0.8f, 0.0f},
    {"feedback, both sides", 0, 70, 0, 0.6f, -0.4f},
    {"cross-feed alternates sides", 0, 0, 60, 0.8f, 0.0f},
    {"feedback and cross-feed", 0, 40, 30, 0.8f, 0.0f},
    {"ping-pong, stereo input", 1, 0, 70, 0.4f, 0.4f},
    {"ping-pong, right input", 1, 0, 50, 0.0f, 0.6f},
    // Feedback takes no part in ping-pong: one echo, on the left.
    {"ping-pong without cross-feed", 1, 50, 0, 0.5f, 0.5f},
};

TEST(EchoTrain, EachEchoIsThePreviousTimesTheFeedbackAndCrossFeed)
{
    constexpr int ECHOES = 5;
    const double delay = glide(0.0f, 24000.0f);
    for (const train_case& c : TRAIN_CASES) {
        SCOPED_TRACE(c.name);
        lilv_host h(OSTREVO_LV2_DIR, RATE);
        plain(h);
        h.set("ping_pong", c.ping_pong);
        h.set("feedback", c.feedback);
        h.set("crossfeed", c.crossfeed);

        const size_t t0 = priming_frames(24000);
        stereo in(t0 + static_cast<size_t>((ECHOES + 0.5) * delay));
        in.l[t0] = c.in_l;
        in.r[t0] = c.in_r;
        const stereo out = h.process(in, {256, 4096, 77});

        // The loop as a musician describes it: normal mode feeds each side
        // back into itself and across; ping-pong sends the mono sum (times
        // 0.707) into the left line and only crosses.
        const bool ping = c.ping_pong != 0.0f;
        const double fb = ping ? 0.0 : c.feedback / 100.0;
        const double cf = c.crossfeed / 100.0;
        double level_l = ping ? 0.707 * (c.in_l + c.in_r) : c.in_l;
        double level_r = ping ? 0.0 : c.in_r;

        std::vector<bool> expected_nonzero_l(out.frames(), false);
        std::vector<bool> expected_nonzero_r(out.frames(), false);
        expected_nonzero_l[t0] = expected_nonzero_r[t0] = true;
        std::string seen;
        for (int k = 1; k <= ECHOES; ++k) {
            const double centre = static_cast<double>(t0) + k * delay;
            const struct {
                const std::vector<float>& out;
                double level;
                std::vector<bool>& mask;
                char name;
            } sides[] = {{out.l, level_l, expected_nonzero_l, 'L'},
                         {out.r, level_r, expected_nonzero_r, 'R'}};
            for (const auto& side : sides) {
                SCOPED_TRACE(std::string("echo ") + std::to_string(k) + " " + side.name);
                const echo e = measure(side.out, centre);
                if (side.level == 0.0) {
                    EXPECT_EQ(e.max_abs, 0.0f);
                    continue;
                }
                for (long t = std::lround(centre) - 8; t <= std::lround(centre) + 8; ++t) {
                    side.mask[static_cast<size_t>(t)] = true;
                }
                EXPECT_NEAR(e.sum, side.level, 2e-4 * std::fabs(side.level) + 1e-6);
                EXPECT_NEAR(e.centroid, centre, 0.05);
                seen += side.name;
                char figure[96];
                std::snprintf(figure, sizeof figure, "%d%c=%.6f@%.3f ", k, side.name, e.sum,
                              e.centroid - static_cast<double>(t0));
                seen += std::string(":") + figure;
            }
            const double next_l = fb * level_l + cf * level_r;
            const double next_r = fb * level_r + cf * level_l;
            level_l = next_l;
            level_r = next_r;
        }
        size_t stray = 0;
        for (size_t t = 0; t < out.frames(); ++t) {
            stray += (!expected_nonzero_l[t] && out.l[t] != 0.0f) +
                     (!expected_nonzero_r[t] && out.r[t] != 0.0f);
        }
        EXPECT_EQ(stray, 0u) << "output away from the dry impulse and the expected echoes";
        std::printf("[measured] %s: %s\n", c.name, seen.c_str());
    }
}

// ---------------------------------------------------------------------------
// The normaliser holds the echoes near full scale at full feedback.

enum class hot_input { tones, noise };

struct normaliser_case {
    const char* name;
    float ping_pong;
    float feedback;
    float crossfeed;
    hot_input input;
    float peak_max;  // of the echoes, over the last two minutes
    double rms_min;
};

const normaliser_case NORMALISER_CASES[] = {
    {"100 % feedback", 0, 100, 0, hot_input::tones, 1.5f, 0.5},
    {"100 % feedback and cross-feed", 0, 100, 100, hot_input::tones, 1.5f, 0.5},
    {"ping-pong, 100 % cross-feed", 1, 0, 100, hot_input::tones, 1.5f, 0.5},
    {"full-scale noise, 100 % feedback and cross-feed", 0, 100, 100, hot_input::noise, 4.0f, 0.4},
};

TEST(Normaliser, KeepsFullFeedbackNearFullScaleForMinutes)
{
    const size_t minute = static_cast<size_t>(RATE) * 60;
    const size_t n = 3 * minute;
    for (const normaliser_case& c : NORMALISER_CASES) {
        SCOPED_TRACE(c.name);
        lilv_host h(OSTREVO_LV2_DIR, RATE);
        plain(h);
        h.set("ping_pong", c.ping_pong);
        h.set("feedback", c.feedback);
        h.set("crossfeed", c.crossfeed);
        h.set("dry_level", -120);  // the output is the echoes alone

        // Full-scale input all the way: every pass adds to the echoes.
        stereo in(n);
        noise z(11);
        for (size_t t = 0; t < n; ++t) {
            if (c.input == hot_input::tones) {
                const double seconds = static_cast<double>(t) / RATE;
                in.l[t] = static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * seconds));
                in.r[t] = static_cast<float>(std::sin(2 * std::numbers::pi * 660.0 * seconds));
            } else {
                in.l[t] = z.next();
                in.r[t] = z.next();
            }
        }
        const stereo out = h.process(in);

        EXPECT_TRUE(all_finite(out.l));
        EXPECT_TRUE(all_finite(out.r));
        for (const std::vector<float>* side : {&out.l, &out.r}) {
            const float peak = peak_abs(*side, minute, n);
            const double level = rms(*side, 2 * minute, n);
            EXPECT_GT(peak, 0.89f);
            EXPECT_LT(peak, c.peak_max);
            EXPECT_GT(level, c.rms_min);
            EXPECT_LT(level, 1.0);
            std::printf("[measured] %s: peak %.4f over minutes 2-3, rms %.4f over minute 3\n",
                        c.name, peak, level);
        }
    }
}

struct steady_case {
    float input;  // constant on both sides
    float echo;  // the settled echo
};

// At or below 0.89 a steady echo passes unchanged; above it the envelope
// settles on its magnitude and is divided out, leaving full scale.
const steady_case STEADY_CASES[] = {
    {0.5f, 0.5f}, {0.88f, 0.88f}, {-0.88f, -0.88f}, {0.95f, 1.0f}, {1.5f, 1.0f}, {-3.0f, -1.0f},
};

// With feedback and cross-feed adding up to more than 100 %, the onsets of
// short bursts pass before the envelope rises, and grow from pass to pass:
// the output spikes far above full scale. It stays finite and bounded: an
// envelope below 0.89 after a sample of size a was at least (1 - k) a, k the
// 5 ms attack coefficient, so no normalised sample exceeds 1 / (1 - k).
// Steady tones stay near full scale.
TEST(Normaliser, BurstOnsetsOverUnityLoopGainStayBounded)
{
    const size_t n = static_cast<size_t>(RATE) * 20;
    const double attack = std::exp(-std::log(100.0) / (0.005 * RATE));
    const double bound_db = 20.0 * std::log10(1.0 / (1.0 - attack));
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    plain(h);
    h.set("feedback", 80);
    h.set("crossfeed", 40);
    h.set("dry_level", -120);  // the echoes alone
    for (const bool bursts : {true, false}) {
        SCOPED_TRACE(bursts ? "30 ms tone bursts" : "steady tones");
        stereo in(n);
        for (size_t t = 0; t < n; ++t) {
            const double at = static_cast<double>(t) / RATE;
            // 30 ms of a full-scale tone every quarter second, so that the
            // onsets meet the echoes of earlier ones.
            const bool on = !bursts || std::fmod(at, 0.25) < 0.03;
            in.l[t] = on ? static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * at)) : 0.0f;
            in.r[t] = on ? static_cast<float>(std::sin(2 * std::numbers::pi * 550.0 * at)) : 0.0f;
        }
        h.deactivate();
        h.activate();
        const stereo out = h.process(in);
        EXPECT_TRUE(all_finite(out.l));
        EXPECT_TRUE(all_finite(out.r));
        const float peak = std::max(peak_abs(out.l, n / 4, n), peak_abs(out.r, n / 4, n));
        const double peak_db = 20.0 * std::log10(static_cast<double>(peak));
        std::printf("[measured] %s: peak %.2f dBFS, bound %.2f dBFS\n",
                    bursts ? "bursts" : "steady", peak_db, bound_db);
        if (bursts) {
            EXPECT_GT(peak_db, 12.0) << "onsets pass above full scale";
            EXPECT_LT(peak_db, bound_db);
        } else {
            EXPECT_LT(peak_db, 3.0);
        }
    }
}

TEST(Normaliser, BringsASteadyEchoAboveTheThresholdToFullScale)
{
    for (const steady_case& c : STEADY_CASES) {
        SCOPED_TRACE("input " + std::to_string(c.input));
        lilv_host h(OSTREVO_LV2_DIR, RATE);
        plain(h);
        h.set("dry_level", -120);
        const stereo out = h.run_constant(40000, c.input, c.input);
        for (const std::vector<float>* side : {&out.l, &out.r}) {
            for (size_t t = 39000; t < 40000; ++t) {
                ASSERT_NEAR((*side)[t], c.echo, 1e-5f) << t;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Switching off and on.

TEST(SwitchingOffAndOn, WithoutTrailsTheEchoesFadeOutIn50msAndTheOutputBecomesTheInput)
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    plain(h);
    h.set("dry_level", -6);
    h.set("feedback", 50);

    // Tones all the way; ten passes of feedback before switching off, so
    // that the echoes have reached their steady level (about 0.5).
    const size_t off = priming_frames(24000) + 10 * 24000;
    const size_t end = off + FADE + 1 + 8000;
    stereo in(end);
    for (size_t t = 0; t < end; ++t) {
        const double seconds = static_cast<double>(t) / RATE;
        in.l[t] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 1000.0 * seconds));
        in.r[t] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 1500.0 * seconds));
    }
    stereo out(end);
    run_range(h, in, out, 0, off, {4096});
    h.set("enable", 0);
    run_range(h, in, out, off, end, {100, 64});

    // The dry gain, sample by sample from activation: (gain x 0.99) + the
    // level's share, two roundings; in the bypass it glides to 1 instead.
    const size_t bypass = off + FADE + 1;
    const float dry_step = expf(-6.0f * 0.115129255f) * SMOOTH_SHARE;
    std::vector<float> dry(end);
    float d = 0.0f;
    for (size_t t = 0; t < end; ++t) {
        d = d * SMOOTH_KEEP;
        d = d + (t >= bypass ? BYPASS_DRY_STEP : dry_step);
        dry[t] = d;
    }

    for (const auto& sides : {std::pair{&in.l, &out.l}, std::pair{&in.r, &out.r}}) {
        const auto& x = *sides.first;
        const auto& y = *sides.second;
        const auto wet = [&](size_t t) { return std::fabs(y[t] - dry[t] * x[t]); };
        float before = 0.0f;
        for (size_t t = off - 24000; t < off; ++t) {
            before = std::fmax(before, wet(t));
        }
        ASSERT_GT(before, 0.3f);  // the echoes are there to fade
        ASSERT_LT(before, 0.89f);  // and the normaliser is transparent
        // Fade factor 2399/2400 down to 0, one per sample.
        size_t over = 0;
        for (int j = 0; j < FADE - 1; ++j) {
            const float bound = before * static_cast<float>(FADE - 1 - j) / FADE;
            over += wet(off + static_cast<size_t>(j)) > bound * 1.001f + 1e-6f;
        }
        EXPECT_EQ(over, 0u);
        float early = 0.0f;
        for (size_t t = off; t < off + 100; ++t) {
            early = std::fmax(early, wet(t));
        }
        EXPECT_GT(early, 0.9f * before);  // no jump at the switch
        // From the last faded sample on, nothing but the dry input.
        size_t differ = 0;
        for (size_t t = off + FADE - 1; t < end; ++t) {
            differ += y[t] != dry[t] * x[t];
        }
        EXPECT_EQ(differ, 0u);
        // The dry gain has glided to 1, as near as its roundings let it
        // (0.999997): the output is the input.
        for (size_t t = end - 2000; t < end; ++t) {
            ASSERT_NEAR(y[t], x[t], 4e-6f * std::fabs(x[t])) << "at " << t;
        }
    }
}

TEST(SwitchingOffAndOn, WithTrailsTheEchoesRingOnWhileNoNewInputEnters)
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    plain(h);
    h.set("feedback", 50);
    const double delay = glide(0.0f, 24000.0f);

    const size_t t0 = priming_frames(24000);
    const size_t off = t0 + 12000;  // switched off between two echoes
    const size_t late = t0 + 60000;  // played while off
    const size_t on = t0 + 108000;  // switched on again, trails still on
    const size_t again = on + 100;  // played right after
    const size_t end = again + 24100;
    stereo in(end);
    in.l[t0] = in.l[late] = in.l[again] = 0.8f;
    stereo out(end);
    run_range(h, in, out, 0, off);
    h.set("enable", 0);
    h.set("trails", 1);
    run_range(h, in, out, off, on, {500});
    h.set("enable", 1);
    run_range(h, in, out, on, end, {500});

    // The echoes already in the lines ring on at the feedback.
    double level = 0.8;
    for (int k = 1; k <= 4; ++k) {
        const echo e = measure(out.l, static_cast<double>(t0) + k * delay);
        EXPECT_NEAR(e.sum, level, 2e-4 * level) << "echo " << k;
        level *= 0.5;
    }
    // The dry path still plays what comes in; nothing of it enters the lines.
    EXPECT_NEAR(out.l[late], 0.8f, 1e-5f);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(measure(out.l, static_cast<double>(late) + k * delay, 50).max_abs, 0.0f)
            << "an echo of the input played while off, " << k;
    }
    // Switched on again, the input is sent in at once, with no priming; the
    // send gain rises from 0 again: 101 smoothing steps by the sample played.
    float send = 0.0f;
    for (int i = 0; i <= 100; ++i) {
        send = smooth_step(send, SMOOTH_KEEP, UNITY_STEP);
    }
    const echo e = measure(out.l, static_cast<double>(again) + delay);
    EXPECT_NEAR(e.sum, 0.8 * send, 2e-4);
    EXPECT_NEAR(e.centroid - static_cast<double>(again), delay, 0.01);
    std::printf("[measured] trails: echoes %.6f %.6f %.6f %.6f; after switching on, the echo "
                "of an impulse 100 samples later: %.6f (send gain %.6f)\n",
                measure(out.l, t0 + delay).sum, measure(out.l, t0 + 2 * delay).sum,
                measure(out.l, t0 + 3 * delay).sum, measure(out.l, t0 + 4 * delay).sum, e.sum,
                send);
}

TEST(SwitchingOffAndOn, OnAgainItPrimesThenFadesIn)
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    plain(h);
    h.set("dry_level", -120);  // the output is the echoes alone

    // Noise first, so the lines hold old audio that must not be heard; then
    // switched off into the bypass; then on again with a constant input.
    const size_t off = 60000;
    const size_t on = off + 5000;
    const size_t end = on + 30000;
    const float c_l = 0.5f;
    const float c_r = -0.3f;
    stereo in(end);
    noise z(3);
    for (size_t t = 0; t < on; ++t) {
        in.l[t] = 0.5f * z.next();
        in.r[t] = 0.5f * z.next();
    }
    for (size_t t = on; t < end; ++t) {
        in.l[t] = c_l;
        in.r[t] = c_r;
    }
    stereo out(end);
    run_range(h, in, out, 0, off);
    h.set("enable", 0);
    run_range(h, in, out, off, on);
    h.set("enable", 1);
    run_range(h, in, out, on, end, {1, 2, 3, 4096});

    // Writing restarts at 0; the echoes stay silent until the write position
    // has passed the length (23999.34) plus the guard (240), then fade in
    // over 2400 samples: factor 0 at 24240 and 24241, then 1/2400 ... 2399/2400.
    const size_t first_fade = 24241;
    for (const auto& [y, c] : {std::pair{&out.l, c_l}, std::pair{&out.r, c_r}}) {
        float dry_tail = 1.0f;
        for (size_t j = 0; j < first_fade; ++j) {
            // Only the dry input, its gain falling from the bypass's 1
            // toward the muted level.
            ASSERT_LE(std::fabs((*y)[on + j]), std::fabs(c) * dry_tail * 1.00001f) << j;
            dry_tail *= SMOOTH_KEEP;
            if (j >= 9000) {
                ASSERT_EQ((*y)[on + j], 0.0f) << j;
            }
        }
        for (size_t j = first_fade; j < end - on; ++j) {
            const double fade = std::fmin(1.0, static_cast<double>(j - first_fade) / FADE);
            ASSERT_NEAR((*y)[on + j], c * fade, 1e-5) << j;
        }
    }
    std::printf("[measured] switched on: silent through +%zu, %.7f at +%zu (1/2400 of %g), "
                "%.7f at +%zu, %.7f at +%zu\n",
                first_fade, out.l[on + first_fade + 1], first_fade + 1, static_cast<double>(c_l),
                out.l[on + first_fade + 1200], first_fade + 1200, out.l[on + first_fade + FADE],
                first_fade + FADE);
}

// A tone for 3 s, then silence, switched off for a second and on again (or
// deactivated and activated): nothing of the tone may ring on from the
// loop filters into the new start; the output stays exactly 0 until new
// input comes.
struct ringing_case {
    const char* name;
    double tone_hz;
    std::vector<std::pair<const char*, float>> controls;
};

const ringing_case RINGING_CASES[] = {
    {"loop high-pass at 20 Hz, Q 1.4, a 40 Hz tone at 0 dBFS",
     40.0,
     {{"loop_hp_enable", 1}, {"loop_hp_freq", 20}, {"loop_hp_q", 1.4f}}},
    {"the Dark Dub Echo preset, a 220 Hz tone at 0 dBFS",
     220.0,
     {{"tempo", 75},
      {"division_l", 5},
      {"division_r", 5},
      {"feedback", 78},
      {"crossfeed", 10},
      {"wet_level", -5},
      {"in_hp_enable", 1},
      {"in_hp_freq", 120},
      {"loop_lp_enable", 1},
      {"loop_lp_freq", 1800},
      {"loop_lp_q", 0.9f},
      {"loop_hp_enable", 1},
      {"loop_hp_freq", 300}}},
};

TEST(SwitchingOffAndOn, NothingOfWhatCameBeforeRingsOnAfterARestart)
{
    const auto tone_frames = static_cast<size_t>(3 * RATE);
    const auto second = static_cast<size_t>(RATE);
    for (const ringing_case& c : RINGING_CASES) {
        for (const bool via_bypass : {true, false}) {
            SCOPED_TRACE(std::string(c.name) +
                         (via_bypass ? ", through the bypass" : ", through activate"));
            lilv_host h(OSTREVO_LV2_DIR, RATE);
            plain(h);
            for (const auto& [symbol, value] : c.controls) {
                h.set(symbol, value);
            }
            stereo tone(tone_frames);
            for (size_t t = 0; t < tone_frames; ++t) {
                const double seconds = static_cast<double>(t) / RATE;
                tone.l[t] =
                    static_cast<float>(std::sin(2 * std::numbers::pi * c.tone_hz * seconds));
                tone.r[t] = -tone.l[t];
            }
            const stereo heard = h.process(tone, {512});
            // The echoes are there, over the dry tone.
            float wet = 0.0f;
            for (size_t t = tone_frames - second; t < tone_frames; ++t) {
                wet = std::fmax(wet, std::fabs(heard.l[t] - tone.l[t]));
            }
            ASSERT_GT(wet, 0.1f);
            if (via_bypass) {
                h.set("enable", 0);
                h.process(stereo(second), {512});
                h.set("enable", 1);
            } else {
                h.deactivate();
                h.activate();
            }
            const stereo after = h.process(stereo(3 * second), {512});
            const float peak = std::fmax(peak_abs(after.l, 0, after.frames()),
                                         peak_abs(after.r, 0, after.frames()));
            EXPECT_EQ(peak, 0.0f)
                << "the old audio rang on at " << 20 * std::log10(peak) << " dBFS";
        }
    }
}

// ---------------------------------------------------------------------------
// With constant controls the block size and the buffer layout make no
// difference, to the bit.

// Every part of the effect in use: both feedback paths, hot enough for the
// normaliser to work, modulation in antiphase, all four filters, different
// divisions.
void everything_on(lilv_host& h, float ping_pong)
{
    plain(h);
    h.set("ping_pong", ping_pong);
    h.set("division_l", 5);
    h.set("division_r", 7);
    h.set("tempo", 133);
    h.set("feedback", 85);
    h.set("crossfeed", 30);
    h.set("dry_level", -3);
    h.set("wet_level", -1);
    h.set("mod_enable", 1);
    h.set("mod_invert", 1);
    h.set("mod_depth_ms", 3);
    h.set("mod_rate", 1.3f);
    h.set("in_lp_enable", 1);
    h.set("in_lp_freq", 6000);
    h.set("in_lp_q", 0.8f);
    h.set("in_hp_enable", 1);
    h.set("in_hp_freq", 120);
    h.set("loop_lp_enable", 1);
    h.set("loop_lp_freq", 4000);
    h.set("loop_hp_enable", 1);
    h.set("loop_hp_freq", 200);
}

// Loud bursts of a tone with noise, and clicks, different on each side.
stereo busy_input(size_t frames, uint32_t seed)
{
    stereo in(frames);
    noise z(seed);
    for (size_t t = 0; t < frames; ++t) {
        const bool burst = t % 9000 < 1500;
        const double seconds = static_cast<double>(t) / RATE;
        const double tone = std::sin(2 * std::numbers::pi * 300.0 * seconds);
        in.l[t] = burst ? static_cast<float>(0.8 * tone) + 0.15f * z.next() : 0.0f;
        in.r[t] = burst ? static_cast<float>(-0.7 * tone) + 0.15f * z.next() : 0.0f;
        if (t % 7919 == 0) {
            in.l[t] = 0.9f;
        }
    }
    return in;
}

bool identical(const stereo& a, const stereo& b)
{
    return a.frames() == b.frames() &&
           std::memcmp(a.l.data(), b.l.data(), a.frames() * sizeof(float)) == 0 &&
           std::memcmp(a.r.data(), b.r.data(), a.frames() * sizeof(float)) == 0;
}

std::vector<uint32_t> random_sizes(uint32_t seed)
{
    noise z(seed);
    std::vector<uint32_t> sizes;
    for (int i = 0; i < 200; ++i) {
        // Now and then an empty block, as hosts may send.
        sizes.push_back(i % 17 == 5 ? 0 : 1 + z.below(3000));
    }
    return sizes;
}

TEST(BlockIndependence, OutputIsBitIdenticalForAnyBlockSizesAndInPlace)
{
    const size_t frames = 300000;  // priming, then many passes through the loop
    const stereo in = busy_input(frames, 5);
    const std::vector<std::vector<uint32_t>> layouts = {
        {1}, {7}, {64}, {4096}, random_sizes(1), random_sizes(2)};

    for (float ping_pong : {0.0f, 1.0f}) {
        SCOPED_TRACE(ping_pong != 0.0f ? "ping-pong" : "normal");
        lilv_host reference_host(OSTREVO_LV2_DIR, RATE);
        everything_on(reference_host, ping_pong);
        const stereo reference = reference_host.process(in, {512});
        // Echoes present, and loud.
        ASSERT_GT(peak_abs(reference.l, 60000, frames), 0.6f);
        ASSERT_GT(peak_abs(reference.r, 60000, frames), 0.6f);

        for (size_t i = 0; i < layouts.size(); ++i) {
            SCOPED_TRACE("layout " + std::to_string(i));
            {
                lilv_host h(OSTREVO_LV2_DIR, RATE);
                everything_on(h, ping_pong);
                EXPECT_TRUE(identical(h.process(in, layouts[i]), reference));
            }
            {
                lilv_host h(OSTREVO_LV2_DIR, RATE);
                everything_on(h, ping_pong);
                stereo io = in;
                h.process_in_place(io, layouts[i]);
                EXPECT_TRUE(identical(io, reference)) << "in place";
            }
        }
    }
}

TEST(BlockIndependence, ReactivationStartsAfreshWhateverTheLinesHold)
{
    const size_t frames = 110000;
    const stereo in = busy_input(frames, 9);
    lilv_host fresh(OSTREVO_LV2_DIR, RATE);
    everything_on(fresh, 0);
    const stereo reference = fresh.process(in, {256});

    // The same instance after other audio, other settings and a restart:
    // the lines still hold the old audio, but priming keeps it unheard.
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    everything_on(h, 1);
    h.set("tempo", 97);
    h.process(busy_input(200000, 10), {1024});
    h.deactivate();
    everything_on(h, 0);
    h.activate();
    EXPECT_TRUE(identical(h.process(in, {999, 1}), reference));
}

// ---------------------------------------------------------------------------
// The input filters shape what enters the lines, never the dry path.

TEST(InputFilters, NeverTouchTheDryPath)
{
    const size_t frames = 90000;
    const stereo in = busy_input(frames, 21);
    const auto render = [&](bool filters) {
        lilv_host h(OSTREVO_LV2_DIR, RATE);
        plain(h);
        h.set("feedback", 50);
        h.set("dry_level", -2);
        h.set("wet_level", -120);  // the echoes muted: what is left is dry
        h.set("in_lp_enable", filters ? 1 : 0);
        h.set("in_lp_freq", 300);
        h.set("in_hp_enable", filters ? 1 : 0);
        h.set("in_hp_freq", 3000);
        return h.process(in, {333});
    };
    EXPECT_TRUE(identical(render(true), render(false)));
}

struct filter_case {
    const char* name;
    const char* prefix;  // in_lp or in_hp
    float cutoff;  // Hz
    double tone;  // Hz, well into the stop band
};

const filter_case FILTER_CASES[] = {
    {"low-pass", "in_lp", 500, 6000},
    {"high-pass", "in_hp", 2000, 100},
};

TEST(InputFilters, ShapeTheEchoesButNotTheDrySignal)
{
    const double delay = glide(0.0f, 24000.0f);
    const size_t t0 = priming_frames(24000);
    const size_t burst = 4800;
    for (const filter_case& c : FILTER_CASES) {
        SCOPED_TRACE(c.name);
        stereo in(t0 + 24000 + burst + 1000);
        for (size_t t = 0; t < burst; ++t) {
            const double seconds = static_cast<double>(t) / RATE;
            const double v = 0.5 * std::sin(2 * std::numbers::pi * c.tone * seconds);
            in.l[t0 + t] = static_cast<float>(v);
            in.r[t0 + t] = static_cast<float>(-v);
        }
        const auto render = [&](bool filter) {
            lilv_host h(OSTREVO_LV2_DIR, RATE);
            plain(h);
            h.set(std::string(c.prefix) + "_enable", filter ? 1 : 0);
            h.set(std::string(c.prefix) + "_freq", c.cutoff);
            return h.process(in, {128});
        };
        const stereo on = render(true);
        const stereo off = render(false);
        // Up to the first echo, the two renderings are the same to the bit.
        const size_t echo_start = t0 + static_cast<size_t>(delay) - 8;
        EXPECT_EQ(std::memcmp(on.l.data(), off.l.data(), echo_start * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(on.r.data(), off.r.data(), echo_start * sizeof(float)), 0);
        // The echo of a tone more than a decade into the stop band, where a
        // second-order section takes 40 dB per decade, is far under a
        // hundredth of the unfiltered echo's power.
        for (const auto& [a, b] : {std::pair{&on.l, &off.l}, std::pair{&on.r, &off.r}}) {
            const double filtered = rms(*a, echo_start, echo_start + burst);
            const double plain_echo = rms(*b, echo_start, echo_start + burst);
            EXPECT_GT(plain_echo, 0.3);
            EXPECT_LT(filtered * filtered, 0.01 * plain_echo * plain_echo);
            std::printf("[measured] %s %g Hz on a %g Hz tone: echo rms %.6f, unfiltered %.6f\n",
                        c.name, static_cast<double>(c.cutoff), c.tone, filtered, plain_echo);
        }
    }
}
