// How fast the echoes fade at the frequency that lasts longest: worked-out
// cases of the routing and the loop filters, and a tone through a real
// instance of the plug-in that fades at the rate the pictures name, at the
// frequency they name, and faster an octave away.
#include "dsp/echo_decay.hpp"

#include "dsp/biquad_response.hpp"
#include "dsp/control_rules.hpp"
#include "dsp/echo_span.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

constexpr double RATE = 48000.0;

// The factory preset "Dark Dub Echo" (bundle/presets.ttl): dotted quarters
// at 75 bpm, 78 % feedback, 10 % cross-feed, a resonant low-pass at 1.8 kHz
// and a high-pass at 300 Hz in the loop.
constexpr echo_controls DUB_CONTROLS = {75.0f, 5.0f, 5.0f, 78.0f, 10.0f, 0.0f, -5.0f};
constexpr echo_filters DUB_FILTERS = {{0.0f, 12000.0f, 0.707f}, {0.0f, 60.0f, 0.707f},
                                      {1.0f, 1800.0f, 0.9f},    {1.0f, 300.0f, 0.707f}};
constexpr filter_controls OFF = {0.0f, 1000.0f, 0.707f};

// Round trips to fall 60 dB at a gain per round trip.
double trips_to_fall(double gain)
{
    return 60.0 / (20.0 * std::log10(1.0 / gain));
}

struct decay_case {
    const char* what;
    echo_controls controls;
    echo_filters filters;
    bool endless;
    double seconds;         // worked out by hand; < 0: finite, not checked
    double freq_low, freq_high;  // where the slowest frequency must be
};

TEST(EchoDecay, SlowestFadeOfTheRoutingAndTheLoopFilters)
{
    const echo_filters flat = {OFF, OFF, OFF, OFF};
    const decay_case cases[] = {
        // Quarter notes at 120 bpm: 0.5 s a round trip.
        {"50 % feedback, no filters", {120.0f, 3.0f, 3.0f, 50.0f, 0.0f, 0.0f, 0.0f}, flat, false,
         trips_to_fall(0.5) * 0.5, 0.0, 0.0},
        {"30 % feedback and 20 % cross-feed add up on a centred pair",
         {120.0f, 3.0f, 3.0f, 30.0f, 20.0f, 0.0f, 0.0f}, flat, false, trips_to_fall(0.5) * 0.5,
         0.0, 0.0},
        // Without cross-feed each side fades on its own: the longer (1/4,
        // 0.5 s, against 1/8, 0.25 s) lasts longest.
        {"unequal sides without cross-feed", {120.0f, 3.0f, 6.0f, 50.0f, 0.0f, 0.0f, 0.0f}, flat,
         false, trips_to_fall(0.5) * 0.5, 0.0, 0.0},
        // Ping-pong: a round trip is both lines, 0.5 s + 0.375 s, and two
        // crossings; feedback takes no part.
        {"ping-pong", {120.0f, 3.0f, 8.0f, 90.0f, 50.0f, 1.0f, 0.0f}, flat, false,
         trips_to_fall(0.25) * 0.875, 0.0, 0.0},
        {"100 % feedback, no filters", {120.0f, 3.0f, 3.0f, 100.0f, 0.0f, 0.0f, 0.0f}, flat,
         true, 0.0, 0.0, 0.0},
        {"Dark Dub Echo", DUB_CONTROLS, DUB_FILTERS, false, -1.0, 300.0, 1800.0},
        // A high-pass lets the highs through untouched: they last longest,
        // alike from some 2.4 kHz (within 0.1 % of unity, 4.7 times the
        // corner) to the top, 20 kHz, whose middle names the band: 6.9 kHz.
        {"a loop high-pass at 500 Hz", {120.0f, 3.0f, 3.0f, 70.0f, 0.0f, 0.0f, 0.0f},
         {OFF, OFF, OFF, {1.0f, 500.0f, 0.707f}}, false, trips_to_fall(0.7) * 0.5, 6000.0,
         8000.0},
        // A low-pass keeps the lows: alike from 20 Hz to some 850 Hz (0.21
        // times the corner), whose middle is 130 Hz.
        {"a loop low-pass at 4 kHz", {120.0f, 3.0f, 3.0f, 70.0f, 0.0f, 0.0f, 0.0f},
         {OFF, OFF, {1.0f, 4000.0f, 0.707f}, OFF}, false, trips_to_fall(0.7) * 0.5, 110.0,
         160.0},
        // A resonant low-pass lifts its corner above unity: 95 % feedback
        // then grows there, and no frequency fades.
        {"95 % feedback into a resonant low-pass", {120.0f, 3.0f, 3.0f, 95.0f, 0.0f, 0.0f, 0.0f},
         {OFF, OFF, {1.0f, 2000.0f, 1.4f}, OFF}, true, 0.0, 1000.0, 2000.0},
    };
    for (const decay_case& dc : cases) {
        SCOPED_TRACE(dc.what);
        const echo_decay d = echo_decay_compute(dc.controls, dc.filters, RATE);
        EXPECT_TRUE(d.repeats);
        EXPECT_EQ(d.endless, dc.endless);
        if (dc.endless) {
            EXPECT_GE(d.pass_gain, 1.0);
        } else if (dc.seconds >= 0.0) {
            EXPECT_NEAR(d.seconds, dc.seconds, 2e-3 * dc.seconds);
        } else {
            EXPECT_TRUE(std::isfinite(d.seconds));
            EXPECT_GT(d.seconds, 10.0);
        }
        if (dc.freq_high == 0.0) {
            EXPECT_EQ(d.freq, 0.0) << "no loop filter: no frequency stands out";
            EXPECT_EQ(d.loop_gain, 1.0);
        } else {
            EXPECT_GT(d.freq, dc.freq_low);
            EXPECT_LE(d.freq, dc.freq_high);
        }
    }
}

