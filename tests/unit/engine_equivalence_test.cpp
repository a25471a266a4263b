// The optimised engine, in every instruction set this machine runs, against
// the plain per-sample flow, over random sessions: bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/flow_features.hpp"
#include "engine/signal_flow.hpp"
#include "engine/steady_block.hpp"
#include "plugin/control_ports.hpp"
#include "fuzz/plain_run.hpp"
#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

enum class engine_kind { plain, baseline, x86_64_v3, host };

// Blocks that took the shortcuts of a resting state, as the dispatch saw
// them: a test of those shortcuts must show that they ran.
struct resting_blocks {
    int settled = 0;
    int bypass = 0;
    int past_update = 0;  // run through the host, past the block update
};

// Where the fast builds below count the resting blocks of the run in hand
// (a flow is a plain function, so it cannot carry the counter itself).
thread_local resting_blocks* counting = nullptr;

// A fast build of the loop in place of the plain flow.
template <flow_isa Isa>
void counted_flow(echo_state& echo, const block_values& b, const block_audio& audio, uint32_t n)
{
    if (counting != nullptr) {
        const unsigned f = flow_features(echo, b);
        counting->settled += f < FLOW_BYPASS_HOLD && (f & FLOW_SETTLED) != 0 ? 1 : 0;
        counting->bypass += f == FLOW_BYPASS_RESTING ? 1 : 0;
    }
    signal_flow_with(Isa, echo, b, audio, n);
}

void run_with(engine_kind kind, test::session& s, uint32_t n, resting_blocks* seen = nullptr)
{
    delay_instance& self = s.state();
    if (kind == engine_kind::host) {
        if (seen != nullptr) {
            seen->past_update +=
                steady_block_holds(self.steady, control_snapshot_read(self.ports)) ? 1 : 0;
        }
        s.descriptor()->run(s.handle(), n);
        return;
    }
    if (kind == engine_kind::plain) {
        test::plain_run(self, n);
        return;
    }
    counting = seen;
    test::run_with_flow(self, n,
                        kind == engine_kind::x86_64_v3 ? counted_flow<flow_isa::x86_64_v3>
                                                : counted_flow<flow_isa::baseline>);
    counting = nullptr;
}

struct rendered {
    std::vector<float> out_l, out_r, tempo_out;
};

// One block of the given input, its output appended to `r`.
void run_into(engine_kind kind, test::session& s, std::vector<float>& in_l,
              std::vector<float>& in_r, rendered& r, resting_blocks* seen = nullptr)
{
    const auto n = static_cast<uint32_t>(in_l.size());
    std::vector<float> out_l(n, 0.0f);
    std::vector<float> out_r(n, 0.0f);
    s.descriptor()->connect_port(s.handle(), PORT_IN_L, in_l.data());
    s.descriptor()->connect_port(s.handle(), PORT_IN_R, in_r.data());
    s.descriptor()->connect_port(s.handle(), PORT_OUT_L, out_l.data());
    s.descriptor()->connect_port(s.handle(), PORT_OUT_R, out_r.data());
    run_with(kind, s, n, seen);
    r.out_l.insert(r.out_l.end(), out_l.begin(), out_l.end());
    r.out_r.insert(r.out_r.end(), out_r.begin(), out_r.end());
}

// How a session treats the free-time and meter ports: left unconnected,
// connected at their defaults, or the free times moved with the rest.
enum class new_ports { unconnected, at_defaults, driven };

constexpr uint32_t FREE_TIME_PORTS[] = {PORT_TIME_MODE_L, PORT_TIME_MODE_R, PORT_TIME_MS_L,
                                        PORT_TIME_MS_R};

void connect_new_ports(test::session& s, float (&meters)[METER_PORT_COUNT])
{
    for (const uint32_t p : FREE_TIME_PORTS) {
        s.controls[p] = PORT_TABLE[p].default_value;
        s.descriptor()->connect_port(s.handle(), p, &s.controls[p]);
    }
    for (uint32_t i = 0; i < METER_PORT_COUNT; ++i) {
        s.descriptor()->connect_port(s.handle(), PORT_METERS_BEGIN + i, &meters[i]);
    }
}

