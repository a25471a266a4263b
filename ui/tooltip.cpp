/*
 * Finds what the pointer is over, and lays out and draws its tooltip. A target is TAP_BUTTON or a
 * control's index, and the name, comment, range and anchor rectangle all follow from it.
 * shape_tooltip gathers the content, wraps the comment, measures the text and places the box, in
 * that order, since each step needs the one before. draw_tooltip then paints that shape with the
 * same spacing constants, so a change to the spacing in one must be made in the other.
 */
#include "ui/tooltip.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ui/draw_text.hpp"
#include "ui/interaction.hpp"
#include "ui/theme.hpp"
#include "ui/value_text.hpp"

namespace ostrevo::ui {

namespace {

constexpr double PADDING = 9.0;
constexpr double LINE_HEIGHT = 15.0;
constexpr double SECTION_GAP = 5.0;  // between the name, the comment and the range
constexpr double EDGE = 4.0;         // the least room to the canvas's edge
constexpr double DISTANCE = 2.0;     // from the control

constexpr const char* TAP_NAME = "Tap Tempo";
// The four intervals and the 2 s are written out by hand; they must follow TAP_INTERVALS and
// TAP_PAUSE_MS.
constexpr const char* TAP_COMMENT =
    "Tap in time, twice or more: Tempo becomes the mean of the last four intervals between the "
    "taps, and Tempo Source Manual. A pause of more than 2 s starts a new count. The pad lights on "
    "each beat of the tempo in use.";

// Any target but TAP_BUTTON is used as an index unchecked, so NOTHING must be sorted out before a
// tooltip is asked for.
rect target_rect(const layout& l, int target)
{
    return target == TAP_BUTTON ? l.tap : l.widgets[static_cast<size_t>(target)];
}

// "A to B, default C", or "A or B, default C" for a choice of two.
void format_range(uint32_t control, char* out, size_t size)
{
    const control_info& c = CONTROLS[control];
    char low[32];
    char high[32];
    char given[32];
    bool pair = c.kind == control_kind::toggle;
    if (c.kind == control_kind::menu) {
        const int rows = menu_choice_count(control);
        // The ends come from the first and last rows, not from min and max: the note values are
        // listed by length, so their lowest index need not be the shortest.
        format_value(c, menu_row_value(c, 0), low, sizeof low);
        format_value(c, menu_row_value(c, rows - 1), high, sizeof high);
        pair = rows == 2;
    } else {
        format_value(c, c.min, low, sizeof low);
        format_value(c, c.max, high, sizeof high);
    }
    format_value(c, c.default_value, given, sizeof given);
    std::snprintf(out, size, "%s %s %s, default %s", low, pair ? "or" : "to", high, given);
}

}  // namespace

tooltip_content tooltip_content_of(int target)
{
    tooltip_content t{};
    if (target == TAP_BUTTON) {
        t.name = TAP_NAME;
        t.comment = TAP_COMMENT;
        // Returns before format_range, as the button is no control and has no entry in CONTROLS.
        return t;
    }
    const auto control = static_cast<uint32_t>(target);
    const port_info& p = PORT_TABLE[CONTROLS[control].port];
    t.name = p.name;
    t.comment = p.comment;
    format_range(control, t.range, sizeof t.range);
    return t;
}

int hover_target_at(const layout& l, const ui_model& m, double x, double y)
{
    const int control = control_at(l, m, x, y);
    if (control >= 0) {
        return control;
    }
    return l.tap.contains(x, y) ? TAP_BUTTON : NOTHING;
}

// Greedy wrapping: each line grows a word at a time until the next one would pass `width`. Lines
// are kept as offset and length into `text`, so they mean nothing without that same string.
// Whatever is left after TOOLTIP_MAX_LINES is dropped.
text_lines wrap_text(cairo_t* cr, const char* text, double size, double width)
{
    text_lines out;
    char line[512];
    int start = 0;
    while (text[start] != '\0' && out.count < TOOLTIP_MAX_LINES) {
        // The longest run of whole words from `start` that fits.
        int fits = 0;
        for (int end = start;; ++end) {
            // A number keeps its unit: no break after a digit.
            const bool after_digit = end > start && std::isdigit(static_cast<unsigned char>(text[end - 1]));
            // In "more than 2 s" the space after the 2 is passed over, so "2 s" is measured and
            // moved as one word.
            if (text[end] != '\0' && (text[end] != ' ' || after_digit)) {
                continue;
            }
            const int length = std::min(end - start, static_cast<int>(sizeof line) - 1);
            std::snprintf(line, sizeof line, "%.*s", length, text + start);
            // The first word is taken whatever its width; otherwise `fits` would stay 0 and the
            // outer loop would never move on.
            if (fits > 0 && text_width(cr, line, size) > width) {
                break;
            }
            fits = length;
            if (text[end] == '\0') {
                break;
            }
        }
        out.lines[static_cast<size_t>(out.count++)] = {start, fits};
        start += fits;
        while (text[start] == ' ') {
            ++start;
        }
    }
    return out;
}

rect tooltip_box(const layout& l, int target, double w, double h)
{
    const rect t = target_rect(l, target);
    // std::clamp needs its upper bound no lower than EDGE, so `w` may be at most BASE_WIDTH - 2 *
    // EDGE.
    const double x = std::clamp(t.cx() - w * 0.5, EDGE, BASE_WIDTH - EDGE - w);
    double y = t.y + t.h + DISTANCE;
    // No room below the control: the box goes above it.
    if (y + h > BASE_HEIGHT - EDGE) {
        y = t.y - DISTANCE - h;
    }
    // The inner max keeps the bounds in order for a box taller than the canvas, which then starts
    // at EDGE. Where neither side has room, the clamp may push the box over the control.
    return {x, std::clamp(y, EDGE, std::max(EDGE, BASE_HEIGHT - EDGE - h)), w, h};
}

tooltip_shape shape_tooltip(cairo_t* cr, const layout& l, int target)
{
    tooltip_shape shape{tooltip_content_of(target), {}, {}};
    const tooltip_content& t = shape.content;
    shape.lines = wrap_text(cr, t.comment, FONT_SIZE_TOOLTIP, TOOLTIP_TEXT_WIDTH);
    double w = text_width(cr, t.name, FONT_SIZE_TOOLTIP, true);
    char line[512];
    for (int i = 0; i < shape.lines.count; ++i) {
        const text_line& tl = shape.lines.lines[static_cast<size_t>(i)];
        std::snprintf(line, sizeof line, "%.*s", tl.length, t.comment + tl.start);
        // The box shrinks to its widest line, and a single word wider than TOOLTIP_TEXT_WIDTH
        // widens it.
        w = std::max(w, text_width(cr, line, FONT_SIZE_TOOLTIP));
    }
    const bool has_range = t.range[0] != '\0';
    if (has_range) {
        w = std::max(w, text_width(cr, t.range, FONT_SIZE_TOOLTIP));
    }
    // The name's line, the comment's and the range's, each section apart;
    // the last line's descent sits in the padding.
    const double h = 2 * PADDING + LINE_HEIGHT * (1 + shape.lines.count + (has_range ? 1 : 0)) +
                     SECTION_GAP * (has_range ? 2 : 1) - (LINE_HEIGHT - FONT_SIZE_TOOLTIP);
    shape.box = tooltip_box(l, target, w + 2 * PADDING, h);
    return shape;
}

void draw_tooltip(cairo_t* cr, const layout& l, int target)
{
    const tooltip_shape shape = shape_tooltip(cr, l, target);
    const tooltip_content& t = shape.content;
    const text_lines& lines = shape.lines;
    const rect& box = shape.box;
    char line[512];
    cairo_save(cr);
    // The shadow, offset right and down, goes first so that the box covers most of it.
    rounded_rect(cr, box.x + 3.0, box.y + 4.0, box.w, box.h, 5.0);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, 0.45);
    cairo_fill(cr);
    // Inset by half a pixel, so the 1 px edge stays inside the box. The fill preserves the path
    // for the stroke that follows.
    rounded_rect(cr, box.x + 0.5, box.y + 0.5, box.w - 1.0, box.h - 1.0, 5.0);
    set_colour(cr, TOOLTIP);
    cairo_fill_preserve(cr);
    set_colour(cr, GRID_STRONG);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);

    const double x = box.x + PADDING;
    double baseline = box.y + PADDING + FONT_SIZE_TOOLTIP;
    set_colour(cr, ACCENT);
    draw_text(cr, t.name, x, baseline, FONT_SIZE_TOOLTIP, align::left, true);
    baseline += SECTION_GAP;
    set_colour(cr, TEXT);
    for (int i = 0; i < lines.count; ++i) {
        const text_line& tl = lines.lines[static_cast<size_t>(i)];
        // wrap_text caps a line at 511 bytes, so the buffer holds it whole.
        std::snprintf(line, sizeof line, "%.*s", tl.length, t.comment + tl.start);
        baseline += LINE_HEIGHT;
        draw_text(cr, line, x, baseline, FONT_SIZE_TOOLTIP, align::left);
    }
    if (t.range[0] != '\0') {
        set_colour(cr, TEXT_DIM);
        // Steps on from the last comment line, or from the name if the comment is empty.
        baseline += SECTION_GAP + LINE_HEIGHT;
        draw_text(cr, t.range, x, baseline, FONT_SIZE_TOOLTIP, align::left);
    }
    cairo_restore(cr);
}

}  // namespace ostrevo::ui
