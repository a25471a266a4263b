// The meters' peak hold line: the highest reading stays for 1.5 s, then
// falls; a reading at or above the line holds anew, one below leaves it.
#include "ui/peak_hold.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrevo::ui {
namespace {

TEST(PeakHold, HoldsThenFallsAndAHigherPeakHoldsAnew)
{
    struct step {
        unsigned long at_ms;
        float reading;  // NaN: none at this time
        float shown;    // the line after it
    };
    const float none = std::nanf("");
    const float fall_in_500_ms = static_cast<float>(PEAK_FALL_DB_PER_S * 0.5);
    const step steps[] = {
        {1000, -6.0f, -6.0f},
        {1500, -20.0f, -6.0f},                        // lower: the line stays
        {2500, none, -6.0f},                          // 1.5 s after the peak, still held
        {3000, none, -6.0f - fall_in_500_ms},         // then falling
        {3000, -12.0f, -12.0f},                       // a reading above the falling line holds anew
        {4000, -3.0f, -3.0f},                         // a higher one too
        {5500, none, -3.0f},
        {6000, none, -3.0f - fall_in_500_ms},
        {60000, none, PEAK_FLOOR_DB},                 // down to the floor, no further
        {60000, none, PEAK_FLOOR_DB},
    };
    peak_hold h;
    EXPECT_EQ(peak_hold_shown(h, 0), PEAK_FLOOR_DB) << "silence before any reading";
    for (const step& s : steps) {
        SCOPED_TRACE(s.at_ms);
        if (!std::isnan(s.reading)) {
            peak_hold_reading(h, s.reading, s.at_ms);
        }
        EXPECT_FLOAT_EQ(peak_hold_shown(h, s.at_ms), s.shown);
    }
    peak_hold_reading(h, none, 61000);
    EXPECT_EQ(peak_hold_shown(h, 61000), PEAK_FLOOR_DB) << "NaN is no reading";
}

}  // namespace
}  // namespace ostrevo::ui
