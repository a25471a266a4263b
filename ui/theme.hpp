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
inline constexpr colour TEXT_DIM = {0.541, 0.565, 0.620};
inline constexpr colour LEFT = {1.000, 0.620, 0.263};   // warm orange
inline constexpr colour RIGHT = {0.263, 0.776, 0.969};  // cyan
inline constexpr colour INPUT_FILTER = {0.490, 0.851, 0.561};
inline constexpr colour LOOP_FILTER = {0.741, 0.569, 1.000};
inline constexpr colour CEILING = {0.937, 0.341, 0.392};
inline constexpr colour ACCENT = {0.984, 0.800, 0.302};
inline constexpr colour KNOB = {0.231, 0.247, 0.286};

inline constexpr const char* FONT = "DejaVu Sans";

inline void set_colour(cairo_t* cr, colour c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

}  // namespace ostrevo::ui
