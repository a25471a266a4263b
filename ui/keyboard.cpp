#include "ui/keyboard.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ui/value_entry.hpp"
#include "ui/value_text.hpp"

namespace ostrevo::ui {

namespace {

// The controls shown, in the order Tab visits them: row by row, left to
// right. Returns how many there are.
int tab_order(const layout& l, const ui_model& m, std::array<int, CONTROL_COUNT>& order)
{
    int count = 0;
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) {
        if (control_shown(m, i)) {
            order[static_cast<size_t>(count++)] = static_cast<int>(i);
        }
    }
    const auto before = [&](int a, int b) {
        const rect& ra = l.widgets[static_cast<size_t>(a)];
        const rect& rb = l.widgets[static_cast<size_t>(b)];
        return ra.y != rb.y ? ra.y < rb.y : ra.x < rb.x;
    };
    // Insertion, not the standard sorts: their scratch buffer would bring
    // the C++ runtime's exception machinery into the UI library.
    for (size_t i = 1; i < static_cast<size_t>(count); ++i) {
        for (size_t j = i; j > 0 && before(order[j], order[j - 1]); --j) {
            std::swap(order[j], order[j - 1]);
        }
    }
    return count;
}

int next_focus(const layout& l, const ui_model& m, int from, bool backwards)
{
    std::array<int, CONTROL_COUNT> order{};
    const int count = tab_order(l, m, order);
    const auto end = order.begin() + count;
    // From none, or from a control that a mode has hidden, to the ends.
    if (from < 0 || std::find(order.begin(), end, from) == end) {
        return backwards ? order[static_cast<size_t>(count - 1)] : order[0];
    }
    const int at = static_cast<int>(std::find(order.begin(), end, from) - order.begin());
    return order[static_cast<size_t>((at + (backwards ? count - 1 : 1)) % count)];
}

void open_entry(const ui_model& m, keyboard_state& k, uint32_t control)
{
    const control_info& c = CONTROLS[control];
    k.focus = static_cast<int>(control);
    k.entry.control = static_cast<int>(control);
    format_value(c, start_value(m, c), k.entry.text.data(), k.entry.text.size());
    k.entry.replacing = true;
    k.entry.caret = std::strlen(k.entry.text.data());
    k.entry.error[0] = '\0';
}

void close_entry(keyboard_state& k)
{
    k.entry.control = -1;
    k.entry.error[0] = '\0';
}

// Enter in the entry: the value applied and the entry closed, or the
// reason it is none shown and the entry kept.
bool apply_entry(ui_model& m, keyboard_state& k, edit_list& out)
{
    const auto control = static_cast<uint32_t>(k.entry.control);
    // Nothing typed, nothing applied: the value's text is rounded. Nor
    // when the transport took the knob over meanwhile.
    if (k.entry.replacing || keys_refused(m, control)) {
        close_entry(k);
        return true;
    }
    const entry_result r = parse_entry(CONTROLS[control], k.entry.text.data());
    if (!r.ok) {
        std::snprintf(k.entry.error.data(), k.entry.error.size(), "%s", r.error);
        k.entry.replacing = false;
        return false;
    }
    set_value(m, control, r.value, out);
    close_entry(k);
    return true;
}

// An open entry takes every key but the host's shortcuts.
key_outcome entry_key(ui_model& m, keyboard_state& k, pointer_state& p, const layout& l,
                      const key_press& key, edit_list& out)
{
    switch (key.name) {
    case key_name::escape: close_entry(k); break;
    case key_name::enter: apply_entry(m, k, out); break;
    case key_name::tab:
        if (apply_entry(m, k, out)) {
            k.focus = next_focus(l, m, k.focus, key.shift);
            p.open_menu = -1;
        }
        break;
    case key_name::backspace: entry_edit(k.entry, entry_move::erase_before); break;
    case key_name::del: entry_edit(k.entry, entry_move::erase_after); break;
    case key_name::left: entry_edit(k.entry, entry_move::left); break;
    case key_name::right: entry_edit(k.entry, entry_move::right); break;
    case key_name::home: entry_edit(k.entry, entry_move::start); break;
    case key_name::end: entry_edit(k.entry, entry_move::end); break;
    case key_name::space: entry_type(k.entry, ' '); break;
    case key_name::character: entry_type(k.entry, key.character); break;
    case key_name::other: return {false, false};
    default: return {true, false};
    }
    return {true, true};
}

// The arrows, the pages and Home on the focused control.
bool step_control(ui_model& m, uint32_t control, const key_press& key, edit_list& out)
{
    const control_info& c = CONTROLS[control];
    if (key.name == key_name::home) {
        set_value(m, control, c.default_value, out);
        return out.count > 0;
    }
    const bool page = key.name == key_name::page_up || key.name == key_name::page_down;
    const int direction =
        key.name == key_name::up || key.name == key_name::right || key.name == key_name::page_up ? 1 : -1;
    const int steps = !page ? 1 : c.kind == control_kind::log_knob ? OCTAVE_NOTCHES : COARSE_STEPS;
    switch (c.kind) {
    case control_kind::knob:
    case control_kind::log_knob: {
        float v = start_value(m, c);
        for (int i = 0; i < steps && (direction > 0 ? v < c.max : v > c.min); ++i) {
            v = wheel_value(c, v, direction, key.shift && !page);
        }
        set_value(m, control, v, out);
        break;
    }
    case control_kind::menu:
        // Up the list is toward its first choice, as with the wheel.
        step_menu(m, control, -direction * steps, out);
        break;
    case control_kind::toggle: set_value(m, control, direction > 0 ? 1.0f : 0.0f, out); break;
    }
    return out.count > 0;
}

}  // namespace

