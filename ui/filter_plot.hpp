// The magnitude responses of the four filters, on a log-frequency axis,
// from the same design arithmetic that the processing runs.
#pragma once

#include <cairo.h>

#include "dsp/biquad_response.hpp"
#include "ui/layout.hpp"
#include "ui/ui_model.hpp"

namespace ostrevo::ui {

inline constexpr double PLOT_FREQ_LOW = 20.0;
inline constexpr double PLOT_FREQ_HIGH = 20000.0;
inline constexpr double PLOT_DB_TOP = 12.0;
inline constexpr double PLOT_DB_BOTTOM = -36.0;

struct filter_plot_geometry {
    rect plot;
    double x_of(double hz) const
    {
        return plot.x + plot.w * std::log(hz / PLOT_FREQ_LOW) / std::log(PLOT_FREQ_HIGH / PLOT_FREQ_LOW);
    }
    double freq_at(double x) const
    {
        return PLOT_FREQ_LOW * std::pow(PLOT_FREQ_HIGH / PLOT_FREQ_LOW, (x - plot.x) / plot.w);
    }
    double y_of(double db) const
    {
        double t = (PLOT_DB_TOP - db) / (PLOT_DB_TOP - PLOT_DB_BOTTOM);
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        return plot.y + plot.h * t;
    }
};

filter_plot_geometry filter_plot_geometry_for(const rect& area);

// One of the four filters: which ports set it and how it is drawn.
struct filter_ports {
    uint32_t enable, freq, q;
    biquad_kind kind;
    bool loop;
    const char* label;
};
inline constexpr filter_ports FILTERS[4] = {
    {PORT_IN_LP_ENABLE, PORT_IN_LP_FREQ, PORT_IN_LP_Q, biquad_kind::lowpass, false, "in LP"},
    {PORT_IN_HP_ENABLE, PORT_IN_HP_FREQ, PORT_IN_HP_Q, biquad_kind::highpass, false, "in HP"},
    {PORT_LOOP_LP_ENABLE, PORT_LOOP_LP_FREQ, PORT_LOOP_LP_Q, biquad_kind::lowpass, true, "loop LP"},
    {PORT_LOOP_HP_ENABLE, PORT_LOOP_HP_FREQ, PORT_LOOP_HP_Q, biquad_kind::highpass, true, "loop HP"},
};

void draw_filter_plot(cairo_t* cr, const rect& area, const ui_model& m);

}  // namespace ostrevo::ui