TEST(EchoDecay, NoRepeatsWithoutFeedbackOrCrossFeed)
{
    const echo_decay d = echo_decay_compute({120.0f, 3.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f},
                                            DUB_FILTERS, RATE);
    EXPECT_FALSE(d.repeats);
    EXPECT_FALSE(d.endless);
}

// The train the pictures draw has the levels of a tone at that frequency:
// the first echo through the loop filters once (a full-scale one then
// passes the normaliser's ceiling and is held there, a half-scale one
// not), each repeat one pass further down.
TEST(EchoDecay, ThePicturesTrainHasTheLevelsOfThatFrequency)
{
    const echo_decay d = echo_decay_compute(DUB_CONTROLS, DUB_FILTERS, RATE);
    echo_train t{};
    echo_train_for_picture(DUB_CONTROLS, DUB_FILTERS, RATE, t);
    EXPECT_EQ(t.levels_freq, d.freq);
    const double loop =
        biquad_magnitude(biquad_designed(biquad_kind::lowpass, 1800.0f, 0.9f, RATE), d.freq, RATE) *
        biquad_magnitude(biquad_designed(biquad_kind::highpass, 300.0f, 0.707f, RATE), d.freq, RATE);
    ASSERT_GE(t.count, 6u);
    EXPECT_TRUE(t.echoes[0].held);
    echo_train half{};
    echo_train_compute(DUB_CONTROLS, RATE, 0.5f, RATE * 4.0, 1e-4f, half,
                       echo_filter_gains(DUB_FILTERS, d.freq, RATE));
    EXPECT_FALSE(half.echoes[0].held);
    EXPECT_NEAR(half.echoes[0].gain, 0.5 * level_rule(DUB_CONTROLS.wet_level) * loop, 1e-6);
    for (uint32_t i = 2; i < 6; ++i) {
        // Feedback and cross-feed, 78 % + 10 %, on each side a pass.
        EXPECT_NEAR(t.echoes[i].gain / t.echoes[i - 2].gain, 0.88 * loop, 1e-5) << i;
    }
}