// A session that moves every switch and most settings between blocks, so
// that every specialisation of the loop and every engagement state runs.
rendered render(engine_kind kind, uint32_t seed, double rate,
                new_ports with = new_ports::unconnected)
{
    test::session s(rate);
    float meters[METER_PORT_COUNT] = {};
    if (with != new_ports::unconnected) {
        connect_new_ports(s, meters);
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    std::uniform_int_distribution<int> coin(0, 7);
    rendered r;
    std::vector<float> in_l, in_r;
    for (int block = 0; block < 400; ++block) {
        auto& c = s.controls;
        const auto flip = [&](uint32_t port) {
            if (coin(rng) == 0) {
                c[port] = c[port] != 0.0f ? 0.0f : 1.0f;
            }
        };
        for (uint32_t port : {PORT_IN_LP_ENABLE, PORT_IN_HP_ENABLE, PORT_LOOP_LP_ENABLE,
                              PORT_LOOP_HP_ENABLE, PORT_PING_PONG, PORT_MOD_ENABLE,
                              PORT_MOD_INVERT, PORT_TRAILS}) {
            flip(port);
        }
        if (coin(rng) == 0) {
            c[PORT_ENABLE] = c[PORT_ENABLE] != 0.0f ? 0.0f : 1.0f;
        }
        c[PORT_TEMPO] = 400.0f + 200.0f * static_cast<float>(coin(rng));
        c[PORT_DIVISION_L] = static_cast<float>(coin(rng) * 2);
        c[PORT_DIVISION_R] = static_cast<float>(coin(rng) * 2 + 1);
        c[PORT_FEEDBACK] = 15.0f * static_cast<float>(coin(rng));
        c[PORT_CROSSFEED] = 12.0f * static_cast<float>(coin(rng));
        c[PORT_WET_LEVEL] = -3.0f * static_cast<float>(coin(rng));
        c[PORT_MOD_DEPTH_MS] = 0.5f + 0.6f * static_cast<float>(coin(rng));
        c[PORT_MOD_RATE] = 0.2f + 0.4f * static_cast<float>(coin(rng));
        c[PORT_LOOP_LP_FREQ] = 1000.0f + 1500.0f * static_cast<float>(coin(rng));
        c[PORT_IN_HP_Q] = 0.2f * static_cast<float>(coin(rng));
        // Drawn in every session alike, so that the rest of it stays the same.
        const bool turn_l = coin(rng) < 2;
        const bool turn_r = coin(rng) < 2;
        const float ms_l = 2.0f + 9.5f * static_cast<float>(coin(rng));
        const float ms_r = coin(rng) == 0 ? 0.0f : 3.0f + 7.25f * static_cast<float>(coin(rng));
        if (with == new_ports::driven) {
            c[PORT_TIME_MODE_L] = turn_l ? 1.0f - c[PORT_TIME_MODE_L] : c[PORT_TIME_MODE_L];
            c[PORT_TIME_MODE_R] = turn_r ? 1.0f - c[PORT_TIME_MODE_R] : c[PORT_TIME_MODE_R];
            c[PORT_TIME_MS_L] = ms_l;
            c[PORT_TIME_MS_R] = ms_r;
        }

        const uint32_t n = block % 17 == 5 ? 0 : 1 + static_cast<uint32_t>(rng() % 700);
        in_l.resize(n);
        in_r.resize(n);
        for (uint32_t k = 0; k < n; ++k) {
            in_l[k] = audio(rng);
            in_r[k] = audio(rng);
        }
        run_into(kind, s, in_l, in_r, r);
        r.tempo_out.push_back(c[PORT_TEMPO_OUT]);
        if (block % 130 == 129) {
            s.deactivate();
            s.activate();
        }
    }
    return r;
}

// Empty when the two agree bit for bit, else where and how they first differ.
std::string first_difference(const std::vector<float>& got, const std::vector<float>& expected)
{
    if (got.size() != expected.size()) {
        return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size());
    }
    for (size_t k = 0; k < got.size(); ++k) {
        if (std::memcmp(&got[k], &expected[k], sizeof(float)) != 0) {
            return "sample " + std::to_string(k) + ": " + std::to_string(got[k]) + " instead of " +
                   std::to_string(expected[k]);
        }
    }
    return {};
}

