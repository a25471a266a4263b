/*
 * Draws the meter strip in layers: the plot with its captions, then the dB scale, then for each
 * meter a dark track, the coloured level and the peak line. meter_bar places a bar across the
 * strip and meter_y turns decibels into a height in it; ticks, fills and peak lines all go through
 * meter_y, so they stay aligned. Nothing is kept between calls: levels come from the model, peaks
 * from the caller.
 */
#include "ui/level_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/draw_text.hpp"
#include "ui/theme.hpp"

namespace ostrevo::ui {

namespace {

constexpr double BAR_WIDTH = 7.0;
constexpr double BAR_GAP = 4.0;     // between a pair's left and right
constexpr double PAIR_WIDTH = 2 * BAR_WIDTH + BAR_GAP;
constexpr double PAIR_INSET = 5.0;  // from the strip's edge
constexpr double TOP = 28.0;      // the pair names above
constexpr double BOTTOM = 22.0;   // L and R below
constexpr double PEAK_LINE = 2.0;

double pair_x(const rect& strip, int pair)
{
    return pair == 0 ? strip.x + PAIR_INSET : strip.x + strip.w - PAIR_INSET - PAIR_WIDTH;
}

// The bar between two levels, in the colour of that part of the scale.
void fill_between(cairo_t* cr, const rect& bar, double from_db, double to_db, colour c)
{
    // Also catches a part of the scale that the level has not reached, so draw_meters can call
    // this for each colour untested.
    if (to_db <= from_db) {
        return;
    }
    const double top = meter_y(bar, to_db);
    set_colour(cr, c);
    cairo_rectangle(cr, bar.x, top, bar.w, meter_y(bar, from_db) - top);
    cairo_fill(cr);
}

}  // namespace

// The second pair is placed from the strip's right edge: meter 3 starts at strip.w - 5 - 18 + 11,
// which is 12 px from that edge. The strip must be taller than TOP + BOTTOM, 50 px, for a bar to
// have any height.
rect meter_bar(const rect& strip, uint32_t meter)
{
    const double x = pair_x(strip, meter < 2 ? 0 : 1) + (meter % 2) * (BAR_WIDTH + BAR_GAP);
    return {x, strip.y + TOP, BAR_WIDTH, strip.h - TOP - BOTTOM};
}

// Linear in dB over a span of 66: 0 dB lies 6/66 of the height below the top, -27 dB halfway. A
// value off the scale lands on the nearer end of the bar.
double meter_y(const rect& bar, double db)
{
    const double t = std::clamp((METER_DB_TOP - db) / (METER_DB_TOP - METER_DB_BOTTOM), 0.0, 1.0);
    return bar.y + t * bar.h;
}

void draw_meters(cairo_t* cr, const rect& strip, const ui_model& m, const meter_peaks& peaks)
{
    set_colour(cr, PLOT);
    rounded_rect(cr, strip.x, strip.y, strip.w, strip.h, 6.0);
    cairo_fill(cr);
    const rect first = meter_bar(strip, 0);
    set_colour(cr, TEXT_DIM);
    for (int pair = 0; pair < 2; ++pair) {
        const double cx = pair_x(strip, pair) + PAIR_WIDTH * 0.5;
        draw_text(cr, pair == 0 ? "In" : "Out", cx, strip.y + 16.0, FONT_SIZE_AXIS, align::centre);
        draw_text(cr, "L", cx - (BAR_WIDTH + BAR_GAP) * 0.5, strip.y + strip.h - 8.0, FONT_SIZE_AXIS,
                  align::centre);
        draw_text(cr, "R", cx + (BAR_WIDTH + BAR_GAP) * 0.5, strip.y + strip.h - 8.0, FONT_SIZE_AXIS,
                  align::centre);
    }
    // The scale between the pairs, its ticks beside them.
    cairo_set_line_width(cr, 1.0);
    for (const double db : METER_TICKS_DB) {
        // The half pixel centres a 1 px line on one row of canvas pixels. The bars share top and
        // height, so the first serves for both pairs.
        const double y = std::round(meter_y(first, db)) + 0.5;
        set_colour(cr, db == METER_OVER_DB ? GRID_STRONG : GRID);
        for (int pair = 0; pair < 2; ++pair) {
            cairo_move_to(cr, pair_x(strip, pair) - 3.0, y);
            cairo_line_to(cr, pair_x(strip, pair) + PAIR_WIDTH + 3.0, y);
        }
        cairo_stroke(cr);
        char text[8];
        std::snprintf(text, sizeof text, "%.0f", db);
        set_colour(cr, TEXT_DIM);
        draw_text(cr, text, strip.cx(), y + 3.5, FONT_SIZE_AXIS, align::centre);
    }
    for (uint32_t i = 0; i < METER_PORT_COUNT; ++i) {
        const rect bar = meter_bar(strip, i);
        // Paints over the ticks where they cross the bar, so it must come after the scale and
        // before the fills.
        set_colour(cr, BACKGROUND);
        cairo_rectangle(cr, bar.x, bar.y, bar.w, bar.h);
        cairo_fill(cr);
        // NaN reads as silence; the scale holds the rest.
        const float reading = m.values[PORT_METERS_BEGIN + i];
        const double db = std::isnan(reading) ? METER_DB_BOTTOM : std::clamp<double>(reading, METER_DB_BOTTOM, METER_DB_TOP);
        // At -3 dB this fills -60 to -6, the next call -6 to -3, and the last gets 0 to -3 and
        // draws nothing.
        fill_between(cr, bar, METER_DB_BOTTOM, std::min(db, METER_HOT_DB), INPUT_FILTER);
        fill_between(cr, bar, METER_HOT_DB, std::min(db, METER_OVER_DB), ACCENT);
        fill_between(cr, bar, METER_OVER_DB, db, CEILING);
        // A peak at or below the bottom of the scale gets no line, nor does NaN.
        if (peaks[i] > METER_DB_BOTTOM) {
            const double y = meter_y(bar, peaks[i]);
            set_colour(cr, TEXT);
            cairo_rectangle(cr, bar.x - 1.0, std::max(bar.y, y - PEAK_LINE * 0.5), bar.w + 2.0, PEAK_LINE);
            cairo_fill(cr);
        }
    }
}

}  // namespace ostrevo::ui
