#include "ui/interaction.hpp"

#include <algorithm>
#include <cmath>

#include "ui/value_text.hpp"

namespace ostrevo::ui {

bool is_knob(const control_info& c)
{
    return c.kind == control_kind::knob || c.kind == control_kind::log_knob;
}

// The one way an edit is made: whatever the pointer or the keys did, the
// host gets a value of the port's range, and never NaN (an edit of NaN is
// dropped).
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

// Up or down the list as it is shown (the note values by length).
void step_menu(ui_model& m, uint32_t control, int by, edit_list& out)
{
    const control_info& c = CONTROLS[control];
    const float from = std::floor(start_value(m, c));
    const int choice = c.port == PORT_TEMPO_SOURCE ? static_cast<int>(from) : division_index(from);
    const int row = std::clamp(menu_row_of(c, choice) + by, 0, menu_choice_count(control) - 1);
    set_value(m, control, menu_row_value(c, row), out);
}

namespace {

// k times a step, as near the decimal multiple as a float comes.
double multiple_of(double step, double k)
{
    return step < 1.0 ? k / std::round(1.0 / step) : k * step;
}

}  // namespace

// One notch of the wheel: a linear knob goes to the next multiple of its
// step (a tenth of it with Shift), a frequency a twelfth of an octave (a
// hundred and twentieth) to the next value its text shows.
float wheel_value(const control_info& c, float from, int direction, bool shift)
{
    const double fine = shift ? FINE_FACTOR : 1.0;
    if (c.kind == control_kind::log_knob) {
        // Where a fine notch is too small a move for the text, it is as
        // many as it takes to show.
        float to = from;
        for (int n = 1; n <= OCTAVE_NOTCHES * FINE_FACTOR && to == from; ++n) {
            to = shown_value_of(
                c, static_cast<float>(from * std::exp2(n * direction / (OCTAVE_NOTCHES * fine))));
        }
        return to;
    }
    // From between two multiples to the next one; from a multiple (to a
    // float's rounding) to the one after it.
    const double step = c.step / fine;
    const double at = from * (step < 1.0 ? std::round(1.0 / step) : 1.0 / step);
    const double nearest = std::round(at);
    const double k = std::fabs(at - nearest) < 1e-3 ? nearest : at;
    const double next = direction > 0 ? std::floor(k) + 1.0 : std::ceil(k) - 1.0;
    return static_cast<float>(multiple_of(step, next));
}

int control_at(const layout& l, const ui_model& m, double x, double y)
{
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) {
        if (control_shown(m, i) && l.widgets[i].contains(x, y)) {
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
        // A list whose menu its time mode has hidden since takes no choice.
        if (button == BUTTON_LEFT && r.contains(x, y) && control_shown(m, menu)) {
            const int row = static_cast<int>((y - r.y - 3.0) / MENU_ROW_HEIGHT);
            if (row >= 0 && row < menu_choice_count(menu)) {
                set_value(m, menu, menu_row_value(CONTROLS[menu], row), out);
            }
        }
        return true;
    }

    const int hit = control_at(l, m, x, y);
    if (hit < 0) {
        return false;
    }
    const auto control = static_cast<uint32_t>(hit);
    const control_info& c = CONTROLS[control];
    if (c.port == PORT_TEMPO_ALT && host_tempo_overridden(m)) {
        return false;  // the transport's tempo, not to be turned
    }
    if (button == BUTTON_WHEEL_UP || button == BUTTON_WHEEL_DOWN) {
        const int direction = button == BUTTON_WHEEL_UP ? 1 : -1;
        if (is_knob(c)) {
            set_value(m, control, wheel_value(c, start_value(m, c), direction, shift), out);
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
    set_value(m, control, shown_value_of(c, position_to_value(c, at)), out);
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

bool tap_press(ui_model& m, tap_count& taps, unsigned long time_ms, edit_list& out)
{
    float tempo = 0.0f;
    if (tap(taps, time_ms, tempo)) {
        // The tempo first, so that Manual never selects the old one.
        constexpr float MANUAL = TEMPO_SOURCES[0].value;
        set_value(m, control_index_of(PORT_TEMPO), tempo, out);
        set_value(m, control_index_of(PORT_TEMPO_SOURCE), MANUAL, out);
    }
    return true;  // the count it shows
}

}  // namespace ostrevo::ui
