// What the keys have: the ring around the focused control and the entry of
// a typed value, drawn over the view (draw_view) on the same surface.
#pragma once

#include <cairo.h>

#include "ui/keyboard.hpp"
#include "ui/layout.hpp"

namespace ostrevo::ui {

void draw_keyboard(cairo_t* cr, int width, int height, const layout& l, const keyboard_state& k);

}  // namespace ostrevo::ui
