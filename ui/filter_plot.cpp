/*
 * Plots each filter's response over a logarithmic frequency axis, with a legend below. Curves are
 * computed afresh from the model's values at each drawing, and nothing is kept between calls. The
 * grid comes first, then the curves inside a clip, then the legend once the clip is lifted.
 */
#include "ui/filter_plot.hpp"

#include <cmath>
#include <cstdio>

#include "ui/draw_text.hpp"
#include "ui/theme.hpp"

namespace ostrevo::ui {

namespace {

constexpr double TITLE_HEIGHT = 24.0;
constexpr double AXIS_HEIGHT = 20.0;
constexpr double DB_LABEL_WIDTH = 30.0;

void draw_grid(cairo_t* cr, const filter_plot_geometry& g)
{
    cairo_set_line_width(cr, 1.0);
    for (double db = PLOT_DB_TOP; db >= PLOT_DB_BOTTOM; db -= 12.0) {
        const double y = std::round(g.y_of(db)) + 0.5;
        char label[16];
        // The sign flag gives "+12" and "-12" but would make zero "+0", hence the separate "0".
        std::snprintf(label, sizeof label, "%+.0f", db);
        draw_db_gridline(cr, g.plot.x, g.plot.w, y, db, db == 0.0 ? "0" : label, 4.0);
    }
    const double decades[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    const char* names[] = {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
    for (int i = 0; i < 10; ++i) {
        // The axis spans three decades, so 200 Hz stands a third of the way across.
        const double x = std::round(g.x_of(decades[i])) + 0.5;
        set_colour(cr, GRID, 0.8);
        cairo_move_to(cr, x, g.plot.y);
        cairo_line_to(cr, x, g.plot.y + g.plot.h);
        cairo_stroke(cr);
        set_colour(cr, TEXT_DIM);
        // 20k centred too (the margin holds it): right-aligned it ran into 10k.
        draw_text(cr, names[i], x, g.plot.y + g.plot.h + 13.0, FONT_SIZE_AXIS,
                  i == 0 ? align::left : align::centre);
    }
}

void draw_curve(cairo_t* cr, const filter_plot_geometry& g, const filter_ports& f,
                const ui_model& m)
{
    const bool on = m.values[f.enable] != 0.0f;
    const float freq = m.values[f.freq];
    const biquad section = biquad_designed(f.kind, freq, m.values[f.q], m.sample_rate);
    const colour& c = f.loop ? LOOP_FILTER : INPUT_FILTER;
    const double nyquist = m.sample_rate * 0.5;
    // One point per unit of width.
    const int steps = static_cast<int>(g.plot.w);
    for (int i = 0; i <= steps; ++i) {
        const double x = g.plot.x + i;
        // Frequencies from Nyquist up are held just below it, so the curve runs on level there. At
        // a rate of 32000 that limit is 15984 Hz.
        const double hz = std::fmin(g.freq_at(x), nyquist * 0.999);
        // The floor keeps a magnitude of zero from becoming minus infinity: it gives -180 dB,
        // which y_of clamps to the plot's bottom.
        const double db = 20.0 * std::log10(std::fmax(biquad_magnitude(section, hz, m.sample_rate), 1e-9));
        if (i == 0) {
            cairo_move_to(cr, x, g.y_of(db));
        } else {
            cairo_line_to(cr, x, g.y_of(db));
        }
    }
    cairo_set_line_width(cr, on ? 2.0 : 1.0);
    const double dash[] = {3.0, 3.0};
    cairo_set_dash(cr, dash, on ? 0 : 2, 0.0);
    set_colour(cr, c, on ? 1.0 : 0.3);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0.0);
    // The dot marks the filter's own frequency, if that is on the axis; NaN fails both
    // comparisons. The stroke above has already cleared the path, so no line leads to the dot.
    if (on && freq >= PLOT_FREQ_LOW && freq <= PLOT_FREQ_HIGH) {
        const double db = 20.0 * std::log10(biquad_magnitude(section, freq, m.sample_rate));
        cairo_arc(cr, g.x_of(freq), g.y_of(db), 3.5, 0.0, 2 * M_PI);
        set_colour(cr, c);
        cairo_fill(cr);
    }
}

}  // namespace

filter_plot_geometry filter_plot_geometry_for(const rect& area)
{
    // The last 26 units are the legend's strip. An area 300 high at y = 0 has its plot from 32 to
    // 254, the axis labels beneath it and the legend near 290.
    return {{area.x + DB_LABEL_WIDTH, area.y + TITLE_HEIGHT + 8.0, area.w - DB_LABEL_WIDTH - 12.0,
             area.h - TITLE_HEIGHT - 8.0 - AXIS_HEIGHT - 26.0}};
}

void draw_filter_plot(cairo_t* cr, const rect& area, const ui_model& m)
{
    set_colour(cr, PLOT);
    rounded_rect(cr, area.x, area.y, area.w, area.h, 6.0);
    cairo_fill(cr);
    set_colour(cr, TEXT);
    draw_text(cr, "FILTERS", area.x + 10.0, area.y + 16.0, FONT_SIZE_TITLE, align::left, true);
    const filter_plot_geometry g = filter_plot_geometry_for(area);
    draw_grid(cr, g);
    cairo_save(cr);
    // Two units of margin above and below, so that a thick curve clamped to an edge is not cut in
    // half.
    cairo_rectangle(cr, g.plot.x, g.plot.y - 2.0, g.plot.w, g.plot.h + 4.0);
    cairo_clip(cr);
    // The ones in use on top.
    for (int pass = 0; pass < 2; ++pass) {
        for (const filter_ports& f : FILTERS) {
            // Pass 0 takes the filters that are off, pass 1 those that are on.
            if ((m.values[f.enable] != 0.0f) == (pass == 1)) {
                draw_curve(cr, g, f, m);
            }
        }
    }
    cairo_restore(cr);
    // Legend: input and loop, solid when on.
    const double y = area.y + area.h - 10.0;
    double x = g.plot.x;
    for (const filter_ports& f : FILTERS) {
        const bool on = m.values[f.enable] != 0.0f;
        const colour& c = f.loop ? LOOP_FILTER : INPUT_FILTER;
        set_colour(cr, c, on ? 1.0 : FAINT_ALPHA);
        cairo_rectangle(cr, x, y - 6.0, 10.0, 3.0);
        cairo_fill(cr);
        draw_text(cr, f.label, x + 14.0, y - 2.0, FONT_SIZE_AXIS, align::left);
        x += g.plot.w / 4.0;
    }
}

}  // namespace ostrevo::ui