bool keys_refused(const ui_model& m, uint32_t control)
{
    return (CONTROLS[control].port == PORT_TEMPO_ALT && host_tempo_overridden(m)) ||
           !control_shown(m, control);
}

bool keys_lost(keyboard_state& k)
{
    const bool changed = k.has_keys || k.entry.control >= 0;
    k.has_keys = false;
    close_entry(k);
    return changed;
}

key_outcome key_down(ui_model& m, keyboard_state& k, pointer_state& p, const layout& l,
                     const key_press& key, edit_list& out)
{
    constexpr key_outcome TAKEN{true, true};
    constexpr key_outcome LEFT{false, false};
    k.has_keys = true;
    if (k.entry.control >= 0) {
        return entry_key(m, k, p, l, key, out);
    }
    if (key.name == key_name::tab) {
        k.focus = next_focus(l, m, k.focus, key.shift);
        p.open_menu = -1;
        return TAKEN;
    }
    if (key.name == key_name::escape && p.open_menu >= 0) {
        p.open_menu = -1;
        return TAKEN;
    }
    // The focus stays with the place when the mode swaps what it shows.
    if (k.focus >= 0) {
        k.focus = static_cast<int>(control_in_place_of(m, static_cast<uint32_t>(k.focus)));
    }
    if (k.focus < 0 || keys_refused(m, static_cast<uint32_t>(k.focus))) {
        return LEFT;
    }
    const auto control = static_cast<uint32_t>(k.focus);
    const control_info& c = CONTROLS[control];
    switch (key.name) {
    case key_name::enter:
    case key_name::space:
        if (c.kind == control_kind::toggle) {
            set_value(m, control, m.values[c.port] != 0.0f ? 0.0f : 1.0f, out);
        } else if (c.kind == control_kind::menu) {
            p.open_menu = p.open_menu == k.focus ? -1 : k.focus;
        } else if (key.name == key_name::enter) {
            open_entry(m, k, control);
        } else {
            return LEFT;  // the space bar on a knob: the host's transport
        }
        return TAKEN;
    case key_name::character:
        // A number typed on a knob starts its entry.
        if (is_knob(c) && std::strchr("0123456789.-+", key.character) != nullptr) {
            open_entry(m, k, control);
            entry_type(k.entry, key.character);
            return TAKEN;
        }
        return LEFT;
    case key_name::up:
    case key_name::down:
    case key_name::left:
    case key_name::right:
    case key_name::page_up:
    case key_name::page_down:
    case key_name::home: return {true, step_control(m, control, key, out)};
    default: return LEFT;
    }
}

bool entry_press(const ui_model& m, keyboard_state& k, const pointer_state& p, const layout& l,
                 double x, double y, int button)
{
    if (p.open_menu >= 0) {
        return false;  // the list takes it
    }
    if (k.entry.control >= 0) {
        if (value_text_rect(l.widgets[static_cast<size_t>(k.entry.control)]).contains(x, y)) {
            return true;
        }
        close_entry(k);
    }
    const int hit = control_at(l, m, x, y);
    if (hit < 0) {
        return false;
    }
    k.focus = hit;
    const auto control = static_cast<uint32_t>(hit);
    if (button == BUTTON_LEFT && is_knob(CONTROLS[control]) && !keys_refused(m, control) &&
        value_text_rect(l.widgets[control]).contains(x, y)) {
        open_entry(m, k, control);
        return true;
    }
    return false;
}

}  // namespace ostrevo::ui
