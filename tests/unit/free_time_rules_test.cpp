// The free times as the block update forms them, whatever a host writes
// into their ports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

using test::session;

constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float LONGEST_AT_48K = 768759.0f;  // the line less the guard, less one
constexpr float QUARTER_AT_120 = 24000.0f;
constexpr float DOTTED_EIGHTH_AT_120 = 18000.0f;

// A session with the free-time ports connected too, left and right on
// their note values (a quarter and a dotted eighth) at 120 bpm.
struct free_session : session {
    free_session()
    {
        controls[PORT_DIVISION_R] = 8.0f;
        for (const uint32_t p : {PORT_TIME_MODE_L, PORT_TIME_MODE_R, PORT_TIME_MS_L, PORT_TIME_MS_R}) {
            controls[p] = PORT_TABLE[p].default_value;
            descriptor()->connect_port(handle(), p, &controls[p]);
        }
    }
    void block() { run_constant(64); }
    float target_l() { return echo().caches.target_delay_l; }
    float target_r() { return echo().caches.target_delay_r; }
};

struct value_case {
    const char* name;
    float mode;
    float ms;
    float target;  // samples at 48 kHz
};

// The mode is read as the switches are: anything but 0 (or -0) is
// milliseconds. Below 1 ms, or not a number, counts as 1 ms; the capacity
// holds the rest.
const value_case VALUE_CASES[] = {
    {"250 ms", 1, 250, 12000},
    {"the shortest", 1, 1, 48},
    {"0 ms", 1, 0, 48},
    {"-5 ms", 1, -5, 48},
    {"NaN ms", 1, NOT_A_NUMBER, 48},
    {"-inf ms", 1, -INF, 48},
    {"0.4 ms", 1, 0.4f, 48},
    {"16 s, the longest on the scale", 1, 16000, 768000},
    {"16.02 s, beyond the line", 1, 16020, LONGEST_AT_48K},
    {"1e9 ms", 1, 1e9f, LONGEST_AT_48K},
    {"+inf ms", 1, INF, LONGEST_AT_48K},
    {"a fraction of a sample", 1, 1.01f, static_cast<float>(1.01f * 48000.0 / 1000.0)},
    {"mode 0: the note", 0, 250, QUARTER_AT_120},
    {"mode -0: the note", -0.0f, 250, QUARTER_AT_120},
    {"mode 0.5", 0.5f, 250, 12000},
    {"mode 2", 2, 250, 12000},
    {"mode -1", -1, 250, 12000},
    {"mode NaN", NOT_A_NUMBER, 250, 12000},
    {"mode +inf", INF, 250, 12000},
};

TEST(FreeTime, AnyPortValueGivesTheTargetTheRulesSay)
{
    for (const value_case& c : VALUE_CASES) {
        SCOPED_TRACE(c.name);
        free_session s;
        ASSERT_TRUE(s.ok());
        s.controls[PORT_TIME_MODE_L] = c.mode;
        s.controls[PORT_TIME_MS_L] = c.ms;
        s.block();
        EXPECT_EQ(s.target_l(), c.target);
        EXPECT_EQ(s.target_r(), DOTTED_EIGHTH_AT_120) << "the other side keeps its note value";
        EXPECT_EQ(s.controls[PORT_TEMPO_OUT], 120.0f);
        s.block();  // the same again: from the cache, or formed anew alike
        EXPECT_EQ(s.target_l(), c.target);
    }
}

// The steps a host takes: into milliseconds and back, a new time, a new
// tempo, each with the lengths it must give.
TEST(FreeTime, ModeTimeAndTempoChangesMoveTheRightSide)
{
    free_session s;
    ASSERT_TRUE(s.ok());
    s.block();
    EXPECT_EQ(s.target_l(), QUARTER_AT_120);
    struct step {
        const char* what;
        uint32_t port;
        float value;
        float target_l;
        float target_r;
    };
    const step steps[] = {
        {"a time while on the note", PORT_TIME_MS_L, 100, QUARTER_AT_120, DOTTED_EIGHTH_AT_120},
        {"into milliseconds", PORT_TIME_MODE_L, 1, 4800, DOTTED_EIGHTH_AT_120},
        {"a new time", PORT_TIME_MS_L, 125, 6000, DOTTED_EIGHTH_AT_120},
        {"a new tempo", PORT_TEMPO, 60, 6000, 36000},
        {"a new division", PORT_DIVISION_L, 0, 6000, 36000},
        {"back to the note", PORT_TIME_MODE_L, 0, 96000, 36000},
        {"right into milliseconds", PORT_TIME_MODE_R, 1, 96000, 18000},
        {"tempo back", PORT_TEMPO, 120, 48000, 18000},
        {"right back to the note", PORT_TIME_MODE_R, 0, 48000, DOTTED_EIGHTH_AT_120},
    };
    for (const step& st : steps) {
        SCOPED_TRACE(st.what);
        s.controls[st.port] = st.value;
        s.block();
        EXPECT_EQ(s.target_l(), st.target_l);
        EXPECT_EQ(s.target_r(), st.target_r);
    }
}

// A restart forgets the free lengths along with the rest.
TEST(FreeTime, ARestartFormsTheLengthAgain)
{
    free_session s;
    ASSERT_TRUE(s.ok());
    s.controls[PORT_TIME_MODE_L] = 1;
    s.block();
    EXPECT_EQ(s.target_l(), 24000.0f);
    s.deactivate();
    s.activate();
    s.block();
    EXPECT_EQ(s.target_l(), 24000.0f);
    EXPECT_EQ(s.echo().caches.free_time.last_mode_l, 1.0f);
}

}  // namespace
}  // namespace ostrevo
