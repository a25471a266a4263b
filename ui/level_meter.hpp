// The level meters: the input and the output, left and right, as four thin
// bars on a dB scale, each with its peak hold line.
#pragma once

#include <array>
#include <cairo.h>

#include "ui/layout.hpp"
#include "ui/ui_model.hpp"

namespace ostrevo::ui {

// A scale that keeps the last 6 dB before full scale apart and reaches down
// to where a signal is gone: 0, -6, -12, -24 and -48 are marked.
inline constexpr double METER_DB_TOP = 6.0;
inline constexpr double METER_DB_BOTTOM = -60.0;
inline constexpr double METER_TICKS_DB[] = {0.0, -6.0, -12.0, -24.0, -48.0};
// Where the bar turns from green to yellow, and to red.
inline constexpr double METER_HOT_DB = -6.0;
inline constexpr double METER_OVER_DB = 0.0;

// The peak hold lines, by meter port from PORT_METERS_BEGIN, in dB.
using meter_peaks = std::array<float, METER_PORT_COUNT>;

// Meter 0 to 3: in left, in right, out left, out right, as the ports.
rect meter_bar(const rect& strip, uint32_t meter);
double meter_y(const rect& bar, double db);

void draw_meters(cairo_t* cr, const rect& strip, const ui_model& m, const meter_peaks& peaks);

}  // namespace ostrevo::ui
