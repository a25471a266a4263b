/*
 * Measures and places text and draws the shapes the plots share, straight onto the caller's cairo
 * context. The font chosen while measuring stays selected there, and the text is then shown in it.
 * The caller sets the colour beforehand, except for the gridline, which sets its own.
 */
#include "ui/draw_text.hpp"

#include <cmath>

#include "ui/theme.hpp"

namespace ostrevo::ui {

namespace {

void select_font(cairo_t* cr, double size, bool bold)
{
    cairo_select_font_face(cr, FONT, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

}  // namespace

double text_width(cairo_t* cr, const char* text, double size, bool bold)
{
    select_font(cr, size, bold);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    return e.x_advance;
}

void draw_text(cairo_t* cr, const char* text, double x, double baseline, double size, align a,
               bool bold)
{
    // Needed for left alignment too, since it selects the font for cairo_show_text. A text 40 wide
    // anchored at x = 100 starts at 100, 80 or 60.
    const double w = text_width(cr, text, size, bold);
    double at = x;
    if (a == align::centre) {
        at = x - w * 0.5;
    } else if (a == align::right) {
        at = x - w;
    }
    cairo_move_to(cr, at, baseline);
    cairo_show_text(cr, text);
    // No current point is left behind for the next path to start from.
    cairo_new_path(cr);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    constexpr double QUARTER = M_PI / 2.0;
    // Keeps the first arc from being joined to an earlier point; the later arcs are joined to each
    // other, which makes the straight edges.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -QUARTER, 0.0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0.0, QUARTER);
    cairo_arc(cr, x + r, y + h - r, r, QUARTER, 2 * QUARTER);
    cairo_arc(cr, x + r, y + r, r, 2 * QUARTER, 3 * QUARTER);
    cairo_close_path(cr);
}

void draw_db_gridline(cairo_t* cr, double x, double w, double y, double db, const char* label,
                      double label_gap)
{
    set_colour(cr, db == 0.0 ? GRID_STRONG : GRID);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y);
    cairo_stroke(cr);
    set_colour(cr, TEXT_DIM);
    draw_text(cr, label, x - label_gap, y + 3.5, FONT_SIZE_AXIS, align::right);
}

}  // namespace ostrevo::ui
