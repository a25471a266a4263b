// The echo train that the pictures draw against the echoes the plug-in
// actually makes: an impulse through a real instance, its output searched
// for each echo of the train at the train's time and level, and for
// anything the train does not have.
#include "dsp/echo_train.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

struct train_case {
    const char* what;
    double rate;
    float tempo;
    float division_l, division_r;
    float feedback, crossfeed;
    float ping_pong;
    float wet_db;
    // A side in milliseconds: its mode and its time; 0 keeps its note value.
    float ms_l = 0.0f;
    float ms_r = 0.0f;
};

float mode_of(float ms)
{
    return ms != 0.0f ? 1.0f : 0.0f;
}

constexpr float IMPULSE = 0.25f;     // keeps every envelope far below the normaliser
constexpr uint32_t BLOCK = 256;
constexpr double LEAD_IN_SECONDS = 1.5;  // priming, fade-in and the delay glide
constexpr double LISTEN_SECONDS = 2.5;

struct rendering {
    std::vector<float> left, right;  // from the impulse on
};

rendering render_impulse(const train_case& tc)
{
    test::session s(tc.rate);
    auto& c = s.controls;
    c[PORT_TEMPO] = tc.tempo;
    c[PORT_DIVISION_L] = tc.division_l;
    c[PORT_DIVISION_R] = tc.division_r;
    c[PORT_FEEDBACK] = tc.feedback;
    c[PORT_CROSSFEED] = tc.crossfeed;
    c[PORT_PING_PONG] = tc.ping_pong;
    c[PORT_WET_LEVEL] = tc.wet_db;
    c[PORT_TIME_MODE_L] = mode_of(tc.ms_l);
    c[PORT_TIME_MS_L] = tc.ms_l;
    c[PORT_TIME_MODE_R] = mode_of(tc.ms_r);
    c[PORT_TIME_MS_R] = tc.ms_r;
    for (const uint32_t p : {PORT_TIME_MODE_L, PORT_TIME_MODE_R, PORT_TIME_MS_L, PORT_TIME_MS_R}) {
        s.descriptor()->connect_port(s.handle(), p, &c[p]);
    }
    c[PORT_DRY_LEVEL] = -97.0f;  // dry muted: only the echoes remain
    const auto lead_in = static_cast<uint32_t>(tc.rate * LEAD_IN_SECONDS);
    for (uint32_t done = 0; done < lead_in; done += BLOCK) {
        s.run_constant(BLOCK);
    }
    const auto length = static_cast<size_t>(tc.rate * LISTEN_SECONDS);
    std::vector<float> in(length, 0.0f);
    in[0] = IMPULSE;
    rendering r{std::vector<float>(length), std::vector<float>(length)};
    for (size_t at = 0; at < length; at += BLOCK) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(BLOCK, length - at));
        s.run(&in[at], &in[at], &r.left[at], &r.right[at], n);
    }
    return r;
}

class EchoTrain : public ::testing::TestWithParam<train_case> {};