class EngineEquivalence : public ::testing::TestWithParam<double> {};

TEST_P(EngineEquivalence, EveryInstructionSetMatchesThePlainFlow)
{
    std::vector<engine_kind> kinds{engine_kind::baseline};
    if (flow_isa_available() == flow_isa::x86_64_v3) {
        kinds.push_back(engine_kind::x86_64_v3);
    }
    for (const new_ports with : {new_ports::unconnected, new_ports::driven}) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(with == new_ports::driven ? "free times driven" : "new ports unconnected");
            const rendered expected = render(engine_kind::plain, seed, GetParam(), with);
            float loudest = 0.0f;
            for (float v : expected.out_l) {
                loudest = std::max(loudest, std::fabs(v));
            }
            ASSERT_GT(loudest, 0.1f) << "the session must make sound";
            for (engine_kind kind : kinds) {
                const rendered got = render(kind, seed, GetParam(), with);
                EXPECT_EQ(first_difference(got.out_l, expected.out_l), "") << "seed " << seed;
                EXPECT_EQ(first_difference(got.out_r, expected.out_r), "") << "seed " << seed;
                EXPECT_EQ(first_difference(got.tempo_out, expected.tempo_out), "") << "seed " << seed;
            }
        }
    }
}

// The free-time ports at their defaults, and the meters read or not, leave
// the output what it is with all of them unconnected; moving the free
// times changes it.
TEST_P(EngineEquivalence, NewPortsAtTheirDefaultsLeaveTheOutputAsItIs)
{
    for (const engine_kind kind : {engine_kind::plain, engine_kind::host}) {
        const rendered unconnected = render(kind, 4, GetParam(), new_ports::unconnected);
        const rendered at_defaults = render(kind, 4, GetParam(), new_ports::at_defaults);
        EXPECT_EQ(first_difference(at_defaults.out_l, unconnected.out_l), "");
        EXPECT_EQ(first_difference(at_defaults.out_r, unconnected.out_r), "");
        EXPECT_EQ(first_difference(at_defaults.tempo_out, unconnected.tempo_out), "");
        const rendered driven = render(kind, 4, GetParam(), new_ports::driven);
        EXPECT_NE(first_difference(driven.out_l, unconnected.out_l), "");
    }
}

// Settings held for long stretches, so that the smoothers come to rest and
// the resting shortcuts run, then the effect switched off into bypass and
// on again.
struct steady_case {
    const char* name;
    std::vector<std::pair<uint32_t, float>> controls;
    // Set one second in, while the effect runs.
    std::vector<std::pair<uint32_t, float>> later = {};
};

rendered render_steady(engine_kind kind, const steady_case& c, double rate, resting_blocks* seen)
{
    test::session s(rate);
    for (const auto& [port, value] : c.controls) {
        s.controls[port] = value;
    }
    s.controls[PORT_FEEDBACK] = s.controls[PORT_FEEDBACK] == 0.0f ? 70.0f : s.controls[PORT_FEEDBACK];
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    rendered r;
    std::vector<float> in_l, in_r;
    uint32_t frames = 0;
    const auto frames_at = [&](double seconds) { return static_cast<uint32_t>(seconds * rate); };
    while (frames < frames_at(3.0)) {
        // On for two seconds, off for half a second, on again.
        s.controls[PORT_ENABLE] = frames >= frames_at(2.0) && frames < frames_at(2.5) ? 0.0f : 1.0f;
        if (frames >= frames_at(1.0)) {
            for (const auto& [port, value] : c.later) {
                s.controls[port] = value;
            }
        }
        const uint32_t n = 1 + static_cast<uint32_t>(rng() % 1024);
        in_l.resize(n);
        in_r.resize(n);
        for (uint32_t k = 0; k < n; ++k) {
            // Bursts and gaps, so that the normaliser both engages and rests.
            const float level = (frames + k) / 4000 % 3 == 0 ? 1.6f : 0.2f;
            in_l[k] = level * audio(rng);
            in_r[k] = level * audio(rng);
        }
        run_into(kind, s, in_l, in_r, r, seen);
        frames += n;
    }
    return r;
}

