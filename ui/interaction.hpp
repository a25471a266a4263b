// What the pointer does to the controls, in canvas coordinates and free of
// any window system: knobs drag vertically (Shift for fine steps), turn with
// the wheel and go to their default on a double-click; switches toggle;
// menus open a list.
#pragma once

#include <array>
#include <cstdint>

#include "ui/layout.hpp"
#include "ui/tap_tempo.hpp"
#include "ui/ui_model.hpp"

namespace ostrevo::ui {

inline constexpr double DRAG_SPAN = 200.0;       // canvas units for the whole range
inline constexpr double FINE_FACTOR = 10.0;      // Shift: ten times finer
inline constexpr int OCTAVE_NOTCHES = 12;        // wheel notches of a frequency per octave
inline constexpr unsigned long DOUBLE_CLICK_MS = 400;

enum pointer_button : int {
    BUTTON_LEFT = 1,
    BUTTON_WHEEL_UP = 4,
    BUTTON_WHEEL_DOWN = 5,
};

struct pointer_state {
    int dragging = -1;  // control being dragged
    double drag_origin_y = 0.0;
    double drag_origin_position = 0.0;
    bool drag_fine = false;
    int open_menu = -1;  // control whose list is open
    int last_press = -1;
    unsigned long last_press_time = 0;
};

struct port_edit {
    uint32_t port;
    float value;
};

// The edits one pointer event makes, for the host.
struct edit_list {
    std::array<port_edit, 2> items;
    int count = 0;
};

// The control shown under (x, y), or -1.
int control_at(const layout& l, const ui_model& m, double x, double y);

// The edits that the pointer and the keys share.
bool is_knob(const control_info& c);
// Sets a control's value, held to its range (NaN is dropped), and adds the
// edit when the value changes.
void set_value(ui_model& m, uint32_t control, float v, edit_list& out);
// The value, or the default when the host reported NaN or an infinity.
float start_value(const ui_model& m, const control_info& c);
// `by` rows down the list as it is shown.
void step_menu(ui_model& m, uint32_t control, int by, edit_list& out);
// The knob's value one wheel notch on from `from` (a fine one with Shift).
float wheel_value(const control_info& c, float from, int direction, bool shift);

// Each returns true when the picture changes.
bool pointer_press(ui_model& m, pointer_state& p, const layout& l, double x, double y, int button,
                   unsigned long time_ms, bool shift, edit_list& out);
bool pointer_motion(ui_model& m, pointer_state& p, double x, double y, bool shift, edit_list& out);
bool pointer_release(pointer_state& p, int button);

// A press on the Tap button at `time_ms`: from the second tap of a count
// on, Tempo goes to the tempo of the taps and Tempo Source to Manual.
bool tap_press(ui_model& m, tap_count& taps, unsigned long time_ms, edit_list& out);

}  // namespace ostrevo::ui
