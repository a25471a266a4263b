#include "ui/interaction.hpp"

#include <algorithm>
#include <cmath>

namespace ostrevo::ui {

namespace {

bool is_knob(const control_info& c)
{
    return c.kind == control_kind::knob || c.kind == control_kind::log_knob;
}

// The one way an edit is made: whatever the pointer did, the host gets a
// value of the port's range, and never NaN (an edit of NaN is dropped).
void set_value(ui_model& m, uint32_t control, float v, edit_list& out)
{
    const control_info& c = CONTROLS[control];
    if (std::isnan(v)) {
        return;
    }
    v = std::clamp(v, c.min, c.max);
    if (m.values[c.port] == v) {
        return;
    }
    m.values[c.port] = v;
    if (out.count < static_cast<int>(out.items.size())) {
        out.items[static_cast<size_t>(out.count++)] = {c.port, v};
    }
}

// Where a step or a drag starts from: the value, or the default when the
// host has reported NaN or an infinity.
float start_value(const ui_model& m, const control_info& c)
{
    const float v = m.values[c.port];
    return std::isfinite(v) ? v : c.default_value;
}

void step_menu(ui_model& m, uint32_t control, int by, edit_list& out)
{
    const float from = std::floor(start_value(m, CONTROLS[control]));
    set_value(m, control, from + static_cast<float>(by), out);
}

}  // namespace

int control_at(const layout& l, double x, double y)
{
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) {
        if (l.widgets[i].contains(x, y)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool pointer_press(ui_model& m, pointer_state& p, const layout& l, double x, double y, int button,
                   unsigned long time_ms, bool shift, edit_list& out)
{
    // An open list takes the click: a choice, or closing it.
    if (p.open_menu >= 0) {
        const auto menu = static_cast<uint32_t>(p.open_menu);
        p.open_menu = -1;
        const rect r = menu_popup_rect(l, menu);
        if (button == BUTTON_LEFT && r.contains(x, y)) {
            const int row = static_cast<int>((y - r.y - 3.0) / MENU_ROW_HEIGHT);
            if (row >= 0 && row < menu_choice_count(menu)) {
                set_value(m, menu, CONTROLS[menu].min + static_cast<float>(row), out);
            }
        }
        return true;
    }

    const int hit = control_at(l, x, y);
    if (hit < 0) {
        return false;
    }
    const auto control = static_cast<uint32_t>(hit);
    const control_info& c = CONTROLS[control];
    if (button == BUTTON_WHEEL_UP || button == BUTTON_WHEEL_DOWN) {
        const int direction = button == BUTTON_WHEEL_UP ? 1 : -1;
        if (is_knob(c)) {
            const double step = shift ? WHEEL_STEP / FINE_FACTOR : WHEEL_STEP;
            const double at = value_to_position(c, start_value(m, c));
            set_value(m, control, position_to_value(c, at + direction * step), out);
        } else if (c.kind == control_kind::menu) {
            // Up the list is toward its first choice.
            step_menu(m, control, -direction, out);
        }
        return out.count > 0;
    }
    if (button != BUTTON_LEFT) {
        return false;
    }

    const bool double_click = p.last_press == hit && time_ms - p.last_press_time <= DOUBLE_CLICK_MS;
    p.last_press = hit;
    p.last_press_time = time_ms;
    switch (c.kind) {
    case control_kind::toggle:
        set_value(m, control, m.values[c.port] != 0.0f ? 0.0f : 1.0f, out);
        return true;
    case control_kind::menu:
        p.open_menu = hit;
        return true;
    case control_kind::knob:
    case control_kind::log_knob:
        if (double_click) {
            set_value(m, control, c.default_value, out);
            p.last_press = -1;  // a third click starts afresh
        }
        p.dragging = hit;
        p.drag_origin_y = y;
        p.drag_origin_position = value_to_position(c, start_value(m, c));
        p.drag_fine = shift;
        return true;
    }
    return false;
}

bool pointer_motion(ui_model& m, pointer_state& p, double x, double y, bool shift, edit_list& out)
{
    (void)x;
    if (p.dragging < 0) {
        return false;
    }
    const auto control = static_cast<uint32_t>(p.dragging);
    const control_info& c = CONTROLS[control];
    // Pressing or letting go of Shift mid-drag continues from where the
    // knob is, at the new speed.
    if (shift != p.drag_fine) {
        p.drag_origin_position = value_to_position(c, start_value(m, c));
        p.drag_origin_y = y;
        p.drag_fine = shift;
    }
    const double span = shift ? DRAG_SPAN * FINE_FACTOR : DRAG_SPAN;
    const double at = p.drag_origin_position + (p.drag_origin_y - y) / span;
    set_value(m, control, position_to_value(c, at), out);
    return out.count > 0;
}

bool pointer_release(pointer_state& p, int button)
{
    if (button == BUTTON_LEFT && p.dragging >= 0) {
        p.dragging = -1;
        return true;
    }
    return false;
}

}  // namespace ostrevo::ui
