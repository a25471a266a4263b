// Tap tempo from the times of the taps alone, what a tap writes, and the
// light that marks the beat.
#include "ui/tap_tempo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ui/interaction.hpp"

namespace ostrevo::ui {
namespace {

constexpr float NONE = -1.0f;  // no tempo from the last tap

struct tap_case {
    const char* what;
    std::vector<unsigned long> times;  // ms
    float tempo;                       // from the last tap, or NONE
};

TEST(TapTempo, TheMeanOfTheLastFourIntervals)
{
    const tap_case cases[] = {
        {"four taps at 500 ms", {1000, 1500, 2000, 2500}, 120.0f},
        {"two taps are enough", {1000, 1500}, 120.0f},
        {"one tap gives nothing", {1000}, NONE},
        {"a pause of 2.1 s starts a new count", {1000, 1500, 3600}, NONE},
        {"whose next tap counts from it alone", {1000, 1500, 3600, 4350}, 80.0f},
        {"a pause of exactly 2 s goes on", {1000, 3000}, 30.0f},
        {"only the last four intervals", {0, 1000, 1500, 2000, 2500, 3000}, 120.0f},
        {"their mean: not of three (112.5) nor of five (130.4)", {0, 300, 700, 1300, 1800, 2300}, 120.0f},
        {"to 0.1 bpm: 60000 / 510 is 117.647", {0, 510, 1020}, 117.6f},
        {"and up: 60000 / 505 is 118.812", {0, 505}, 118.8f},
        {"clamped at 300", {0, 100, 200, 300}, 300.0f},
        {"taps at one instant are the fastest", {500, 500}, 300.0f},
        {"a clock that went back starts afresh", {5000, 4000}, NONE},
    };
    for (const tap_case& tc : cases) {
        tap_count count;
        float tempo = NONE;
        bool set = false;
        for (const unsigned long t : tc.times) {
            tempo = NONE;
            set = tap(count, t, tempo);
        }
        EXPECT_EQ(set, tc.tempo != NONE) << tc.what;
        EXPECT_EQ(tempo, tc.tempo) << tc.what;
    }
}

TEST(TapTempo, RoundedToATenthWithinTempoRange)
{
    const struct {
        double interval_ms;
        float tempo;
    } cases[] = {
        {500.0, 120.0f}, {3500.0, 20.0f}, {1e9, 20.0f}, {150.0, 300.0f}, {0.0, 300.0f},
        {-5.0, 300.0f},  {512.0, 117.2f}, {499.9, 120.0f}, {499.0, 120.2f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tap_tempo_of(c.interval_ms), c.tempo) << c.interval_ms;
    }
    // To the float nearest the tenth, as the Tempo knob's text reads it.
    EXPECT_EQ(tap_tempo_of(60000.0 / 117.6), 117.6f);
}

TEST(TapTempo, TheCountLastsTillThePause)
{
    tap_count count;
    float tempo = 0.0f;
    EXPECT_EQ(taps_counted(count, 0), 0);
    tap(count, 1000, tempo);
    tap(count, 1500, tempo);
    EXPECT_EQ(taps_counted(count, 1600), 2);
    EXPECT_EQ(taps_counted(count, 3500), 2);
    EXPECT_EQ(taps_counted(count, 3501), 0);
    for (unsigned long t = 2000; t <= 4000; t += 500) {
        tap(count, t, tempo);
    }
    EXPECT_EQ(taps_counted(count, 4000), 5) << "no more than the last five";
}

// The second tap writes Tempo, then Tempo Source Manual; either only when
// it changes.
TEST(TapTempo, ATapWritesTempoThenManual)
{
    ui_model m = ui_model_default(48000.0);
    m.values[PORT_TEMPO] = 90.0f;
    m.values[PORT_TEMPO_SOURCE] = 1.0f;
    tap_count count;
    edit_list first;
    tap_press(m, count, 1000, first);
    EXPECT_EQ(first.count, 0);
    edit_list second;
    tap_press(m, count, 1500, second);
    ASSERT_EQ(second.count, 2);
    EXPECT_EQ(second.items[0].port, static_cast<uint32_t>(PORT_TEMPO));
    EXPECT_EQ(second.items[0].value, 120.0f);
    EXPECT_EQ(second.items[1].port, static_cast<uint32_t>(PORT_TEMPO_SOURCE));
    EXPECT_EQ(second.items[1].value, 0.0f);
    EXPECT_EQ(m.values[PORT_TEMPO], 120.0f);
    EXPECT_EQ(m.values[PORT_TEMPO_SOURCE], 0.0f);
    edit_list third;
    tap_press(m, count, 2000, third);
    EXPECT_EQ(third.count, 0) << "nothing changed";
    edit_list fourth;
    tap_press(m, count, 2600, fourth);
    ASSERT_EQ(fourth.count, 1);
    EXPECT_EQ(fourth.items[0].port, static_cast<uint32_t>(PORT_TEMPO));
    EXPECT_EQ(fourth.items[0].value, 112.5f);  // 1600 ms over 3 intervals
}

TEST(BeatLight, OnForTheFirstPartOfEachBeat)
{
    beat_light b;
    beat_restart(b, 1000);
    const struct {
        unsigned long at_ms;
        float bpm;
        bool on;
    } steps[] = {
        {1000, 120.0f, true},   {1099, 120.0f, true},  {1100, 120.0f, false},
        {1499, 120.0f, false},  {1500, 120.0f, true},  {1600, 120.0f, false},
        {2000, 120.0f, true},   // the next beat
        {2250, 60.0f, false},   // 250 ms on at the new tempo: a quarter of its beat
        {2999, 60.0f, false},   {3000, 60.0f, true},   {3050, 300.0f, true},
        {3100, 300.0f, false},  // a short beat: lit for half of it, 100 ms at most
        {3200, 300.0f, true},   {3250, std::numeric_limits<float>::quiet_NaN(), false},
        {3260, 0.0f, false},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(beat_light_on(b, s.at_ms, s.bpm), s.on) << s.at_ms << " ms at " << s.bpm;
    }
    beat_restart(b, 5010);
    EXPECT_TRUE(beat_light_on(b, 5010, 120.0f)) << "a tap is a beat";
}

}  // namespace
}  // namespace ostrevo::ui
