// The echo map: the left and right echoes of one impulse against the beat
// grid of the tempo in use, their levels in dB, and the normaliser's ceiling.
#pragma once

#include <cairo.h>

#include "dsp/echo_span.hpp"
#include "dsp/echo_train.hpp"
#include "ui/layout.hpp"
#include "ui/ui_model.hpp"

namespace ostrevo::ui {

inline constexpr double MAP_DB_TOP = 12.0;
inline constexpr double MAP_DB_BOTTOM = -60.0;

struct echo_map_geometry {
    rect plot;     // the time axis spans its width
    rect lanes[2]; // left above, right below
    double horizon;  // seconds at the right edge

    double x_of(double seconds) const { return plot.x + plot.w * seconds / horizon; }
    double y_of(int lane, double db) const
    {
        const rect& r = lanes[lane];
        double t = (MAP_DB_TOP - db) / (MAP_DB_TOP - MAP_DB_BOTTOM);
        t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
        return r.y + r.h * t;
    }
};

// The train the map shows (echo_train_for_picture of the model's values):
// its levels those of the frequency that fades slowest.
void model_echo_train(const ui_model& m, echo_train& out);

echo_map_geometry echo_map_geometry_for(const rect& area, double horizon);

void draw_echo_map(cairo_t* cr, const rect& area, const ui_model& m, const echo_train& t);

}  // namespace ostrevo::ui