TEST(EngineEquivalence, SteadySettingsMatchThePlainFlow)
{
    const std::vector<steady_case> cases = {
        {"quarter notes", {}},
        {"ping-pong", {{PORT_PING_PONG, 1.0f}, {PORT_CROSSFEED, 60.0f}}},
        {"cross-feed and every filter",
         {{PORT_CROSSFEED, 30.0f},
          {PORT_IN_LP_ENABLE, 1.0f},
          {PORT_IN_HP_ENABLE, 1.0f},
          {PORT_LOOP_LP_ENABLE, 1.0f},
          {PORT_LOOP_HP_ENABLE, 1.0f}}},
        {"modulated", {{PORT_MOD_ENABLE, 1.0f}, {PORT_MOD_INVERT, 1.0f}, {PORT_CROSSFEED, 20.0f}}},
        // The reads of a stretch run ahead of its filters, each side behind
        // its own length.
        {"modulated through every filter, the sides apart",
         {{PORT_MOD_ENABLE, 1.0f},
          {PORT_MOD_INVERT, 1.0f},
          {PORT_CROSSFEED, 30.0f},
          {PORT_DIVISION_R, 5.0f},
          {PORT_IN_LP_ENABLE, 1.0f},
          {PORT_IN_HP_ENABLE, 1.0f},
          {PORT_LOOP_LP_ENABLE, 1.0f},
          {PORT_LOOP_HP_ENABLE, 1.0f}}},
        // Modulated by the most the guard allows, just far enough behind the
        // writes that a few samples' reads may run ahead of their writes.
        {"deeply modulated short delays",
         {{PORT_TEMPO, 9600.0f},
          {PORT_MOD_ENABLE, 1.0f},
          {PORT_MOD_DEPTH_MS, 5.0f},
          {PORT_MOD_RATE, 3.0f},
          {PORT_DIVISION_R, 5.0f},
          {PORT_CROSSFEED, 40.0f}}},
        // Echoes a few samples apart: the reads meet this block's writes.
        {"short delays", {{PORT_TEMPO, 300000.0f}, {PORT_DIVISION_L, 0.0f}, {PORT_DIVISION_R, 14.0f}}},
        // Below one sample, where the read straddles the slot just written,
        // and below 2^-8, where a fixed read position would not be exact.
        {"delays under a sample",
         {{PORT_TEMPO, 4.0e6f}, {PORT_DIVISION_L, 2.0f}, {PORT_DIVISION_R, 12.0f}}},
        {"delays far under a sample", {{PORT_TEMPO, 5.0e8f}, {PORT_DIVISION_L, 3.0f}}},
        // A tempo of -0 makes the left length minus infinity, which every
        // smoothing step gives back: it rests there until set back to 0.
        {"left length of minus infinity", {}, {{PORT_TEMPO, -0.0f}}},
        // The longest delay, whose reads run just ahead of the writes.
        {"longest delay", {{PORT_TEMPO, 1.0f}, {PORT_DIVISION_L, 2.0f}, {PORT_DIVISION_R, 0.0f}}},
        // Filters first used while the effect runs warm up in that block.
        {"filters switched on while running",
         {{PORT_MOD_ENABLE, 1.0f}},
         {{PORT_LOOP_LP_ENABLE, 1.0f}, {PORT_IN_HP_ENABLE, 1.0f}}},
    };
    // Through the host, a block after a steady one may also skip its
    // update.
    std::vector<engine_kind> kinds{engine_kind::baseline, engine_kind::host};
    if (flow_isa_available() == flow_isa::x86_64_v3) {
        kinds.push_back(engine_kind::x86_64_v3);
    }
    for (const double rate : {44100.0, 96000.0}) {
        resting_blocks seen;
        for (const steady_case& c : cases) {
            const rendered expected = render_steady(engine_kind::plain, c, rate, nullptr);
            for (engine_kind kind : kinds) {
                const rendered got = render_steady(kind, c, rate, &seen);
                EXPECT_EQ(first_difference(got.out_l, expected.out_l), "") << c.name << " " << rate;
                EXPECT_EQ(first_difference(got.out_r, expected.out_r), "") << c.name << " " << rate;
            }
        }
        EXPECT_GT(seen.settled, 100) << rate;
        EXPECT_GT(seen.bypass, 10) << rate;
        EXPECT_GT(seen.past_update, 100) << rate;
    }
}

