// The tooltip of a control: its name, its port's comment (the text the
// description has as rdfs:comment), its range and its default as the
// control shows values; the Tap button's tells what a tap does. Wrapped to
// a width, and placed by the control inside the canvas.
#pragma once

#include <array>
#include <cairo.h>

#include "ui/hover.hpp"
#include "ui/layout.hpp"
#include "ui/ui_model.hpp"

namespace ostrevo::ui {

struct tooltip_content {
    const char* name;
    const char* comment;
    char range[128];  // "20 Hz to 20.0 kHz, default 12.0 kHz"; empty for none
};

// `target` is a control or TAP_BUTTON.
tooltip_content tooltip_content_of(int target);

// What the pointer at x, y is over: a control, TAP_BUTTON or NOTHING.
int hover_target_at(const layout& l, const ui_model& m, double x, double y);

// A text broken at its spaces (not those after a digit, which keep a
// number with its unit) into lines no wider than `width` but for a word
// wider than that, up to TOOLTIP_MAX_LINES.
inline constexpr int TOOLTIP_MAX_LINES = 16;
struct text_line {
    int start;
    int length;
};
struct text_lines {
    std::array<text_line, TOOLTIP_MAX_LINES> lines;
    int count = 0;
};
text_lines wrap_text(cairo_t* cr, const char* text, double size, double width);

inline constexpr double TOOLTIP_TEXT_WIDTH = 300.0;  // of the wrapped comment

// The box of w x h below the target, or above it where the canvas ends
// first, and shifted sideways to stay inside the canvas.
rect tooltip_box(const layout& l, int target, double w, double h);

// The tooltip's text, its comment's lines and its box, as it is drawn.
struct tooltip_shape {
    tooltip_content content;
    text_lines lines;
    rect box;
};
tooltip_shape shape_tooltip(cairo_t* cr, const layout& l, int target);

// Drawn in canvas coordinates.
void draw_tooltip(cairo_t* cr, const layout& l, int target);

}  // namespace ostrevo::ui
