/*
 * Draws the controls, panels, Tap pad and menu list with cairo, from a rectangle and a value given
 * on each call. draw_control chooses the shape by the control's kind; the shapes share accent_of
 * for their colour, draw_label for the name on top and, for knobs and plain toggles, draw_value
 * for the text below. A menu's open list is a separate call, so that the caller can draw it over
 * the other controls.
 */
#include "ui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dsp/control_rules.hpp"
#include "ui/draw_text.hpp"
#include "ui/theme.hpp"
#include "ui/value_text.hpp"

namespace ostrevo::ui {

namespace {

constexpr double KNOB_RADIUS = 17.0;
constexpr double TIME_MODE_WIDTH = 76.0;
constexpr double TAP_PAD_RADIUS = 14.0;
constexpr double SWEEP_START = 0.75 * M_PI;  // 7 o'clock
// Cairo's angles grow clockwise on screen, as y points down. From 0.75 pi these 270 degrees leave
// a quarter turn open at the bottom, and position 0.5 gives 1.5 pi, straight up.
constexpr double SWEEP = 1.5 * M_PI;

// The colour that ties a control to what it moves in the pictures.
colour accent_of(const control_info& c)
{
    switch (c.group) {
    case control_group::input_filters: return INPUT_FILTER;
    case control_group::loop_filters: return LOOP_FILTER;
    // This group holds both sides: the three ports named are the left's, and whatever else is in
    // it takes the right's colour.
    case control_group::note_values:
        return c.port == PORT_DIVISION_L || c.port == PORT_TIME_MODE_L || c.port == PORT_TIME_MS_L
                   ? LEFT
                   : RIGHT;
    default: return ACCENT;
    }
}

// A newline in the name makes it two lines, for a label wider than the
// widget.
void draw_label(cairo_t* cr, const rect& r, const char* name)
{
    set_colour(cr, TEXT_DIM);
    const char* second = std::strchr(name, '\n');
    if (second == nullptr) {
        draw_text(cr, name, r.cx(), r.y + 12.0, FONT_SIZE_LABEL, align::centre);
        return;
    }
    char first[32];
    // The first line has no terminator of its own inside the name, so its length is given: 9
    // characters for "from host". More than 31 are cut to fit the buffer.
    std::snprintf(first, sizeof first, "%.*s", static_cast<int>(second - name), name);
    draw_text(cr, first, r.cx(), r.y + 12.0, FONT_SIZE_LABEL, align::centre);
    draw_text(cr, second + 1, r.cx(), r.y + 13.0 + FONT_SIZE_LABEL, FONT_SIZE_LABEL, align::centre);
}

void draw_value(cairo_t* cr, const rect& r, const control_info& c, float value)
{
    char text[32];
    format_value(c, value, text, sizeof text);
    set_colour(cr, TEXT);
    draw_text(cr, text, r.cx(), r.y + r.h - VALUE_BASELINE_INSET, FONT_SIZE_LABEL, align::centre,
              true);
}

void draw_knob(cairo_t* cr, const rect& r, const control_info& c, float value, bool active,
               const char* label)
{
    const double cx = r.cx();
    // The top 18 units are kept for the label and the bottom 20 for the value, and the knob sits
    // in the middle of the rest: a height of 78 puts its centre 38 below the top.
    const double cy = r.y + 18.0 + (r.h - 38.0) * 0.5;
    const double at = value_to_position(c, value);
    const colour a = accent_of(c);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 4.0);
    // The full track first, then the value's arc over it. At radius 20 and width 4 they reach in
    // to 18, clear of the body's 16.
    set_colour(cr, BACKGROUND);
    cairo_arc(cr, cx, cy, KNOB_RADIUS + 3.0, SWEEP_START, SWEEP_START + SWEEP);
    cairo_stroke(cr);
    set_colour(cr, a, active ? 1.0 : 0.85);
    // The small addition keeps the arc from having no length at position 0, where the round caps
    // make it a dot.
    cairo_arc(cr, cx, cy, KNOB_RADIUS + 3.0, SWEEP_START, SWEEP_START + SWEEP * at + 1e-3);
    cairo_stroke(cr);
    cairo_pattern_t* body = cairo_pattern_create_radial(cx - 5, cy - 6, 2, cx, cy, KNOB_RADIUS);
    cairo_pattern_add_color_stop_rgb(body, 0.0, 0.36, 0.38, 0.43);
    cairo_pattern_add_color_stop_rgb(body, 1.0, KNOB.r, KNOB.g, KNOB.b);
    cairo_set_source(cr, body);
    cairo_arc(cr, cx, cy, KNOB_RADIUS - 1.0, 0.0, 2 * M_PI);
    cairo_fill(cr);
    // The context holds its own reference to the pattern, so only this one is given up; without
    // this, each knob drawn would leak a pattern.
    cairo_pattern_destroy(body);
    const double angle = SWEEP_START + SWEEP * at;
    cairo_set_line_width(cr, 2.5);
    set_colour(cr, TEXT);
    cairo_move_to(cr, cx + std::cos(angle) * 5.0, cy + std::sin(angle) * 5.0);
    cairo_line_to(cr, cx + std::cos(angle) * (KNOB_RADIUS - 4.0),
                  cy + std::sin(angle) * (KNOB_RADIUS - 4.0));
    cairo_stroke(cr);
    // Back to cairo's default: the cap stays set in the context, and the other shapes here do not
    // set it.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    draw_label(cr, r, label != nullptr ? label : c.name);
    draw_value(cr, r, c, value);
}

void draw_toggle(cairo_t* cr, const rect& r, const control_info& c, float value)
{
    const bool on = value != 0.0f;
    const double w = 38.0;
    const double h = 20.0;
    const double x = r.cx() - w * 0.5;
    const double y = r.y + 18.0 + (r.h - 38.0 - h) * 0.5;
    const colour a = accent_of(c);
    rounded_rect(cr, x, y, w, h, h * 0.5);
    set_colour(cr, on ? a : BACKGROUND, on ? 0.9 : 1.0);
    cairo_fill(cr);
    // The disc has a radius of 7, its centre 10 units from the left end when off and 28 when on.
    cairo_arc(cr, on ? x + w - h * 0.5 : x + h * 0.5, y + h * 0.5, h * 0.5 - 3.0, 0.0, 2 * M_PI);
    set_colour(cr, on ? BACKGROUND : TEXT_DIM);
    cairo_fill(cr);
    draw_label(cr, r, c.name);
    draw_value(cr, r, c, value);
}

// A time mode: Note and ms side by side, the one in use lit.
void draw_time_mode(cairo_t* cr, const rect& r, const control_info& c, float value)
{
    const double h = 18.0;
    // A narrow place keeps 6 units free at either side: a width of 80 gives 68, while from 88 up
    // it stays 76.
    const double w = std::min(r.w - 12.0, TIME_MODE_WIDTH);
    const double x = r.cx() - w * 0.5;
    const double y = r.y + 18.0;
    const colour a = accent_of(c);
    rounded_rect(cr, x, y, w, h, 4.0);
    set_colour(cr, BACKGROUND);
    cairo_fill_preserve(cr);
    set_colour(cr, a, 0.6);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    const bool ms = value != 0.0f;
    for (int half = 0; half < 2; ++half) {
        const bool lit = (half == 1) == ms;
        const double hx = x + half * w * 0.5;
        if (lit) {
            set_colour(cr, a);
            rounded_rect(cr, hx + 2.0, y + 2.0, w * 0.5 - 4.0, h - 4.0, 3.0);
            cairo_fill(cr);
        }
        set_colour(cr, lit ? BACKGROUND : TEXT_DIM);
        draw_text(cr, half == 0 ? "Note" : "ms", hx + w * 0.25, y + 13.0, FONT_SIZE_LABEL, align::centre,
                  lit);
    }
    draw_label(cr, r, c.name);
}

// A menu that is not the tempo source is taken for a note value here, in format_value and in
// draw_menu_list; another sort of menu needs its own case in all three.
void draw_menu(cairo_t* cr, const rect& r, const control_info& c, float value, bool open,
               const char* label)
{
    const double h = 26.0;
    const double x = r.x + 6.0;
    const double w = r.w - 12.0;
    const double y = r.y + 18.0 + (r.h - 38.0 - h) * 0.5;
    const colour a = accent_of(c);
    rounded_rect(cr, x, y, w, h, 4.0);
    set_colour(cr, BACKGROUND);
    cairo_fill_preserve(cr);
    set_colour(cr, a, open ? 1.0 : 0.6);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    char text[32];
    format_value(c, value, text, sizeof text);
    set_colour(cr, TEXT);
    draw_text(cr, text, x + 10.0, y + 18.0, FONT_SIZE_MENU, align::left, true);
    // The arrow.
    set_colour(cr, a);
    cairo_move_to(cr, x + w - 16.0, y + 11.0);
    cairo_line_to(cr, x + w - 8.0, y + 11.0);
    cairo_line_to(cr, x + w - 12.0, y + 16.0);
    cairo_close_path(cr);
    cairo_fill(cr);
    draw_label(cr, r, label != nullptr ? label : c.name);
    // Below: what the note value is called, or what the source means.
    const char* meaning =
        c.port == PORT_TEMPO_SOURCE ? (value == 1.0f ? "from the host" : "from the Tempo knob")
                    : division_long_name(division_index(value));
    set_colour(cr, TEXT_DIM);
    draw_text(cr, meaning, r.cx(), r.y + r.h - 6.0, FONT_SIZE_LABEL, align::centre);
}

}  // namespace