// A restart of the lines (leaving the bypass, or activate) after they were
// filled, then delays lengthened past everything written since: the reads
// that reach the old audio take it as cleared, in every path. Feedback,
// modulation and the filters come and go, so that the running, settled and
// sample-by-sample variants each meet the cleared slots.
rendered render_restart(engine_kind kind, bool via_bypass, resting_blocks* seen)
{
    test::session s(48000.0);
    std::mt19937 rng(via_bypass ? 11 : 12);
    std::uniform_real_distribution<float> audio(-0.5f, 0.5f);
    auto& c = s.controls;
    c[PORT_FEEDBACK] = 60.0f;
    c[PORT_CROSSFEED] = 20.0f;
    rendered r;
    std::vector<float> in_l, in_r;
    uint32_t frames = 0;
    const auto run_for = [&](double seconds) {
        const auto until = frames + static_cast<uint32_t>(seconds * 48000.0);
        while (frames < until) {
            const uint32_t n = std::min(until - frames, 1 + static_cast<uint32_t>(rng() % 900));
            in_l.resize(n);
            in_r.resize(n);
            for (uint32_t k = 0; k < n; ++k) {
                in_l[k] = audio(rng);
                in_r[k] = audio(rng);
            }
            run_into(kind, s, in_l, in_r, r, seen);
            frames += n;
        }
    };
    run_for(17.0);  // a little more than the lines hold
    if (via_bypass) {
        c[PORT_ENABLE] = 0.0f;
        run_for(0.2);
        c[PORT_ENABLE] = 1.0f;
    } else {
        s.deactivate();
        s.activate();
    }
    c[PORT_TEMPO] = 300.0f;
    c[PORT_DIVISION_L] = 12.0f;
    c[PORT_DIVISION_R] = 12.0f;
    run_for(0.5);
    c[PORT_TEMPO] = 20.0f;
    c[PORT_DIVISION_L] = 2.0f;
    c[PORT_DIVISION_R] = 0.0f;
    run_for(1.0);
    c[PORT_MOD_ENABLE] = 1.0f;
    c[PORT_LOOP_LP_ENABLE] = 1.0f;
    run_for(0.5);
    c[PORT_MOD_ENABLE] = 0.0f;
    c[PORT_LOOP_LP_ENABLE] = 0.0f;
    c[PORT_IN_HP_ENABLE] = 1.0f;
    run_for(1.0);
    return r;
}

TEST(EngineEquivalence, RestartedLinesMatchThePlainFlow)
{
    std::vector<engine_kind> kinds{engine_kind::baseline, engine_kind::host};
    if (flow_isa_available() == flow_isa::x86_64_v3) {
        kinds.push_back(engine_kind::x86_64_v3);
    }
    for (const bool via_bypass : {true, false}) {
        resting_blocks seen;
        const rendered expected = render_restart(engine_kind::plain, via_bypass, nullptr);
        for (engine_kind kind : kinds) {
            const rendered got = render_restart(kind, via_bypass, &seen);
            EXPECT_EQ(first_difference(got.out_l, expected.out_l), "") << via_bypass;
            EXPECT_EQ(first_difference(got.out_r, expected.out_r), "") << via_bypass;
        }
        EXPECT_GT(seen.settled, 10) << via_bypass;
    }
}

// A tone, and silence from the moment the effect is switched off; on again
// a second later, or already during the fade-out, or restarted by activate
// instead. What the tone left in the filters and the envelopes must not
// ring on after the restart: from then on the output is exactly 0, in every
// engine alike.
struct ringing_case {
    const char* name;
    double tone_hz;
    std::vector<std::pair<uint32_t, float>> controls;
};

enum class restart { bypass, bypass_cut_short, activate };

constexpr uint32_t RINGING_RATE = 48000;
constexpr uint32_t TONE_FRAMES = 3 * RINGING_RATE;
constexpr uint32_t CUT_SHORT_FRAMES = RINGING_RATE / 50;  // 20 ms: the fade takes 50

