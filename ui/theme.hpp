// Colours and type of the UI, in one place.
#pragma once

#include <cairo.h>

namespace ostrevo::ui {

struct colour {
    double r, g, b;
};

inline constexpr colour BACKGROUND = {0.094, 0.102, 0.122};
inline constexpr colour PANEL = {0.145, 0.157, 0.184};
inline constexpr colour PANEL_EDGE = {0.215, 0.231, 0.267};
inline constexpr colour PLOT = {0.071, 0.078, 0.094};
inline constexpr colour GRID = {0.200, 0.216, 0.251};
inline constexpr colour GRID_STRONG = {0.322, 0.341, 0.392};
inline constexpr colour TEXT = {0.878, 0.894, 0.925};
inline constexpr colour TEXT_DIM = {0.639, 0.667, 0.725};
inline constexpr colour LEFT = {1.000, 0.620, 0.263};   // warm orange
inline constexpr colour RIGHT = {0.263, 0.776, 0.969};  // cyan
inline constexpr colour INPUT_FILTER = {0.490, 0.851, 0.561};
inline constexpr colour LOOP_FILTER = {0.741, 0.569, 1.000};
inline constexpr colour CEILING = {0.937, 0.341, 0.392};
inline constexpr colour ACCENT = {0.984, 0.800, 0.302};
inline constexpr colour KNOB = {0.231, 0.247, 0.286};
inline constexpr colour TOOLTIP = {0.188, 0.204, 0.239};  // a shade above the panels

inline constexpr const char* FONT = "DejaVu Sans";

// Type sizes in canvas pixels: at scale 1 nothing is smaller than 10 px.
inline constexpr double FONT_SIZE_AXIS = 10.0;  // axis and beat numbers, legend, small notes
inline constexpr double FONT_SIZE_PANEL_TITLE = 10.0;
inline constexpr double FONT_SIZE_LABEL = 10.0;  // control names, values, meanings
inline constexpr double FONT_SIZE_TITLE = 11.0;  // plot and lane titles, menu rows, tagline
inline constexpr double FONT_SIZE_MENU = 13.0;   // a menu's value, the bypass banner
inline constexpr double FONT_SIZE_TOOLTIP = 11.0;
inline constexpr double FONT_SIZE_TEMPO = 18.0;
inline constexpr double FONT_SIZE_NAME = 22.0;
inline constexpr double FONT_SIZES[] = {FONT_SIZE_AXIS,  FONT_SIZE_PANEL_TITLE, FONT_SIZE_LABEL,
                                        FONT_SIZE_TITLE, FONT_SIZE_MENU,        FONT_SIZE_TOOLTIP,
                                        FONT_SIZE_TEMPO, FONT_SIZE_NAME};
inline constexpr double SMALLEST_FONT_SIZE = 10.0;

// A control with no effect in the current setting, or a filter that is off,
// is painted at this opacity: faint, yet still readable.
inline constexpr double FAINT_ALPHA = 0.6;

// The colour seen where `top` is painted at `alpha` over `under`; cairo
// blends the stored (sRGB-encoded) values.
constexpr colour over(colour top, double alpha, colour under)
{
    return {top.r * alpha + under.r * (1.0 - alpha), top.g * alpha + under.g * (1.0 - alpha),
            top.b * alpha + under.b * (1.0 - alpha)};
}

// The echo map's lanes: the panel colour half over the plot.
inline constexpr double LANE_ALPHA = 0.55;
inline constexpr colour LANE = over(PANEL, LANE_ALPHA, PLOT);
// The Tap button's pad on the beat.
inline constexpr double TAP_LIT_ALPHA = 0.9;
// The chosen row of an open menu.
inline constexpr double MENU_CHOICE_ALPHA = 0.85;

// The ring around the control the keys go to, drawn on its panel, and the
// edge of the entry of a typed value, on the background: lines, which keep
// a contrast of 3:1 to what they are drawn on.
inline constexpr colour FOCUS_RING = ACCENT;
inline constexpr double GRAPHIC_CONTRAST = 3.0;

// Every kind of text, the colour it is drawn in and what it is drawn on,
// and the least contrast it must keep (4.5:1 for text; 3:1 for the faint
// drawing of what has no effect).
struct text_role {
    const char* role;
    colour text;
    colour background;
    double min_contrast;
};

inline constexpr double TEXT_CONTRAST = 4.5;
inline constexpr double FAINT_CONTRAST = 3.0;

inline constexpr text_role TEXT_ROLES[] = {
    {"header tagline and tempo source", TEXT_DIM, BACKGROUND, TEXT_CONTRAST},
    {"header tempo", TEXT, BACKGROUND, TEXT_CONTRAST},
    {"header name", ACCENT, BACKGROUND, TEXT_CONTRAST},
    {"panel title", TEXT_DIM, PANEL, TEXT_CONTRAST},
    {"control label and meaning", TEXT_DIM, PANEL, TEXT_CONTRAST},
    {"control value", TEXT, PANEL, TEXT_CONTRAST},
    {"menu value", TEXT, BACKGROUND, TEXT_CONTRAST},
    {"menu row", TEXT, PANEL_EDGE, TEXT_CONTRAST},
    {"menu row chosen (tempo)", BACKGROUND, over(ACCENT, MENU_CHOICE_ALPHA, PANEL_EDGE),
     TEXT_CONTRAST},
    {"menu row chosen (left)", BACKGROUND, over(LEFT, MENU_CHOICE_ALPHA, PANEL_EDGE),
     TEXT_CONTRAST},
    {"menu row chosen (right)", BACKGROUND, over(RIGHT, MENU_CHOICE_ALPHA, PANEL_EDGE),
     TEXT_CONTRAST},
    {"plot title", TEXT, PLOT, TEXT_CONTRAST},
    {"echo fade and bypass banner", ACCENT, PLOT, TEXT_CONTRAST},
    {"echo map levels frequency", TEXT_DIM, PLOT, TEXT_CONTRAST},
    {"axis number", TEXT_DIM, PLOT, TEXT_CONTRAST},
    {"bar number", TEXT, PLOT, TEXT_CONTRAST},
    {"left lane title", LEFT, LANE, TEXT_CONTRAST},
    {"right lane title", RIGHT, LANE, TEXT_CONTRAST},
    {"normaliser ceiling", CEILING, LANE, TEXT_CONTRAST},
    {"input filter legend", INPUT_FILTER, PLOT, TEXT_CONTRAST},
    {"loop filter legend", LOOP_FILTER, PLOT, TEXT_CONTRAST},
    {"input filter legend, off", over(INPUT_FILTER, FAINT_ALPHA, PLOT), PLOT, FAINT_CONTRAST},
    {"loop filter legend, off", over(LOOP_FILTER, FAINT_ALPHA, PLOT), PLOT, FAINT_CONTRAST},
    {"faint control label", over(TEXT_DIM, FAINT_ALPHA, PANEL), PANEL, FAINT_CONTRAST},
    {"faint control value", over(TEXT, FAINT_ALPHA, PANEL), PANEL, FAINT_CONTRAST},
    {"tap count", TEXT, BACKGROUND, TEXT_CONTRAST},
    {"tap count, lit", BACKGROUND, over(ACCENT, TAP_LIT_ALPHA, PANEL), TEXT_CONTRAST},
    {"tooltip name", ACCENT, TOOLTIP, TEXT_CONTRAST},
    {"tooltip comment", TEXT, TOOLTIP, TEXT_CONTRAST},
    {"tooltip range and default", TEXT_DIM, TOOLTIP, TEXT_CONTRAST},
    {"typed value", TEXT, BACKGROUND, TEXT_CONTRAST},
    {"typed value, selected", TEXT, PANEL_EDGE, TEXT_CONTRAST},
    {"why a typed value is none", CEILING, BACKGROUND, TEXT_CONTRAST},
    {"time mode, the other way", TEXT_DIM, BACKGROUND, TEXT_CONTRAST},
    {"time mode in use (left)", BACKGROUND, LEFT, TEXT_CONTRAST},
    {"time mode in use (right)", BACKGROUND, RIGHT, TEXT_CONTRAST},
    {"meter scale and names", TEXT_DIM, PLOT, TEXT_CONTRAST},
};

inline void set_colour(cairo_t* cr, colour c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

}  // namespace ostrevo::ui
