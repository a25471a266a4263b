// The shortcut past the block update: taken only while every control port
// holds its value, dropped by any change and by activation.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/steady_block.hpp"
#include "plugin/control_ports.hpp"
#include "engine/engagement.hpp"
#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

// Whether the next run, with the ports as they now stand, takes the shortcut.
bool shortcut_holds(test::session& s)
{
    return steady_block_holds(s.state().steady, control_snapshot_read(s.state().ports));
}

// Runs blocks of 256 until the shortcut stands, at most `seconds`.
bool run_until_steady(test::session& s, double seconds)
{
    for (uint32_t done = 0; done < static_cast<uint32_t>(seconds * 48000.0); done += 256) {
        s.run_constant(256, 0.25f, -0.5f);
        if (shortcut_holds(s)) {
            return true;
        }
    }
    return false;
}

TEST(SteadyBlock, EveryControlPortEndsIt)
{
    for (const bool bypassed : {false, true}) {
        SCOPED_TRACE(bypassed ? "bypassed" : "running");
        test::session s;
        s.controls[PORT_ENABLE] = bypassed ? 0.0f : 1.0f;
        s.controls[PORT_FEEDBACK] = 40.0f;
        ASSERT_TRUE(run_until_steady(s, 3.0));
        for (uint32_t p = PORT_ENABLE; p < PORT_TEMPO_OUT; ++p) {
            const float kept = s.controls[p];
            // Any other bits count, even a zero of the other sign.
            for (const float other : {kept + 1.0f, std::copysign(kept, -1.0f) == kept ? 1.0f : -kept}) {
                s.controls[p] = other;
                EXPECT_FALSE(shortcut_holds(s)) << PORT_TABLE[p].symbol << " " << other;
            }
            s.controls[p] = kept;
            EXPECT_TRUE(shortcut_holds(s)) << PORT_TABLE[p].symbol;
        }
    }
}

TEST(SteadyBlock, OnlySteadyBlocksAreKept)
{
    test::session s;
    s.controls[PORT_MOD_ENABLE] = 1.0f;
    // Priming, the fade-in and the gliding smoothers come first.
    s.run_constant(256);
    EXPECT_FALSE(shortcut_holds(s));
    ASSERT_TRUE(run_until_steady(s, 3.0));
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);

    // A new setting glides: nothing is kept until it rests again.
    s.controls[PORT_WET_LEVEL] = -6.0f;
    s.run_constant(256);
    EXPECT_FALSE(shortcut_holds(s));
    ASSERT_TRUE(run_until_steady(s, 3.0));

    // Activation starts over.
    s.deactivate();
    s.activate();
    EXPECT_FALSE(shortcut_holds(s));
}

TEST(SteadyBlock, ADivisionThatIsNotANumberKeepsItsTempoOutputWrites)
{
    // Such a division never equals its cache, so every block's update
    // converts it again and writes the tempo output; it reads as division 0.
    test::session s;
    s.controls[PORT_DIVISION_L] = std::nanf("");
    int written = 0;
    for (int block = 0; block < 600; ++block) {
        s.controls[PORT_TEMPO_OUT] = -1.0f;
        s.run_constant(256, 0.25f, -0.5f);
        written += s.controls[PORT_TEMPO_OUT] == 120.0f ? 1 : 0;
        EXPECT_FALSE(shortcut_holds(s)) << "block " << block;
    }
    EXPECT_EQ(written, 600);
}

}  // namespace
}  // namespace ostrevo