rendered render_ringing(engine_kind kind, const ringing_case& c, restart how)
{
    test::session s(RINGING_RATE);
    for (const auto& [port, value] : c.controls) {
        s.controls[port] = value;
    }
    std::mt19937 rng(4);
    rendered r;
    std::vector<float> in_l, in_r;
    uint32_t frames = 0;
    const auto run_for = [&](uint32_t count, bool tone) {
        const uint32_t until = frames + count;
        while (frames < until) {
            const uint32_t n = std::min(until - frames, 1 + static_cast<uint32_t>(rng() % 700));
            in_l.resize(n);
            in_r.resize(n);
            for (uint32_t k = 0; k < n; ++k) {
                const double t = static_cast<double>(frames + k) / RINGING_RATE;
                const double wave = std::sin(2.0 * std::numbers::pi * c.tone_hz * t);
                in_l[k] = tone ? static_cast<float>(wave) : 0.0f;
                in_r[k] = -in_l[k];
            }
            run_into(kind, s, in_l, in_r, r);
            frames += n;
        }
    };
    run_for(TONE_FRAMES, true);
    if (how == restart::activate) {
        s.deactivate();
        s.activate();
    } else {
        s.controls[PORT_ENABLE] = 0.0f;
        run_for(how == restart::bypass ? RINGING_RATE : CUT_SHORT_FRAMES, false);
        s.controls[PORT_ENABLE] = 1.0f;
    }
    run_for(3 * RINGING_RATE, false);
    return r;
}