void draw_panel(cairo_t* cr, const rect& r, const char* title)
{
    rounded_rect(cr, r.x, r.y, r.w, r.h, 6.0);
    set_colour(cr, PANEL);
    cairo_fill_preserve(cr);
    set_colour(cr, PANEL_EDGE);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    set_colour(cr, TEXT_DIM);
    draw_text(cr, title, r.x + 10.0, r.y + 14.0, FONT_SIZE_PANEL_TITLE, align::left, true);
}

void draw_control(cairo_t* cr, const rect& r, const control_info& c, float value, bool active,
                  const char* label)
{
    // The label replaces the name of a knob or a menu; toggles use neither it nor the active
    // state.
    switch (c.kind) {
    case control_kind::knob:
    case control_kind::log_knob: draw_knob(cr, r, c, value, active, label); break;
    case control_kind::toggle:
        if (is_time_mode(c.port)) {
            draw_time_mode(cr, r, c, value);
        } else {
            draw_toggle(cr, r, c, value);
        }
        break;
    case control_kind::menu: draw_menu(cr, r, c, value, active, label); break;
    }
}

void draw_tap_button(cairo_t* cr, const rect& r, bool lit, int taps)
{
    const double cx = r.cx();
    const double cy = r.y + 18.0 + (r.h - 38.0) * 0.5;
    cairo_arc(cr, cx, cy, TAP_PAD_RADIUS, 0.0, 2 * M_PI);
    set_colour(cr, lit ? ACCENT : BACKGROUND, lit ? TAP_LIT_ALPHA : 1.0);
    cairo_fill_preserve(cr);
    set_colour(cr, ACCENT, lit ? 1.0 : 0.6);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    draw_label(cr, r, "Tap");
    // The count in the pad: the values below stay clear of each other.
    if (taps > 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", taps);
        set_colour(cr, lit ? BACKGROUND : TEXT);
        // The text is placed by its baseline, so about a third of the font size below the centre
        // puts the digits in the middle of the pad.
        draw_text(cr, text, cx, cy + FONT_SIZE_MENU * 0.36, FONT_SIZE_MENU, align::centre, true);
    }
}

