/*
 * Turns port values, durations and frequencies into short text for the screen, written with
 * snprintf into the caller's buffer. format_value picks the wording by the control's kind and, for
 * a plain knob, by its port and unit. shown_value_of rounds a number to the last digit that text
 * shows, so shown_digit and format_value must change together.
 */
#include "ui/value_text.hpp"

#include <cmath>
#include <cstdio>

#include "dsp/control_rules.hpp"
#include "dsp/tempo_length.hpp"

namespace ostrevo::ui {

namespace {

// Three entries to a note length, in the order plain, triplet, dotted: index 8 is 3 * 2 + 2, the
// dotted eighth. LONG_NAMES keeps the same order.
constexpr const char* SHORT_NAMES[DIVISION_COUNT] = {
    "1/2", "1/2T", "1/2.", "1/4", "1/4T", "1/4.", "1/8", "1/8T",
    "1/8.", "1/16", "1/16T", "1/16.", "1/32", "1/32T", "1/32.",
};
constexpr const char* LONG_NAMES[DIVISION_COUNT] = {
    "half",          "half triplet",      "dotted half",      "quarter",
    "quarter triplet", "dotted quarter",  "eighth",           "eighth triplet",
    "dotted eighth", "sixteenth",         "sixteenth triplet", "dotted sixteenth",
    "32nd",          "32nd triplet",      "dotted 32nd",
};
constexpr int32_t ONE_BEAT = 3;

// Both name tables are read through this check: an index of -1 gives entry 3, the quarter, and not
// a read outside the array.
int32_t table_index(int32_t index)
{
    return index >= 0 && index < DIVISION_COUNT ? index : ONE_BEAT;
}

}  // namespace

const char* division_short_name(int32_t index)
{
    return SHORT_NAMES[table_index(index)];
}

const char* division_long_name(int32_t index)
{
    return LONG_NAMES[table_index(index)];
}

void format_seconds(double seconds, char* out, size_t size)
{
    if (seconds < 1.0) {
        std::snprintf(out, size, "%.0f ms", seconds * 1000.0);
    } else {
        std::snprintf(out, size, "%.2f s", seconds);
    }
}

void format_duration(double seconds, char* out, size_t size)
{
    constexpr double MINUTE = 60.0;
    constexpr double HOUR = 3600.0;
    // The limits lie where a form would round up into the next: 9.94 reads 9.9 s, while 9.96 goes
    // on to 10 s instead of 10.0 s.
    if (seconds < 9.95) {
        std::snprintf(out, size, "%.1f s", seconds);
    } else if (seconds < MINUTE - 0.5) {
        std::snprintf(out, size, "%.0f s", seconds);
    } else if (seconds < 10.0 * MINUTE - 0.5) {
        // Rounded before the split, so that the seconds stay below 60: 119.7 becomes 120 and reads
        // 2 min 0 s.
        const long whole = std::lround(seconds);
        std::snprintf(out, size, "%ld min %ld s", whole / 60, whole % 60);
    } else if (seconds < HOUR) {
        // Held to 59, as 3590 s would otherwise read 60 min just short of the hour.
        std::snprintf(out, size, "%.0f min", std::fmin(std::round(seconds / MINUTE), 59.0));
    } else {
        std::snprintf(out, size, "over an hour");
    }
}

void format_frequency(double hz, char* out, size_t size)
{
    // 999.6 Hz would round to 1000 Hz and 9960 Hz to 10.0 kHz, so they already take the next form,
    // 1.0 kHz and 10 kHz.
    if (hz < 999.5) {
        std::snprintf(out, size, "%.0f Hz", hz);
    } else if (hz < 9950.0) {
        std::snprintf(out, size, "%.1f kHz", hz / 1000.0);
    } else {
        std::snprintf(out, size, "%.0f kHz", hz / 1000.0);
    }
}

namespace {

// The last digit the text of a continuous value shows, as format_value
// writes it.
double shown_digit(const control_info& c, float v)
{
    const double a = std::fabs(static_cast<double>(v));
    if (c.kind == control_kind::log_knob) {
        return a >= 10000.0 ? 100.0 : a >= 1000.0 ? 10.0 : 1.0;
    }
    if (c.port == PORT_DRY_LEVEL || c.port == PORT_WET_LEVEL || c.unit[0] == 'b') {
        return 0.1;
    }
    if (c.unit[0] == '\0') {
        return a >= 10.0 ? 0.1 : a >= 1.0 ? 0.01 : 0.001;  // three digits
    }
    return c.unit[0] == '%' ? 1.0 : 0.01;
}

}  // namespace

float shown_value_of(const control_info& c, float v)
{
    if (!std::isfinite(v) || c.kind == control_kind::toggle || c.kind == control_kind::menu) {
        return v;
    }
    // 12345 Hz has the digit 100 and becomes 12300, read as 12.3 kHz; a Q of 1.4142 has 0.01 and
    // becomes 141 / 100.
    const double digit = shown_digit(c, v);
    // Divided by the inverse when below one, so that 120.1 is the float
    // nearest 120.1 and not 1201 times a rounded 0.1.
    const double r = digit < 1.0 ? std::round(v * std::round(1.0 / digit)) / std::round(1.0 / digit)
                                 : std::round(v / digit) * digit;
    return static_cast<float>(r);
}

void format_value(const control_info& c, float v, char* out, size_t size)
{
    switch (c.kind) {
    case control_kind::toggle:
        if (is_time_mode(c.port)) {
            std::snprintf(out, size, "%s", v != 0.0f ? "ms" : "Note");
        } else {
            std::snprintf(out, size, "%s", v != 0.0f ? "On" : "Off");
        }
        return;
    case control_kind::menu:
        if (c.port == PORT_TEMPO_SOURCE) {
            std::snprintf(out, size, "%s", v == 1.0f ? "Host" : "Manual");
        } else {
            std::snprintf(out, size, "%s", division_short_name(division_index(v)));
        }
        return;
    case control_kind::log_knob:
    {
        // A frequency (60 Hz, 1.25 kHz) or a free time (250 ms, 1.25 s).
        const bool time = c.unit[0] == 'm';
        // 1250 gives 1.25 kHz and 12000 gives 12.0 kHz, matching the digits of 10 and 100 in
        // shown_digit.
        if (v >= 1000.0f) {
            std::snprintf(out, size, "%.*f %s", v >= 10000.0f ? 1 : 2, v / 1000.0f, time ? "s" : "kHz");
        } else {
            std::snprintf(out, size, "%.0f %s", v, c.unit);
        }
        return;
    }
    case control_kind::knob:
        break;
    }
    if (c.port == PORT_DRY_LEVEL || c.port == PORT_WET_LEVEL) {
        std::snprintf(out, size, "%+.1f dB", v);
    } else if (c.unit[0] == '\0') {
        std::snprintf(out, size, "%.3g", v);  // a Q: 0.707, 1.4
    } else if (c.unit[0] == '%') {
        std::snprintf(out, size, "%.0f %%", v);
    } else if (c.unit[0] == 'b') {
        // A whole tempo drops its decimal: 120 reads 120 bpm, 120.5 reads 120.5 bpm.
        std::snprintf(out, size, v == std::floor(v) ? "%.0f %s" : "%.1f %s", v, c.unit);
    } else {
        std::snprintf(out, size, "%.2f %s", v, c.unit);
    }
}

}  // namespace ostrevo::ui
