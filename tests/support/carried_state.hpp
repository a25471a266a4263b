// Two carried states compared value by value, so that a failure names the
// value that moved.
#pragma once

#include <gtest/gtest.h>

#include "engine/echo_state.hpp"

namespace ostrevo {

// Checks field by field with EXPECT_EQ, which does not stop at a failure, so one call reports all
// the fields that differ. Floating-point fields are compared exactly: a difference in the last bit
// fails, and so does NaN on both sides, while 0 and -0 count as equal.
inline void expect_same_carried(const echo_carried& got, const echo_carried& want)
{
    EXPECT_EQ(got.env[0], want.env[0]) << "left envelope";
    EXPECT_EQ(got.env[1], want.env[1]) << "right envelope";
    EXPECT_EQ(got.dry_gain, want.dry_gain) << "dry gain";
    EXPECT_EQ(got.wet_gain, want.wet_gain) << "wet gain";
    EXPECT_EQ(got.send_gain, want.send_gain) << "send gain";
    EXPECT_EQ(got.feedback_gain, want.feedback_gain) << "feedback gain";
    EXPECT_EQ(got.crossfeed_gain, want.crossfeed_gain) << "cross-feed gain";
    EXPECT_EQ(got.delay_l, want.delay_l) << "left length";
    EXPECT_EQ(got.delay_r, want.delay_r) << "right length";
    EXPECT_EQ(got.mod.mod_depth, want.mod.mod_depth) << "modulation depth";
    EXPECT_EQ(got.mod.lfo_phase, want.mod.lfo_phase) << "oscillator phase";
    EXPECT_EQ(got.mod.lfo_increment, want.mod.lfo_increment) << "oscillator step";
    EXPECT_EQ(got.mod.last_mod_rate, want.mod.last_mod_rate) << "modulation rate";
    EXPECT_EQ(got.mod.mod_invert_latched, want.mod.mod_invert_latched) << "antiphase";
    EXPECT_EQ(got.engage, want.engage) << "engagement";
    EXPECT_EQ(got.fade_pos, want.fade_pos) << "fade position";
    // The write index and the fresh flag go together: the per-sample flow resets both when the
    // echo is switched on. The samples held in the lines are not compared here.
    EXPECT_EQ(got.write_pos, want.write_pos) << "write index";
    EXPECT_EQ(got.lines_fresh, want.lines_fresh) << "fresh lines";
}

}  // namespace ostrevo
