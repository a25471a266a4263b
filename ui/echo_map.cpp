/*
 * Draws a train of echoes as bars in two lanes, left above right, over a grid of levels and beats.
 * draw_echo_map derives one geometry from the area and the train's span, and the helpers place
 * everything through its x_of and y_of. The painting order matters, as later layers cover earlier
 * ones: background, grid, ceiling, bars, then lane titles and the bypass notice. The train is
 * handed in, while the fade text is worked out from the model during drawing, so both must come
 * from the same values. Helpers that set a dash clear it again, because the context is shared.
 */
#include "ui/echo_map.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "dsp/control_rules.hpp"
#include "dsp/free_time_length.hpp"
#include "ui/draw_text.hpp"
#include "ui/theme.hpp"
#include "ui/value_text.hpp"

namespace ostrevo::ui {

namespace {

// The bands echo_map_geometry_for cuts from the panel; the lanes get what is left.
constexpr double TITLE_HEIGHT = 24.0;
constexpr double AXIS_HEIGHT = 20.0;
constexpr double DB_LABEL_WIDTH = 34.0;
constexpr double LANE_GAP = 8.0;
constexpr double BAR_WIDTH = 4.0;
constexpr int MOST_EIGHTHS = 4000;  // grid lines; past these they are a blur

double to_db(double gain)
{
    // Zero has no logarithm, so silence gets a level far below MAP_DB_BOTTOM and fails the
    // visibility tests in bar_of and draw_ceiling. A gain of 0.5 gives about -6 dB.
    return gain > 0.0 ? 20.0 * std::log10(gain) : -400.0;
}

const colour& side_colour(echo_side s)
{
    return s == echo_side::left ? LEFT : RIGHT;
}

void draw_grid(cairo_t* cr, const echo_map_geometry& g, float tempo)
{
    // dB lines in each lane.
    cairo_set_line_width(cr, 1.0);
    for (int lane = 0; lane < 2; ++lane) {
        // Six lines, 0 down to -60. The 12 dB above 0 stay unlined as headroom: 0 dB lies a sixth
        // of the way down the lane.
        for (double db = 0.0; db >= MAP_DB_BOTTOM; db -= 12.0) {
            // The half puts a line of width 1 on a single row of pixels, where a unit is a pixel,
            // instead of blurring it over two.
            const double y = std::round(g.y_of(lane, db)) + 0.5;
            char label[16];
            std::snprintf(label, sizeof label, "%.0f", db);
            draw_db_gridline(cr, g.plot.x, g.plot.w, y, db, label, 5.0);
        }
    }
    // Written as a negation so that NaN is caught too. Without a usable tempo the level lines
    // stand alone.
    if (!(tempo > 0.0f) || !std::isfinite(tempo)) {
        return;
    }
    // Beats, bars of four, and eighths where there is room.
    const double beat = 60.0 / tempo;
    // The spacing decides which lines and labels have room. At 120 beats a minute a beat lasts 0.5
    // s; on a plot 600 wide spanning 4 s that is 75 units.
    const double beat_px = g.plot.w * beat / g.horizon;
    const double top = g.lanes[0].y;
    const double bottom = g.lanes[1].y + g.lanes[1].h;
    // Counted in double: at a tempo of billions the count is past any int.
    const double eighths = g.horizon / (beat * 0.5) + 1.0;
    // k counts eighths from time 0, whose own line is left out because it is the plot's left edge.
    for (int k = 1; k < eighths && k < MOST_EIGHTHS; ++k) {
        const bool on_beat = k % 2 == 0;
        const bool on_bar = k % 8 == 0;
        // Crowded lines go in order of importance: eighths when beats are closer than 22, then
        // beats when closer than 7. Bar lines are not thinned out.
        if (!on_beat && beat_px < 22.0) {
            continue;
        }
        if (on_beat && !on_bar && beat_px < 7.0) {
            continue;
        }
        const double x = std::round(g.x_of(k * beat * 0.5)) + 0.5;
        // x grows with k, so nothing after this one can fit either.
        if (x > g.plot.x + g.plot.w) {
            break;
        }
        if (on_bar) {
            set_colour(cr, GRID_STRONG, 0.9);
        } else if (on_beat) {
            set_colour(cr, GRID_STRONG, 0.45);
        } else {
            set_colour(cr, GRID, 0.6);
        }
        const double dash[] = {2.0, 3.0};
        // A dash count of 0 means a solid line, so beats are solid and eighths dashed.
        cairo_set_dash(cr, dash, on_beat ? 0 : 2, 0.0);
        cairo_move_to(cr, x, top);
        cairo_line_to(cr, x, bottom);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        if (on_beat && (beat_px >= 16.0 || on_bar)) {
            // k = 6 is the third beat after the start, labelled "4"; k = 8 starts the second bar,
            // labelled "bar 2". MOST_EIGHTHS keeps the bar number at 500 or less, which fits the
            // buffer.
            const int beat_number = k / 2;
            char label[16];
            if (on_bar) {
                std::snprintf(label, sizeof label, "bar %d", beat_number / 4 + 1);
            } else {
                std::snprintf(label, sizeof label, "%d", beat_number % 4 + 1);
            }
            set_colour(cr, on_bar ? TEXT : TEXT_DIM);
            draw_text(cr, label, x, top - 4.0, FONT_SIZE_AXIS, align::centre, on_bar);
        }
    }
}

void draw_time_axis(cairo_t* cr, const echo_map_geometry& g)
{
    double step = 0.25;
    // Doubles the step until ticks are at least 48 apart, room for a label. With a width of 600
    // and a horizon of 10 s, the spacing goes 15, 30, 60, and the step ends at 1 s.
    while (g.plot.w * step / g.horizon < 48.0) {
        step *= 2.0;
    }
    const double y = g.lanes[1].y + g.lanes[1].h;
    set_colour(cr, TEXT_DIM);
    // The small allowance keeps a tick that falls on the horizon when rounding has left the
    // horizon a hair short.
    for (double s = 0.0; s <= g.horizon + 1e-9; s += step) {
        const double x = g.x_of(s);
        char label[16];
        std::snprintf(label, sizeof label, step < 1.0 ? "%.2f s" : "%.0f s", s);
        if (s == 0.0) {
            std::snprintf(label, sizeof label, "0");
        }
        cairo_move_to(cr, std::round(x) + 0.5, y);
        cairo_line_to(cr, std::round(x) + 0.5, y + 4.0);
        cairo_stroke(cr);
        // The first label starts at its tick and the last ends at its tick, so that neither sticks
        // out past the plot; the last is the one with no further step before the horizon.
        draw_text(cr, label, x, y + 14.0, FONT_SIZE_AXIS,
                  s == 0.0 ? align::left : (s + step > g.horizon + 1e-9 ? align::right : align::centre));
    }
}

void draw_lane_titles(cairo_t* cr, const echo_map_geometry& g, const ui_model& m,
                      const echo_train& t)
{
    for (int lane = 0; lane < 2; ++lane) {
        // In samples; divided by the sample rate below to give seconds.
        const double samples = lane == 0 ? t.delay_l : t.delay_r;
        char time[24];
        format_seconds(samples / m.sample_rate, time, sizeof time);
        char label[96];
        const char* side = lane == 0 ? "LEFT" : "RIGHT";
        if (side_in_ms(m, lane == 0 ? PORT_TIME_MODE_L : PORT_TIME_MODE_R)) {
            // The free time as its knob shows it; a time past the line's
            // capacity says what it is held at.
            const control_info& c = control_at_port(lane == 0 ? PORT_TIME_MS_L : PORT_TIME_MS_R);
            char free_time[24];
            const float ms = m.values[c.port];
            format_value(c, std::isnan(ms) ? c.min : ms, free_time, sizeof free_time);
            // Half a sample of slack, so that a difference of mere rounding is not reported as
            // held.
            const bool held = free_time_samples(ms, m.sample_rate) > samples + 0.5;
            // The shorter format has no place for the last argument, which snprintf then ignores.
            std::snprintf(label, sizeof label, held ? "%s  %s (free)  held at %s" : "%s  %s (free)",
                          side, free_time, time);
        } else {
            const int32_t index = division_index(m.values[lane == 0 ? PORT_DIVISION_L : PORT_DIVISION_R]);
            std::snprintf(label, sizeof label, "%s  %s  %s  %s", side, division_short_name(index),
                          division_long_name(index), time);
        }
        set_colour(cr, lane == 0 ? LEFT : RIGHT);
        draw_text(cr, label, g.plot.x + 6.0, g.lanes[lane].y + 13.0, FONT_SIZE_TITLE, align::left,
                  true);
    }
}

void draw_ceiling(cairo_t* cr, const echo_map_geometry& g, const echo_train& t)
{
    const double db = to_db(t.ceiling_gain);
    // y_of clamps to the lane, so a ceiling below the map would otherwise appear as a line along
    // the bottom, at a level it does not have.
    if (db < MAP_DB_BOTTOM) {
        return;
    }
    const double dash[] = {6.0, 4.0};
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_set_line_width(cr, 1.5);
    for (int lane = 0; lane < 2; ++lane) {
        const double y = std::round(g.y_of(lane, db)) + 0.5;
        set_colour(cr, CEILING, 0.85);
        cairo_move_to(cr, g.plot.x, y);
        cairo_line_to(cr, g.plot.x + g.plot.w, y);
        cairo_stroke(cr);
    }
    cairo_set_dash(cr, nullptr, 0, 0.0);
    // On the lane's own colour: the 0 dB line would otherwise cross it.
    const char* label = "normaliser ceiling";
    const double right = g.plot.x + g.plot.w - 4.0;
    const double baseline = g.y_of(0, db) - 4.0;
    const double w = text_width(cr, label, FONT_SIZE_AXIS);
    set_colour(cr, LANE);
    // Reaches 2 units past the text on either side. Only the upper lane gets the label, though
    // both get the line.
    cairo_rectangle(cr, right - w - 2.0, baseline - FONT_SIZE_AXIS, w + 4.0, FONT_SIZE_AXIS + 2.0);
    cairo_fill(cr);
    set_colour(cr, CEILING);
    draw_text(cr, label, right, baseline, FONT_SIZE_AXIS, align::right);
}

// Where an echo's bar stands, if it is on the map at all.
struct bar {
    // Has to be checked before x and y are used: y is clamped into the lane even for an echo too
    // quiet to show.
    bool shown;
    int lane;
    double x, y;
};

bar bar_of(const echo_map_geometry& g, const echo& e, double rate)
{
    const double seconds = e.time / rate;
    const double db = to_db(e.gain);
    const int lane = e.side == echo_side::left ? 0 : 1;
    // At a rate of 48000, an echo at sample 24000 with gain 0.25 is at 0.5 s and about -12 dB: a
    // quarter of the way across a 2 s map and a third of the way down its lane.
    return {seconds <= g.horizon && db >= MAP_DB_BOTTOM, lane, g.x_of(seconds), g.y_of(lane, db)};
}

void draw_bars(cairo_t* cr, const echo_map_geometry& g, const echo_train& t, double rate,
               bool ping_pong, double alpha)
{
    // Ping-pong: a thin line follows each echo across to the next.
    if (ping_pong && t.count > 1) {
        cairo_set_line_width(cr, 1.0);
        set_colour(cr, TEXT_DIM, 0.5 * alpha);
        for (uint32_t i = 0; i < t.count; ++i) {
            const bar b = bar_of(g, t.echoes[i], rate);
            // The line ends at the first echo off the map, so it never bridges a gap to a later
            // one.
            if (!b.shown) {
                break;
            }
            if (i == 0) {
                cairo_move_to(cr, b.x, b.y);
            } else {
                cairo_line_to(cr, b.x, b.y);
            }
        }
        cairo_stroke(cr);
    }
    for (uint32_t i = 0; i < t.count; ++i) {
        const echo& e = t.echoes[i];
        // Relies on the echoes being in order of time: the first past the horizon ends the loop.
        // One that is merely too quiet is skipped below, since a later one may be louder.
        if (e.time / rate > g.horizon) {
            break;
        }
        const bar b = bar_of(g, e, rate);
        if (!b.shown) {
            continue;
        }
        const int lane = b.lane;
        const double x = b.x;
        const double y = b.y;
        const double base = g.lanes[lane].y + g.lanes[lane].h;
        // The gradient runs from the bar's own top to the lane's floor, so short and tall bars
        // alike fade from full alpha to 35 percent of it.
        cairo_pattern_t* fill = cairo_pattern_create_linear(0.0, y, 0.0, base);
        const colour& c = side_colour(e.side);
        cairo_pattern_add_color_stop_rgba(fill, 0.0, c.r, c.g, c.b, alpha);
        cairo_pattern_add_color_stop_rgba(fill, 1.0, c.r, c.g, c.b, 0.35 * alpha);
        cairo_set_source(cr, fill);
        cairo_rectangle(cr, x - BAR_WIDTH * 0.5, y, BAR_WIDTH, base - y);
        cairo_fill(cr);
        // The context holds its own reference to the pattern until the next source is set, so ours
        // can be given up here.
        cairo_pattern_destroy(fill);
        // A cap marks the level; held echoes get a white one.
        set_colour(cr, e.held ? TEXT : c, alpha);
        cairo_rectangle(cr, x - BAR_WIDTH * 0.5 - 1.0, y - 1.0, BAR_WIDTH + 2.0, 2.0);
        cairo_fill(cr);
    }
}

// What the fade label says: how long the echoes take to fall 60 dB at the
// frequency that fades slowest, or that they never do.
void fade_text(const echo_decay& d, char* text, size_t size)
{
    // The two cases without a fade time come first; d.seconds is read only after both are ruled
    // out. A frequency of 0 leaves the frequency out of the text.
    if (!d.repeats) {
        std::snprintf(text, size, "one echo, no repeats");
        return;
    }
    if (d.endless) {
        std::snprintf(text, size, "repeats without end");
        return;
    }
    char time[24];
    format_duration(d.seconds, time, sizeof time);
    if (d.freq > 0.0) {
        char freq[16];
        format_frequency(d.freq, freq, sizeof freq);
        std::snprintf(text, size, "\u2212" "60 dB in %s at %s", time, freq);
    } else {
        std::snprintf(text, size, "\u2212" "60 dB in %s", time);
    }
}

void draw_title(cairo_t* cr, const rect& area, const ui_model& m, const echo_train& t)
{
    set_colour(cr, TEXT);
    draw_text(cr, "ECHO MAP", area.x + 10.0, area.y + 16.0, FONT_SIZE_TITLE, align::left, true);
    // Measured with the same size and weight as the title was drawn in, so that the frequency note
    // starts 10 units after its end.
    const double title_w = text_width(cr, "ECHO MAP", FONT_SIZE_TITLE, true);
    if (t.levels_freq > 0.0) {
        char freq[16];
        format_frequency(t.levels_freq, freq, sizeof freq);
        char text[40];
        std::snprintf(text, sizeof text, "levels at %s", freq);
        set_colour(cr, TEXT_DIM);
        draw_text(cr, text, area.x + 10.0 + title_w + 10.0, area.y + 16.0, FONT_SIZE_AXIS,
                  align::left);
    }
    char text[64];
    if (t.count == 0) {
        std::snprintf(text, sizeof text, "no echoes");
    } else {
        fade_text(echo_decay_compute(model_echo_controls(m), model_echo_filters(m), m.sample_rate),
                  text, sizeof text);
    }
    set_colour(cr, ACCENT);
    draw_text(cr, text, area.x + area.w - 10.0, area.y + 16.0, FONT_SIZE_TITLE, align::right,
              true);
}

}  // namespace

void model_echo_train(const ui_model& m, echo_train& out)
{
    echo_train_for_picture(model_echo_controls(m), model_echo_filters(m), m.sample_rate, out);
}

echo_map_geometry echo_map_geometry_for(const rect& area, double horizon)
{
    echo_map_geometry g{};
    // An area of 600 by 300 at the origin gives a plot at (34, 36) of 554 by 244. Each lane is
    // then 118 high, starting at 36 and 162, and the lower one ends at 280, leaving 20 for the
    // time axis.
    g.plot = {area.x + DB_LABEL_WIDTH, area.y + TITLE_HEIGHT + 12.0,
              area.w - DB_LABEL_WIDTH - 12.0, area.h - TITLE_HEIGHT - 12.0 - AXIS_HEIGHT};
    const double lane_h = (g.plot.h - LANE_GAP) * 0.5;
    g.lanes[0] = {g.plot.x, g.plot.y, g.plot.w, lane_h};
    g.lanes[1] = {g.plot.x, g.plot.y + lane_h + LANE_GAP, g.plot.w, lane_h};
    g.horizon = horizon;
    return g;
}

void draw_echo_map(cairo_t* cr, const rect& area, const ui_model& m, const echo_train& t)
{
    set_colour(cr, PLOT);
    rounded_rect(cr, area.x, area.y, area.w, area.h, 6.0);
    cairo_fill(cr);
    const echo_map_geometry g = echo_map_geometry_for(area, echo_train_span(t, m.sample_rate));
    for (const rect& lane : g.lanes) {
        set_colour(cr, PANEL, LANE_ALPHA);
        cairo_rectangle(cr, lane.x, lane.y, lane.w, lane.h);
        cairo_fill(cr);
    }
    draw_title(cr, area, m, t);
    draw_grid(cr, g, model_tempo_in_use(m));
    draw_time_axis(cr, g);
    // With the effect off, Trails decides: off too, the bars are dimmed to 0.3 and marked
    // bypassed; on, they keep full strength and the notice says that no new input enters.
    const bool bypassed = m.values[PORT_ENABLE] == 0.0f && m.values[PORT_TRAILS] == 0.0f;
    draw_ceiling(cr, g, t);
    draw_bars(cr, g, t, m.sample_rate, m.values[PORT_PING_PONG] != 0.0f, bypassed ? 0.3 : 1.0);
    draw_lane_titles(cr, g, m, t);
    if (bypassed || m.values[PORT_ENABLE] == 0.0f) {
        set_colour(cr, ACCENT);
        draw_text(cr, bypassed ? "BYPASSED" : "TRAILS: NO NEW INPUT", g.plot.cx(),
                  g.lanes[1].y - 1.0, FONT_SIZE_MENU, align::centre, true);
    }
}

}  // namespace ostrevo::ui