TEST_P(EchoTrain, MatchesTheEchoesOfAnImpulseThroughThePlugin)
{
    const train_case tc = GetParam();
    const rendering r = render_impulse(tc);
    const auto length = static_cast<double>(r.left.size());

    echo_train train{};
    echo_train_compute({tc.tempo, tc.division_l, tc.division_r, tc.feedback, tc.crossfeed,
                        tc.ping_pong, tc.wet_db, mode_of(tc.ms_l), mode_of(tc.ms_r), tc.ms_l, tc.ms_r},
                       tc.rate, IMPULSE, length - 3.0, 1e-6f, train);
    ASSERT_GE(train.count, 3u) << tc.what;

    // The delay lengths glide to their targets and come to rest within a
    // sample of them (where the step no longer moves the rounding), and
    // every read interpolates: the k-th pass of an echo lands within k
    // samples of the train's time, spread over a few samples. The sum of a
    // window keeps its level, the centroid its time.
    const double shortest = std::min(train.delay_l, train.delay_r);
    std::vector<bool> claimed_l(r.left.size()), claimed_r(r.right.size());
    uint32_t checked = 0;
    for (uint32_t i = 0; i < train.count; ++i) {
        const echo& e = train.echoes[i];
        const auto& out = e.side == echo_side::left ? r.left : r.right;
        auto& claimed = e.side == echo_side::left ? claimed_l : claimed_r;
        const double passes = std::ceil(e.time / shortest - 1e-9);
        const auto reach = static_cast<long>(3.0 + 2.0 * passes);
        const auto centre = static_cast<long>(std::floor(e.time));
        if (centre + reach >= static_cast<long>(out.size())) {
            continue;
        }
        double sum = 0.0;
        double moment = 0.0;
        for (long k = centre - reach; k <= centre + reach; ++k) {
            sum += out[k];
            moment += static_cast<double>(k) * out[k];
            claimed[k] = true;
        }
        const std::string where = std::string(tc.what) + ", echo " + std::to_string(i) + " at " +
                                  std::to_string(e.time) + " on the " +
                                  (e.side == echo_side::left ? "left" : "right");
        EXPECT_NEAR(sum, e.gain, 2e-3 * e.gain + 1e-7) << where;
        EXPECT_LE(std::fabs(moment / sum - e.time), 1.2 * passes) << where;
        ++checked;
    }
    EXPECT_GE(checked, 4u) << tc.what;

    // Nothing sounds where the train has no echo (up to where the last
    // windows might reach past the end).
    const auto last_reach = static_cast<size_t>(3.0 + 2.0 * std::ceil(length / shortest));
    for (size_t k = 0; k + 2 * last_reach < r.left.size(); ++k) {
        if (!claimed_l[k]) {
            ASSERT_LT(std::fabs(r.left[k]), 2e-6f) << tc.what << ": stray left output at " << k;
        }
        if (!claimed_r[k]) {
            ASSERT_LT(std::fabs(r.right[k]), 2e-6f) << tc.what << ": stray right output at " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EchoTrain,
    ::testing::Values(
        train_case{"quarter against dotted eighth, feedback", 48000.0, 120.0f, 3.0f, 8.0f, 50.0f,
                   0.0f, 0.0f, 0.0f},
        train_case{"eighth against quarter triplet, cross-feed", 48000.0, 120.0f, 6.0f, 4.0f,
                   30.0f, 40.0f, 0.0f, -3.0f},
        train_case{"equal sides: feedback and cross-feed land together", 48000.0, 120.0f, 9.0f,
                   9.0f, 30.0f, 30.0f, 0.0f, 0.0f},
        train_case{"ping-pong", 48000.0, 120.0f, 8.0f, 6.0f, 80.0f, 60.0f, 1.0f, -6.0f},
        train_case{"fractional lengths, a truncated division", 44100.0, 100.0f, 8.7f, 10.0f,
                   40.0f, 20.0f, 0.0f, 0.0f},
        train_case{"a free left time against a dotted eighth, cross-feed", 44100.0, 120.0f, 3.0f,
                   8.0f, 40.0f, 30.0f, 0.0f, 0.0f, 333.3f},
        train_case{"both sides free, ping-pong", 48000.0, 100.0f, 3.0f, 8.0f, 70.0f, 50.0f, 1.0f,
                   -3.0f, 250.0f, 180.5f}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(EchoTrainShape, TimesLevelsAndTheCeilingFollowTheReadingRules)
{
    echo_train t{};
    // 1/8. right at 120 bpm: 375 ms; 60 % feedback each side.
    echo_train_compute({120.0f, 3.0f, 8.0f, 60.0f, 0.0f, 0.0f, -6.0f}, 48000.0, 1.0f,
                       48000.0 * 4, 1e-4f, t);
    EXPECT_EQ(t.delay_l, 24000.0f);
    EXPECT_EQ(t.delay_r, 18000.0f);
    EXPECT_EQ(t.echoes[0].side, echo_side::right);
    EXPECT_EQ(t.echoes[0].time, 18000.0);
    EXPECT_NEAR(t.echoes[0].gain, std::pow(10.0, -6.0 / 20.0), 1e-6);
    for (uint32_t i = 1; i < t.count; ++i) {
        EXPECT_LE(t.echoes[i - 1].time, t.echoes[i].time) << "in order of time";
    }

    // Full feedback and cross-feed would double every pass: the normaliser
    // holds them at its ceiling instead.
    echo_train_compute({120.0f, 3.0f, 3.0f, 100.0f, 100.0f, 0.0f, 0.0f}, 48000.0, 1.0f,
                       48000.0 * 4, 1e-4f, t);
    ASSERT_GE(t.count, 6u);
    EXPECT_FALSE(t.echoes[0].held);
    for (uint32_t i = 2; i < t.count; ++i) {
        EXPECT_TRUE(t.echoes[i].held) << i;
        EXPECT_EQ(t.echoes[i].gain, t.ceiling_gain) << i;
    }

    // A delay longer than the lines is held inside them (a half note at
    // 20 bpm is 6 s, 288000 samples at 48 kHz, which fits; at 192 kHz it
    // would be 1152000).
    echo_train_compute({20.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 192000.0, 1.0f, 1e9, 1e-4f,
                       t);
    EXPECT_EQ(t.delay_l, static_cast<float>(769000 - 1 - 960));
    EXPECT_EQ(t.count, 2u);

    // The capacity is never exceeded, however many echoes there would be.
    echo_train_compute({300.0f, 13.0f, 10.0f, 100.0f, 100.0f, 0.0f, 0.0f}, 48000.0, 1.0f,
                       1e12, 1e-9f, t);
    EXPECT_EQ(t.count, ECHO_TRAIN_CAPACITY);
}

}  // namespace
}  // namespace ostrevo
