// When a tooltip comes and goes, from the pointer's moves and the times
// alone.
#include "ui/hover.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ostrevo::ui {
namespace {

// Runs scripts of pointer events against a hover_state and checks, after each step, both the
// tooltip that shows and whether the call reported a change to the picture. The script itself
// gives the times of its moves and ticks, so the test waits for nothing. A tooltip comes up on a
// tick, once the pointer has rested 500 ms since its last move; a move elsewhere, a press or
// leaving the window takes it away. The steps of a case share one state, so their order matters.
enum class act { move, press, leave, tick };

struct step {
    act what;
    // For a press or a leave the time goes no further than the failure message, as those two calls
    // take none.
    unsigned long at_ms;
    int target;     // for a move
    int shown;      // the tooltip after the step
    bool changed;   // the step says the picture changed
};

struct hover_case {
    const char* what;
    std::vector<step> steps;
};

TEST(Hover, ATooltipAfterHalfASecondOfRest)
{
    const int KNOB = 3;
    const int OTHER = 7;
    // The rest counts from the last move: with moves at 1000 and 1400, the tick at 1500 shows
    // nothing and the one at 1900 shows the knob.
    const hover_case cases[] = {
        {"rests 500 ms",
         {{act::move, 1000, KNOB, NOTHING, false}, {act::tick, 1300, 0, NOTHING, false},
          {act::tick, 1499, 0, NOTHING, false}, {act::tick, 1500, 0, KNOB, true},
          {act::tick, 1600, 0, KNOB, false}}},
        {"motion on the control before: the rest starts again",
         {{act::move, 1000, KNOB, NOTHING, false}, {act::move, 1400, KNOB, NOTHING, false},
          {act::tick, 1500, 0, NOTHING, false}, {act::tick, 1900, 0, KNOB, true}}},
        {"motion on the control after: it stays",
         {{act::move, 1000, KNOB, NOTHING, false}, {act::tick, 1500, 0, KNOB, true},
          {act::move, 1700, KNOB, KNOB, false}}},
        {"motion out of the control: it goes, and the next one rests anew",
         {{act::move, 1000, KNOB, NOTHING, false}, {act::tick, 1500, 0, KNOB, true},
          {act::move, 1700, OTHER, NOTHING, true}, {act::tick, 2100, 0, NOTHING, false},
          {act::tick, 2200, 0, OTHER, true}}},
        {"onto nothing",
         {{act::move, 1000, KNOB, NOTHING, false}, {act::tick, 1500, 0, KNOB, true},
          {act::move, 1600, NOTHING, NOTHING, true}, {act::tick, 9000, 0, NOTHING, false}}},
        {"a press (or the wheel): gone until the pointer is over something else",
         {{act::move, 1000, KNOB, NOTHING, false}, {act::tick, 1500, 0, KNOB, true},
          {act::press, 1600, 0, NOTHING, true}, {act::tick, 2500, 0, NOTHING, false},
          {act::move, 2600, KNOB, NOTHING, false}, {act::tick, 3500, 0, NOTHING, false},
          {act::move, 3600, OTHER, NOTHING, false}, {act::tick, 4100, 0, OTHER, true}}},
        {"a press before it shows keeps it away too",
         {{act::move, 1000, KNOB, NOTHING, false}, {act::press, 1200, 0, NOTHING, false},
          {act::tick, 2000, 0, NOTHING, false}}},
        {"leaving the window",
         {{act::move, 1000, KNOB, NOTHING, false}, {act::tick, 1500, 0, KNOB, true},
          {act::leave, 1600, 0, NOTHING, true}, {act::tick, 9000, 0, NOTHING, false},
          {act::move, 9100, KNOB, NOTHING, false}, {act::tick, 9600, 0, KNOB, true}}},
    };
    for (const hover_case& hc : cases) {
        // A fresh state for each case, so that a tooltip shown or dismissed in one cannot carry
        // over into the next.
        hover_state h;
        for (const step& s : hc.steps) {
            bool changed = false;
            switch (s.what) {
            case act::move: changed = hover_moved(h, s.target, s.at_ms); break;
            case act::press: changed = hover_dismiss(h); break;
            case act::leave: changed = hover_leave(h); break;
            case act::tick: changed = hover_tick(h, s.at_ms); break;
            }
            EXPECT_EQ(hover_tooltip(h), s.shown) << hc.what << ", at " << s.at_ms;
            // The flag is checked apart from the tooltip: the tick at 1600 still shows the knob
            // but must report no change.
            EXPECT_EQ(changed, s.changed) << hc.what << ", at " << s.at_ms;
        }
    }
}

}  // namespace
}  // namespace ostrevo::ui