// A tone burst through the plug-in with the Dark Dub Echo controls: the
// level of each repeat, in dB, falls along a line whose slope is the fade
// rate at that frequency.
double measured_db_per_second(double freq)
{
    test::session s(RATE);
    auto& c = s.controls;
    c[PORT_TEMPO] = DUB_CONTROLS.tempo_in_use;
    c[PORT_DIVISION_L] = DUB_CONTROLS.division_l;
    c[PORT_DIVISION_R] = DUB_CONTROLS.division_r;
    c[PORT_FEEDBACK] = DUB_CONTROLS.feedback;
    c[PORT_CROSSFEED] = DUB_CONTROLS.crossfeed;
    c[PORT_DRY_LEVEL] = -97.0f;
    c[PORT_LOOP_LP_ENABLE] = 1.0f;
    c[PORT_LOOP_LP_FREQ] = DUB_FILTERS.loop_lp.freq;
    c[PORT_LOOP_LP_Q] = DUB_FILTERS.loop_lp.q;
    c[PORT_LOOP_HP_ENABLE] = 1.0f;
    c[PORT_LOOP_HP_FREQ] = DUB_FILTERS.loop_hp.freq;
    c[PORT_LOOP_HP_Q] = DUB_FILTERS.loop_hp.q;
    constexpr uint32_t BLOCK = 256;
    for (uint32_t done = 0; done < RATE * 1.5; done += BLOCK) {
        s.run_constant(BLOCK);  // priming, fade-in, the delay glide
    }
    const double trip = echo_delays_of(DUB_CONTROLS, RATE).left / RATE;
    constexpr int FIRST = 4;
    constexpr int LAST = 16;
    const auto length = static_cast<size_t>(RATE * trip * (LAST + 1));
    // A Hann-shaped burst of 0.4 s, far below the normaliser.
    std::vector<float> in(length, 0.0f);
    const auto burst = static_cast<size_t>(RATE * 0.4);
    for (size_t k = 0; k < burst; ++k) {
        const double t = static_cast<double>(k) / RATE;
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * k / burst);
        in[k] = static_cast<float>(0.05 * w * std::sin(2.0 * M_PI * freq * t));
    }
    std::vector<float> left(length), right(length);
    for (size_t at = 0; at < length; at += BLOCK) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(BLOCK, length - at));
        s.run(&in[at], &in[at], &left[at], &right[at], n);
    }
    // Energy of each repeat's window; a least-squares line through the dB.
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (int pass = FIRST; pass <= LAST; ++pass) {
        const auto from = static_cast<size_t>(RATE * (pass * trip - 0.1));
        const auto to = static_cast<size_t>(RATE * (pass * trip + 0.6));
        double energy = 0.0;
        for (size_t k = from; k < to && k < length; ++k) {
            energy += double(left[k]) * left[k];
        }
        const double x = pass * trip;
        const double y = 10.0 * std::log10(energy);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double n = LAST - FIRST + 1;
    return -(n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST(EchoDecay, ThePlugInFadesAtTheNamedRateAtTheNamedFrequency)
{
    const echo_decay d = echo_decay_compute(DUB_CONTROLS, DUB_FILTERS, RATE);
    ASSERT_FALSE(d.endless);
    const double named = 60.0 / d.seconds;
    // The read between two samples takes its own small share on each pass
    // (here the glide rests 1.2 samples short of the whole length: 0.016 dB
    // a pass at 1.1 kHz, 3.5 % of the fade), which the pictures leave out;
    // the frequency named is the middle of the band within 0.1 % a pass of the peak
    // (up to 2 % of this slow fade).
    const double measured = measured_db_per_second(d.freq);
    EXPECT_GE(measured, named);
    EXPECT_LE(measured, 1.06 * named);
    for (const double away : {d.freq * 0.5, d.freq * 2.0}) {
        EXPECT_GT(measured_db_per_second(away), 1.5 * named) << away << " Hz";
    }
}

}  // namespace
}  // namespace ostrevo
