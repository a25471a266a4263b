/*
 * Computes the fixed canvas geometry and the conversions around it. make_layout places the plots,
 * then the two rows of panels, then the widgets inside each panel, and each stage reads the
 * rectangles the one before it stored. A second set of functions fits that canvas into a window or
 * a bounded frame and maps window points back onto it. The last ones size a menu's list and
 * convert between a control's value and its position from 0 to 1.
 */
#include "ui/layout.hpp"

#include <algorithm>
#include <cmath>

namespace ostrevo::ui {

namespace {

constexpr double MARGIN = 12.0;
constexpr double GAP = 8.0;
constexpr double HEADER_HEIGHT = 40.0;
constexpr double PLOT_HEIGHT = 300.0;
constexpr double PANEL_TITLE = 20.0;
constexpr double MENU_WIDTH = 150.0;
constexpr double TAP_SLOTS = 0.75;  // of a knob's width: a pad, and a short label

// A row of panels whose widths follow their number of widget slots.
void lay_row(layout& l, const control_group* groups, int count, const int* slots, double y,
             double h)
{
    int total = 0;
    for (int i = 0; i < count; ++i) {
        total += slots[i];
    }
    // The gaps come off before the width is shared. The first row has 960 - 24 - 32 = 904 units
    // for 76 slots, so Tempo with 26 gets about 309.
    const double usable = BASE_WIDTH - 2 * MARGIN - GAP * (count - 1);
    double x = MARGIN;
    for (int i = 0; i < count; ++i) {
        const double w = usable * slots[i] / total;
        l.panels[static_cast<size_t>(groups[i])] = {x, y, w, h};
        x += w + GAP;
    }
}

// The panel's widgets side by side, each as wide as its share of slots
// (a menu takes two), the Tap button between Tempo and Host Tempo so that
// their values are apart.
// Note Values: a column a side.
void lay_note_values(layout& l)
{
    const rect p = l.panels[static_cast<size_t>(control_group::note_values)];
    const double column_w = (p.w - 12.0) / 2.0;
    const double top = p.y + PANEL_TITLE;
    const double h = p.h - PANEL_TITLE - 4.0;
    const uint32_t sides[2][3] = {{PORT_TIME_MODE_L, PORT_DIVISION_L, PORT_TIME_MS_L},
                                  {PORT_TIME_MODE_R, PORT_DIVISION_R, PORT_TIME_MS_R}};
    for (int side = 0; side < 2; ++side) {
        const double x = p.x + 6.0 + side * column_w;
        l.widgets[control_index_of(sides[side][0])] = {x, top, column_w, TIME_MODE_HEIGHT};
        // The menu and the knob get the same rectangle, so a hit test or a drawing must first ask
        // which of the two is shown.
        const rect below = {x, top + TIME_MODE_HEIGHT, column_w, h - TIME_MODE_HEIGHT};
        l.widgets[control_index_of(sides[side][1])] = below;
        l.widgets[control_index_of(sides[side][2])] = below;
    }
}

// Needs the group's panel already set by lay_row. The first loop counts slots and the second
// places widgets in CONTROLS order; both must give a control the same share, or the widgets no
// longer fill the panel exactly.
void lay_widgets(layout& l, control_group g)
{
    if (g == control_group::note_values) {
        lay_note_values(l);
        return;
    }
    const rect p = l.panels[static_cast<size_t>(g)];
    double slots = g == control_group::tempo ? TAP_SLOTS : 0.0;
    for (const control_info& c : CONTROLS) {
        if (c.group == g) {
            slots += c.kind == control_kind::menu ? 2 : 1;
        }
    }
    const double inner_x = p.x + 6.0;
    const double inner_w = p.w - 12.0;
    const double slot_w = inner_w / slots;
    double x = inner_x;
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) {
        const control_info& c = CONTROLS[i];
        if (c.group != g) {
            continue;
        }
        const double w = slot_w * (c.kind == control_kind::menu ? 2 : 1);
        l.widgets[i] = {x, p.y + PANEL_TITLE, w, p.h - PANEL_TITLE - 4.0};
        x += w;
        if (c.port == PORT_TEMPO) {
            // Tap takes the share reserved in the slot count above, and x moves past it so that
            // the next control starts after the button.
            l.tap = {x, p.y + PANEL_TITLE, slot_w * TAP_SLOTS, p.h - PANEL_TITLE - 4.0};
            x += l.tap.w;
        }
    }
}

}  // namespace