void draw_menu_list(cairo_t* cr, const rect& r, const control_info& c, float value)
{
    cairo_save(cr);
    // The shadow, shifted by 3 and 4 units, has to come before the list that covers most of it.
    rounded_rect(cr, r.x + 3.0, r.y + 4.0, r.w, r.h, 5.0);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.45);
    cairo_fill(cr);
    rounded_rect(cr, r.x, r.y, r.w, r.h, 5.0);
    set_colour(cr, PANEL_EDGE);
    cairo_fill(cr);
    // Both ends count: a range of 0 to 1 has two rows.
    const int count = static_cast<int>(c.max - c.min) + 1;
    // A tempo source other than 1 marks row 0. For note values menu_row_of finds the row, the way
    // back from menu_row_value below.
    const int current =
        c.port == PORT_TEMPO_SOURCE ? (value == 1.0f ? 1 : 0) : menu_row_of(c, division_index(value));
    for (int i = 0; i < count; ++i) {
        const double y = r.y + 3.0 + i * MENU_ROW_HEIGHT;
        const float choice = menu_row_value(c, i);
        if (i == current) {
            set_colour(cr, accent_of(c), MENU_CHOICE_ALPHA);
            cairo_rectangle(cr, r.x + 3.0, y, r.w - 6.0, MENU_ROW_HEIGHT);
            cairo_fill(cr);
        }
        char text[32];
        format_value(c, choice, text, sizeof text);
        set_colour(cr, i == current ? BACKGROUND : TEXT);
        draw_text(cr, text, r.x + 10.0, y + 12.5, FONT_SIZE_TITLE, align::left, true);
        if (c.port != PORT_TEMPO_SOURCE) {
            draw_text(cr, division_long_name(static_cast<int32_t>(choice)), r.x + r.w - 8.0, y + 12.5,
                      FONT_SIZE_LABEL, align::right);
        }
    }
    cairo_restore(cr);
}

}  // namespace ostrevo::ui