TEST(EngineEquivalence, RestartsLeaveNothingOfTheOldAudioInAnyEngine)
{
    const ringing_case cases[] = {
        {"loop high-pass at 20 Hz, Q 1.4, a 40 Hz tone",
         40.0,
         {{PORT_LOOP_HP_ENABLE, 1.0f}, {PORT_LOOP_HP_FREQ, 20.0f}, {PORT_LOOP_HP_Q, 1.4f}}},
        {"the Dark Dub Echo preset, a 220 Hz tone",
         220.0,
         {{PORT_TEMPO, 75.0f},
          {PORT_DIVISION_L, 5.0f},
          {PORT_DIVISION_R, 5.0f},
          {PORT_FEEDBACK, 78.0f},
          {PORT_CROSSFEED, 10.0f},
          {PORT_WET_LEVEL, -5.0f},
          {PORT_IN_HP_ENABLE, 1.0f},
          {PORT_IN_HP_FREQ, 120.0f},
          {PORT_LOOP_LP_ENABLE, 1.0f},
          {PORT_LOOP_LP_FREQ, 1800.0f},
          {PORT_LOOP_LP_Q, 0.9f},
          {PORT_LOOP_HP_ENABLE, 1.0f},
          {PORT_LOOP_HP_FREQ, 300.0f}}},
    };
    std::vector<engine_kind> kinds{engine_kind::baseline, engine_kind::host};
    if (flow_isa_available() == flow_isa::x86_64_v3) {
        kinds.push_back(engine_kind::x86_64_v3);
    }
    const struct {
        restart how;
        const char* name;
        uint32_t silent_from;  // the sample that restarts
    } restarts[] = {
        {restart::bypass, "through the bypass", TONE_FRAMES + RINGING_RATE},
        // The fade-out runs on to its end, one silent sample, the restart.
        {restart::bypass_cut_short, "switched on during the fade-out", TONE_FRAMES + 2401},
        {restart::activate, "through activate", TONE_FRAMES},
    };
    for (const ringing_case& c : cases) {
        for (const auto& way : restarts) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.name);
            const rendered expected = render_ringing(engine_kind::plain, c, way.how);
            float after = 0.0f;
            for (size_t k = way.silent_from; k < expected.out_l.size(); ++k) {
                after = std::max(
                    {after, std::fabs(expected.out_l[k]), std::fabs(expected.out_r[k])});
            }
            EXPECT_EQ(after, 0.0f) << "the old audio rang on";
            for (engine_kind kind : kinds) {
                const rendered got = render_ringing(kind, c, way.how);
                EXPECT_EQ(first_difference(got.out_l, expected.out_l), "");
                EXPECT_EQ(first_difference(got.out_r, expected.out_r), "");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineEquivalence, ::testing::Values(44100.0, 48000.0, 96000.0));

TEST(EngineEquivalence, HostRunMatchesThePlainFlow)
{
    // What a host calls goes through the mode switch and the dispatch.
    const rendered direct = render(engine_kind::host, 9, 48000.0);
    const rendered reference = render(engine_kind::plain, 9, 48000.0);
    EXPECT_EQ(first_difference(direct.out_l, reference.out_l), "");
    EXPECT_EQ(first_difference(direct.out_r, reference.out_r), "");
    EXPECT_EQ(first_difference(direct.tempo_out, reference.tempo_out), "");
}

// Sessions in which the controls mostly stand, so that blocks after steady
// ones take the shortcut past the update, and now and then one port takes a
// new value: an ordinary one, a zero of the other sign, a NaN or an
// infinity. The host puts a mark in the tempo output before every block,
// so that a missing write shows.
rendered render_sticky(engine_kind kind, uint32_t seed, resting_blocks* seen)
{
    test::session s(48000.0);
    float meters[METER_PORT_COUNT] = {};
    connect_new_ports(s, meters);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> odd_values = {-0.0f, 0.0f, nan, inf, -inf, 1.0f, 2.0f, 0.5f};
    auto& c = s.controls;
    c[PORT_FEEDBACK] = 50.0f;
    c[PORT_TEMPO] = 2400.0f;  // echoes short enough to be heard here
    rendered r;
    std::vector<float> in_l, in_r;
    for (int block = 0; block < 2500; ++block) {
        if (rng() % 300 == 0) {
            // Half the changes go to what sets the delay lengths, whose
            // update also writes the tempo output.
            const uint32_t length_ports[] = {PORT_DIVISION_L, PORT_DIVISION_R, PORT_TEMPO_SOURCE,
                                             PORT_TEMPO_ALT,  PORT_TIME_MODE_L, PORT_TIME_MODE_R,
                                             PORT_TIME_MS_L,  PORT_TIME_MS_R};
            const uint32_t port =
                rng() % 2 == 0 ? length_ports[rng() % std::size(length_ports)]
                               : PORT_ENABLE + static_cast<uint32_t>(rng() % (PORT_TEMPO_OUT - PORT_ENABLE));
            const test::session fresh_defaults(48000.0, false);
            const float usual = port < PORT_CONTROLS_END ? fresh_defaults.controls[port]
                                                         : PORT_TABLE[port].default_value;
            switch (rng() % 4) {
            case 0:
            case 1: c[port] = odd_values[rng() % odd_values.size()]; break;
            case 2: c[port] = usual * (0.5f + static_cast<float>(rng() % 4) * 0.25f); break;
            default: c[port] = usual; break;
            }
        }
        if (rng() % 1000 == 0) {
            s.deactivate();
            s.activate();
        }
        c[PORT_TEMPO_OUT] = -123.0f;
        const uint32_t n = rng() % 9 == 0 ? 0 : 1 + static_cast<uint32_t>(rng() % 512);
        in_l.resize(n);
        in_r.resize(n);
        for (uint32_t k = 0; k < n; ++k) {
            in_l[k] = 0.5f * audio(rng);
            in_r[k] = 0.5f * audio(rng);
        }
        run_into(kind, s, in_l, in_r, r, seen);
        r.tempo_out.push_back(c[PORT_TEMPO_OUT]);
    }
    return r;
}

TEST(EngineEquivalence, HostRunWithRareChangesMatchesThePlainFlow)
{
    resting_blocks seen;
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const rendered expected = render_sticky(engine_kind::plain, seed, nullptr);
        const rendered got = render_sticky(engine_kind::host, seed, &seen);
        EXPECT_EQ(first_difference(got.out_l, expected.out_l), "") << "seed " << seed;
        EXPECT_EQ(first_difference(got.out_r, expected.out_r), "") << "seed " << seed;
        EXPECT_EQ(first_difference(got.tempo_out, expected.tempo_out), "") << "seed " << seed;
    }
    EXPECT_GT(seen.past_update, 1000);
}

}  // namespace
}  // namespace ostrevo
