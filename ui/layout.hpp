// Where everything sits, in the UI's own coordinates (a 960 x 640 canvas
// that the window scales to fit), and the value mapping of the knobs.
#pragma once

#include <array>
#include <cstdint>

#include "ui/port_table.hpp"

namespace ostrevo::ui {

inline constexpr double BASE_WIDTH = 960.0;
inline constexpr double BASE_HEIGHT = 640.0;
inline constexpr int MIN_WIDTH = 640;
inline constexpr int MIN_HEIGHT = 427;

struct rect {
    double x, y, w, h;
    bool contains(double px, double py) const
    {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
    double cx() const { return x + w * 0.5; }
    double cy() const { return y + h * 0.5; }
};

struct layout {
    rect header;
    rect echo_map;
    rect meters;       // the level meters, between the two plots
    rect filter_plot;
    std::array<rect, GROUP_COUNT> panels;
    std::array<rect, CONTROL_COUNT> widgets;  // by control, in port order
    rect tap;                                  // the Tap button, after the Tempo knob
};

// A side's column in Note Values: its mode switch on top, and below it
// the note value menu or the milliseconds knob, in one place.
inline constexpr double TIME_MODE_HEIGHT = 40.0;

// The Tap button as a thing the pointer can be over, after the controls.
inline constexpr int TAP_BUTTON = static_cast<int>(CONTROL_COUNT);

layout make_layout();

// The canvas scaled uniformly into a window of w x h pixels, centred.
struct view_transform {
    double scale;
    double offset_x;
    double offset_y;
};

view_transform view_for(int width, int height);

// The picture is drawn into a frame of the window's size up to twice the
// canvas at the UI's scale (ui_scale.hpp), and beyond that sits in the
// middle of the window, whose background fills the rest: the cost of one
// frame stays bounded however large the host makes the window, and, at
// MAX_FRAME_SCALE canvases a side (3840 x 2560 pixels, 39 MB), however
// large the scale.
inline constexpr double MAX_FRAME_CANVASES = 2.0;  // a side, at the UI's scale
inline constexpr double MAX_FRAME_SCALE = 4.0;     // canvases a side, at any scale

struct frame_size {
    int width, height;  // pixels
};

frame_size max_frame_for(double ui_scale);

struct frame_rect {
    int x, y;  // in the window
    int width, height;
};

frame_rect frame_for(int window_width, int window_height, double ui_scale);
// view_for the frame, in the window's coordinates.
view_transform window_view(const frame_rect& f);

void window_to_canvas(const view_transform& v, double wx, double wy, double& cx, double& cy);

// The open menu's list: one row per choice, below the widget (or above it
// when the canvas ends first).
inline constexpr double MENU_ROW_HEIGHT = 17.0;
rect menu_popup_rect(const layout& l, uint32_t control);
int menu_choice_count(uint32_t control);

// The line of a control's value text, under its knob or switch: where a
// click opens the entry that takes a typed value, and where it is drawn.
inline constexpr double VALUE_BASELINE_INSET = 6.0;  // above the widget's bottom
inline rect value_text_rect(const rect& widget)
{
    return {widget.x, widget.y + widget.h - VALUE_BASELINE_INSET - 12.0, widget.w, 16.0};
}

// A knob's position, 0 to 1, and back (logarithmic for frequencies).
double value_to_position(const control_info& c, float value);
float position_to_value(const control_info& c, double position);

}  // namespace ostrevo::ui
