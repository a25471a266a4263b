// The controls as drawn: panels, knobs, switches, menus and an open list.
#pragma once

#include <cairo.h>

#include "ui/layout.hpp"
#include "ui/port_table.hpp"

namespace ostrevo::ui {

void draw_panel(cairo_t* cr, const rect& r, const char* title);
// `label`, when given, is drawn in place of the control's name.
void draw_control(cairo_t* cr, const rect& r, const control_info& c, float value, bool active,
                  const char* label = nullptr);
// The Tap button: a pad, lit on the beat, with the taps counted so far.
void draw_tap_button(cairo_t* cr, const rect& r, bool lit, int taps);
void draw_menu_list(cairo_t* cr, const rect& r, const control_info& c, float value);

}  // namespace ostrevo::ui
