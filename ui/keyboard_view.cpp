/*
 * Draws from the keyboard state and changes nothing in it. draw_keyboard works out whether there
 * is a ring or an entry to show, sets the canvas transform once, and the helpers then work in
 * canvas units from the layout's widget rectangles. Text is measured before its box is placed, so
 * the box, the selection and the caret follow the measured width.
 */
#include "ui/keyboard_view.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "ui/draw_text.hpp"
#include "ui/theme.hpp"

namespace ostrevo::ui {

namespace {

constexpr double ENTRY_PADDING = 6.0;  // either side of the text

void draw_focus_ring(cairo_t* cr, const rect& r)
{
    rounded_rect(cr, r.x + 1.5, r.y + 1.5, r.w - 3.0, r.h - 3.0, 5.0);
    set_colour(cr, FOCUS_RING);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

// A box of text centred on x, at least `least_w` wide, kept on the canvas.
rect text_box(cairo_t* cr, const char* text, double cx, double y, double least_w)
{
    const double w = std::max(least_w, text_width(cr, text, FONT_SIZE_LABEL, true) + 2 * ENTRY_PADDING);
    // Near an edge the box slides rather than being cut: 100 wide around x = 30 it would start at
    // -20, and goes to 0. The width must stay within BASE_WIDTH, as std::clamp needs its bounds in
    // order.
    const double x = std::clamp(cx - w * 0.5, 0.0, BASE_WIDTH - w);
    return {x, y, w, 16.0};
}

void draw_entry(cairo_t* cr, const rect& widget, const text_entry& e)
{
    const rect line = value_text_rect(widget);
    const double baseline = widget.y + widget.h - VALUE_BASELINE_INSET;
    const rect box = text_box(cr, e.text.data(), line.cx(), line.y, line.w - 4.0);
    cairo_rectangle(cr, box.x, box.y, box.w, box.h);
    set_colour(cr, BACKGROUND);
    cairo_fill_preserve(cr);
    set_colour(cr, FOCUS_RING);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    const double tw = text_width(cr, e.text.data(), FONT_SIZE_LABEL, true);
    if (e.replacing && e.text[0] != '\0') {
        // All of it selected: what is typed replaces it.
        set_colour(cr, PANEL_EDGE);
        cairo_rectangle(cr, box.cx() - tw * 0.5 - 2.0, box.y + 2.0, tw + 4.0, box.h - 4.0);
        cairo_fill(cr);
    }
    set_colour(cr, TEXT);
    draw_text(cr, e.text.data(), box.cx(), baseline, FONT_SIZE_LABEL, align::centre, true);
    if (!e.replacing) {
        // The caret after the characters before it.
        std::array<char, sizeof e.text> before{};
        // The array starts zeroed and its last byte is never written, so the copy is terminated
        // wherever the caret stands.
        std::memcpy(before.data(), e.text.data(), std::min(e.caret, before.size() - 1));
        const double x = box.cx() - tw * 0.5 + text_width(cr, before.data(), FONT_SIZE_LABEL, true);
        cairo_set_line_width(cr, 1.0);
        cairo_move_to(cr, x + 1.5, box.y + 3.0);
        cairo_line_to(cr, x + 1.5, box.y + box.h - 3.0);
        cairo_stroke(cr);
    }
    if (e.error[0] == '\0') {
        return;
    }
    // Why the text is no value, just above it.
    const rect why = text_box(cr, e.error.data(), line.cx(), box.y - 18.0, 0.0);
    cairo_rectangle(cr, why.x, why.y, why.w, why.h);
    set_colour(cr, BACKGROUND);
    cairo_fill_preserve(cr);
    set_colour(cr, CEILING);
    cairo_stroke(cr);
    // The entry's own baseline is also 12 below its box: the box starts 18 above the widget's
    // bottom, the baseline 6.
    draw_text(cr, e.error.data(), why.cx(), why.y + 12.0, FONT_SIZE_LABEL, align::centre, true);
}

}  // namespace

void draw_keyboard(cairo_t* cr, int width, int height, const layout& l, const keyboard_state& k)
{
    const bool ring = k.focus >= 0 && k.has_keys;
    if (!ring && k.entry.control < 0) {
        return;
    }
    const view_transform v = view_for(width, height);
    cairo_save(cr);
    cairo_translate(cr, v.offset_x, v.offset_y);
    cairo_scale(cr, v.scale, v.scale);
    if (ring) {
        draw_focus_ring(cr, l.widgets[static_cast<size_t>(k.focus)]);
    }
    if (k.entry.control >= 0) {
        draw_entry(cr, l.widgets[static_cast<size_t>(k.entry.control)], k.entry);
    }
    cairo_restore(cr);
}

}  // namespace ostrevo::ui
