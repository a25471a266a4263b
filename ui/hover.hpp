// When a tooltip shows: once the pointer has rested on the same thing for
// TOOLTIP_DELAY_MS. It goes when the pointer moves off that thing, presses
// or turns the wheel, or leaves the window; after a press it stays away
// until the pointer is over something else. Plain arithmetic on times in
// milliseconds of one clock, fed by the window system's glue.
#pragma once

namespace ostrevo::ui {

inline constexpr unsigned long TOOLTIP_DELAY_MS = 500;

inline constexpr int NOTHING = -1;

struct hover_state {
    int target = NOTHING;            // what the pointer is over
    unsigned long still_since_ms = 0;
    bool shown = false;
    bool dismissed = false;          // by a press, until the target changes
};

// Each returns true when the tooltip comes or goes.
bool hover_moved(hover_state& h, int target, unsigned long now_ms);
bool hover_dismiss(hover_state& h);
bool hover_leave(hover_state& h);
bool hover_tick(hover_state& h, unsigned long now_ms);

// What the tooltip is shown for, or NOTHING.
int hover_tooltip(const hover_state& h);

}  // namespace ostrevo::ui
