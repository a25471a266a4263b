/*
 * Decides from pointer events and clock ticks when a tooltip comes and goes: movement restarts the
 * wait, and only hover_tick can show it.
 */
#include "ui/hover.hpp"

namespace ostrevo::ui {

namespace {

bool hide(hover_state& h)
{
    const bool was_shown = h.shown;
    h.shown = false;
    return was_shown;
}

}  // namespace

bool hover_moved(hover_state& h, int target, unsigned long now_ms)
{
    if (target == h.target && h.shown) {
        return false;  // moving within what it tells of
    }
    if (target != h.target) {
        h.target = target;
        h.dismissed = false;
    }
    // Reached by each move while no tooltip is shown, even on the same target.
    h.still_since_ms = now_ms;  // the rest starts again
    return hide(h);
}

bool hover_dismiss(hover_state& h)
{
    h.dismissed = true;
    return hide(h);
}

bool hover_leave(hover_state& h)
{
    h.target = NOTHING;
    h.dismissed = false;
    return hide(h);
}

bool hover_tick(hover_state& h, unsigned long now_ms)
{
    // Unsigned subtraction gives the right elapsed time even when the clock has wrapped past zero.
    if (h.shown || h.dismissed || h.target == NOTHING || now_ms - h.still_since_ms < TOOLTIP_DELAY_MS) {
        return false;
    }
    h.shown = true;
    return true;
}

int hover_tooltip(const hover_state& h)
{
    return h.shown ? h.target : NOTHING;
}

}  // namespace ostrevo::ui
