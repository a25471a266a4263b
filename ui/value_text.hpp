// How a value reads on screen: with its unit, note values by name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ui/port_table.hpp"

namespace ostrevo::ui {

// "1/8." and "dotted eighth" for index 8; an index outside the table counts
// as one beat, as the processing reads it.
const char* division_short_name(int32_t index);
const char* division_long_name(int32_t index);

// The text of a control's value, unit included ("35 %", "12.0 kHz", "On").
void format_value(const control_info& c, float value, char* out, size_t size);

// The value the text of `value` shows, as a number of the port: what a
// drag lands on, so that what is written is what is read.
float shown_value_of(const control_info& c, float value);

// "375 ms" or "1.50 s".
void format_seconds(double seconds, char* out, size_t size);

// A long time as a musician reads it: "3.3 s", "42 s", "2 min 42 s",
// "12 min", "over an hour".
void format_duration(double seconds, char* out, size_t size);

// "180 Hz", "1.1 kHz", "20 kHz".
void format_frequency(double hz, char* out, size_t size);

}  // namespace ostrevo::ui
