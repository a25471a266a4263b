// The whole UI drawn onto any cairo surface of w x h pixels.
#pragma once

#include <cairo.h>

#include "dsp/echo_train.hpp"
#include "ui/hover.hpp"
#include "ui/interaction.hpp"
#include "ui/layout.hpp"
#include "ui/level_meter.hpp"
#include "ui/ui_model.hpp"

namespace ostrevo::ui {

// What the window shows beyond the ports' values: the tooltip, if one is
// up, the Tap button's light and count, and the meters' peak hold lines.
struct view_extras {
    int tooltip = NOTHING;
    bool tap_lit = false;
    int taps = 0;
    meter_peaks peaks = [] {
        meter_peaks none{};
        none.fill(static_cast<float>(METER_DB_BOTTOM));
        return none;
    }();
};

// `train` is the model's echo train (model_echo_train), made by the caller
// when a value it depends on changed.
void draw_view(cairo_t* cr, int width, int height, const layout& l, const ui_model& m,
               const echo_train& train, const pointer_state& p, const view_extras& e = {});

}  // namespace ostrevo::ui