layout make_layout()
{
    layout l{};
    l.header = {0.0, 0.0, BASE_WIDTH, HEADER_HEIGHT};
    const double plot_y = HEADER_HEIGHT + 4.0;
    const double map_w = 540.0;
    const double meters_w = 72.0;
    l.echo_map = {MARGIN, plot_y, map_w, PLOT_HEIGHT};
    l.meters = {MARGIN + map_w + GAP, plot_y, meters_w, PLOT_HEIGHT};
    const double plot_x = l.meters.x + meters_w + GAP;
    l.filter_plot = {plot_x, plot_y, BASE_WIDTH - MARGIN - plot_x, PLOT_HEIGHT};

    const double row1_y = plot_y + PLOT_HEIGHT + GAP;
    // Two equal rows fill what is left above the bottom margin: (640 - 12 - 352 - 8) / 2 = 134
    // units each.
    const double row_h = (BASE_HEIGHT - MARGIN - row1_y - GAP) / 2.0;
    const control_group row1[] = {control_group::engage, control_group::tempo,
                                  control_group::note_values, control_group::echo,
                                  control_group::levels};
    // In quarter slots, so that Tempo holds the Tap button too and each text
    // keeps clear of its neighbours.
    const int row1_slots[] = {8, 26, 16, 15, 11};
    lay_row(l, row1, 5, row1_slots, row1_y, row_h);
    const control_group row2[] = {control_group::modulation, control_group::input_filters,
                                  control_group::loop_filters};
    const int row2_slots[] = {5, 6, 6};
    lay_row(l, row2, 3, row2_slots, row1_y + row_h + GAP, row_h);
    // Only after both rows are laid, since the widgets are cut from the panels. A group in neither
    // row would keep a zero panel.
    for (uint32_t g = 0; g < GROUP_COUNT; ++g) {
        lay_widgets(l, static_cast<control_group>(g));
    }
    return l;
}

view_transform view_for(int width, int height)
{
    // The tighter side decides: 1920 x 1080 gives min(2, 1.6875), and the spare 300 pixels of
    // width become 150 on each side. The floor of 0.05 keeps the scale above zero for the division
    // in window_to_canvas.
    const double s = std::max(0.05, std::min(width / BASE_WIDTH, height / BASE_HEIGHT));
    return {s, (width - BASE_WIDTH * s) * 0.5, (height - BASE_HEIGHT * s) * 0.5};
}

frame_size max_frame_for(double ui_scale)
{
    // At a UI scale of 1 this is 2 canvases, 1920 x 1280 pixels; from a scale of 2 on, the limit
    // of 4 holds.
    const double canvases = std::min(MAX_FRAME_CANVASES * ui_scale, MAX_FRAME_SCALE);
    return {static_cast<int>(std::lround(BASE_WIDTH * canvases)),
            static_cast<int>(std::lround(BASE_HEIGHT * canvases))};
}

frame_rect frame_for(int window_width, int window_height, double ui_scale)
{
    const frame_size most = max_frame_for(ui_scale);
    // Each side is limited on its own, so a 2500 x 1000 window at scale 1 gets a 1920 x 1000 frame
    // at x = 290, y = 0.
    const int w = std::min(window_width, most.width);
    const int h = std::min(window_height, most.height);
    return {(window_width - w) / 2, (window_height - h) / 2, w, h};
}

view_transform window_view(const frame_rect& f)
{
    const view_transform v = view_for(f.width, f.height);
    return {v.scale, v.offset_x + f.x, v.offset_y + f.y};
}

void window_to_canvas(const view_transform& v, double wx, double wy, double& cx, double& cy)
{
    cx = (wx - v.offset_x) / v.scale;
    cy = (wy - v.offset_y) / v.scale;
}

int menu_choice_count(uint32_t control)
{
    const control_info& c = CONTROLS[control];
    // Both ends count, and choices are taken to be one apart: a range of 0 to 4 has 5.
    return static_cast<int>(c.max - c.min) + 1;
}

rect menu_popup_rect(const layout& l, uint32_t control)
{
    const rect w = l.widgets[control];
    const double h = MENU_ROW_HEIGHT * menu_choice_count(control) + 6.0;
    const double x = std::min(w.cx() - MENU_WIDTH * 0.5, BASE_WIDTH - MARGIN - MENU_WIDTH);
    double y = w.y + w.h - 14.0;
    // With 5 rows the list is 91 high. Under a widget at y = 514 and 110 tall it would run from
    // 610 to 701, so it flips to 443 and ends 20 units inside the widget's top.
    if (y + h > BASE_HEIGHT - 4.0) {
        y = std::max(4.0, w.y + 20.0 - h);
    }
    return {x, y, MENU_WIDTH, h};
}

double value_to_position(const control_info& c, float value)
{
    double p;
    if (c.kind == control_kind::log_knob) {
        p = std::log(static_cast<double>(value) / c.min) / std::log(static_cast<double>(c.max) / c.min);
    } else {
        p = (static_cast<double>(value) - c.min) / (static_cast<double>(c.max) - c.min);
    }
    // A zero or negative value on a log knob, a NaN and an infinity of either sign all land at 0,
    // so callers get a drawable position.
    return std::isfinite(p) ? std::clamp(p, 0.0, 1.0) : 0.0;
}

float position_to_value(const control_info& c, double p)
{
    p = std::clamp(p, 0.0, 1.0);
    double v;
    if (c.kind == control_kind::log_knob) {
        // Equal steps in position multiply the value by equal factors, which needs a minimum above
        // zero: from 20 to 20000, position 0.5 gives about 632.
        v = c.min * std::pow(static_cast<double>(c.max) / c.min, p);
    } else {
        v = c.min + p * (static_cast<double>(c.max) - c.min);
    }
    // Clamped again after the conversion, because rounding to float can land just outside the
    // range.
    return std::clamp(static_cast<float>(v), c.min, c.max);
}

}  // namespace ostrevo::ui
