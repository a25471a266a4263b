// How large the UI opens: the host's ui:scaleFactor when it passes a usable
// one, else the X server's Xft.dpi resource (96 dots per inch is 1), else 1;
// and the window's sizes at that scale. The canvas is drawn scaled to fit
// the window whatever its size, so a larger window is all a scale needs.
#pragma once

#include <optional>

namespace ostrevo::ui {

inline constexpr double UI_SCALE_MIN = 0.5;
inline constexpr double UI_SCALE_MAX = 4.0;
inline constexpr double XFT_DPI_AT_SCALE_1 = 96.0;  // dots per inch

// `host_option` is the option's value when the host passes one;
// `x_resources` the server's resource text (XResourceManagerString), or
// NULL. A value that is not finite and positive counts as none; the scale
// is held to UI_SCALE_MIN..UI_SCALE_MAX.
double ui_scale_for(std::optional<float> host_option, const char* x_resources);

// The Xft.dpi of a resource text, or none when it has no usable one.
std::optional<double> xft_dpi(const char* x_resources);

// The window's natural size (the canvas at the scale) and the least it is
// legible at, in pixels.
struct window_sizes {
    int width, height;
    int min_width, min_height;
};

window_sizes window_sizes_for(double ui_scale);

}  // namespace ostrevo::ui
