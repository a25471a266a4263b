// Text placed by its anchor (through cairo's own text API and fontconfig),
// and the small shapes the plots share.
#pragma once

#include <cairo.h>

namespace ostrevo::ui {

enum class align { left, centre, right };

void draw_text(cairo_t* cr, const char* text, double x, double baseline, double size, align a,
               bool bold = false);
double text_width(cairo_t* cr, const char* text, double size, bool bold = false);

// One horizontal level line of a plot at `y` across x to x + w, the 0 dB
// line stronger, with its label right-aligned `label_gap` left of x.
void draw_db_gridline(cairo_t* cr, double x, double w, double y, double db, const char* label,
                      double label_gap);

// A rectangle with rounded corners, as a path.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r);

}  // namespace ostrevo::ui
