// The echo map: the left and right echoes of one impulse against the beat
// grid of the tempo in use, their levels in dB, and the normaliser's ceiling.
#pragma once

#include <cairo.h>

#include "dsp/echo_train.hpp"
#include "ui/layout.hpp"
#include "ui/ui_model.hpp"

namespace ostrevo::ui {

inline constexpr double MAP_DB_TOP = 12.0;
inline constexpr double MAP_DB_BOTTOM = -60.0;
inline constexpr double MAP_LONGEST_SECONDS = 16.0;
// Echoes more than this far below the source are left out.
inline constexpr float MAP_FLOOR_GAIN = 1e-4f;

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

// The train the map shows: a full-scale centred source, every echo down to
// the floor within the longest span.
void model_echo_train(const ui_model& m, echo_train& out);

// How long the echoes take to fall 60 dB below the loudest one.
struct echo_fade {
    bool endless;    // they are still that loud at the end of the span
    double seconds;
};
echo_fade echo_train_fade(const echo_train& t, double sample_rate);

// A round span that shows the fade and at least two repeats of each side.
double echo_map_horizon(const echo_train& t, double sample_rate);

echo_map_geometry echo_map_geometry_for(const rect& area, double horizon);

void draw_echo_map(cairo_t* cr, const rect& area, const ui_model& m, const echo_train& t);

}  // namespace ostrevo::ui
