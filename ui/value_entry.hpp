// A typed value for a control: a number, with the unit optional ("250",
// "250 ms", "-6 dB", "4k", "4 kHz", "25 %", "120 bpm"), or why the text is
// not one, short enough to show in the entry itself.
#pragma once

#include "ui/port_table.hpp"

namespace ostrevo::ui {

struct entry_result {
    bool ok;
    float value;     // of the port's range, when ok
    char error[40];  // why the text is no value, when not ok
};

// The units it takes are the control's own and their multiples: "k" and
// "kHz" on a frequency, "s" on a time in ms. Case does not matter. The
// decimal point is a full stop whatever the locale.
entry_result parse_entry(const control_info& c, const char* text);

}  // namespace ostrevo::ui
