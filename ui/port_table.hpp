// How the UI shows the control inputs of the port table: the kind of
// widget, which the port's properties decide, and the label, which is the
// port's short name unless the panel's title already says part of it.
// Everything else (index, symbol, range, default, unit, group) is the
// table's.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/tempo_length.hpp"
#include "ports/port_table.hpp"

namespace ostrevo::ui {

enum class control_kind : uint8_t {
    knob,      // continuous, linear between min and max
    log_knob,  // continuous, logarithmic (frequencies)
    toggle,    // a switch: 0 off, anything else on
    menu,      // a choice of whole numbers from min to max
};

// The panels are the table's control groups, in its order, but for the
// meters: they read the level outputs and have a strip of their own.
using control_group = port_group;
inline constexpr uint32_t GROUP_COUNT = static_cast<uint32_t>(port_group::meters);

struct control_info {
    uint32_t port;
    const char* symbol;
    const char* name;   // as the widget shows it
    float min;
    float max;
    float default_value;
    const char* unit;   // "" for none
    control_kind kind;
    control_group group;
    float step;  // of a wheel notch on a linear knob; 0 for the others
};

// Every control input is a control; the ports before the tempo output
// have control index port - FIRST_CONTROL_PORT.
inline constexpr uint32_t CONTROL_COUNT = CONTROL_INPUT_PORT_COUNT;
inline constexpr uint32_t FIRST_CONTROL_PORT = CONTROL_INPUT_PORTS[0];
inline constexpr uint32_t TEMPO_OUT_PORT = PORT_TEMPO_OUT;
// The ports the UI keeps a value of: up to the last control port.
inline constexpr uint32_t UI_PORT_COUNT = [] {
    uint32_t end = 0;
    for (uint32_t i = 0; i < PORT_COUNT; ++i) {
        end = PORT_TABLE[i].type == port_type::control ? i + 1 : end;
    }
    return end;
}();

struct widget_label {
    uint32_t port;
    const char* label;
};

// Short names that the panel's title makes longer than they need be.
inline constexpr widget_label WIDGET_LABELS[] = {
    {PORT_TEMPO_SOURCE, "Source"},     {PORT_DIVISION_L, "Left"},        {PORT_DIVISION_R, "Right"},
    {PORT_DRY_LEVEL, "Dry"},           {PORT_WET_LEVEL, "Wet"},          {PORT_MOD_INVERT, "Antiphase"},
    {PORT_MOD_DEPTH_MS, "Depth"},      {PORT_MOD_RATE, "Rate"},          {PORT_IN_LP_ENABLE, "Low-pass"},
    {PORT_IN_LP_FREQ, "LP Freq"},      {PORT_IN_LP_Q, "LP Q"},           {PORT_IN_HP_ENABLE, "High-pass"},
    {PORT_IN_HP_FREQ, "HP Freq"},      {PORT_IN_HP_Q, "HP Q"},           {PORT_LOOP_LP_ENABLE, "Low-pass"},
    {PORT_LOOP_LP_FREQ, "LP Freq"},    {PORT_LOOP_LP_Q, "LP Q"},         {PORT_LOOP_HP_ENABLE, "High-pass"},
    {PORT_LOOP_HP_FREQ, "HP Freq"},    {PORT_LOOP_HP_Q, "HP Q"},         {PORT_TIME_MODE_L, "Left"},
    {PORT_TIME_MODE_R, "Right"},       {PORT_TIME_MS_L, "Left"},         {PORT_TIME_MS_R, "Right"},
};

// The notch of the knobs whose ports declare no range steps (the
// description stays as it is; a host steps those as it likes).
inline constexpr struct {
    uint32_t port;
    float step;
} UI_STEPS[] = {
    {PORT_MOD_DEPTH_MS, 0.1f}, {PORT_MOD_RATE, 0.01f},  {PORT_IN_LP_Q, 0.01f},
    {PORT_IN_HP_Q, 0.01f},     {PORT_LOOP_LP_Q, 0.01f}, {PORT_LOOP_HP_Q, 0.01f},
};

// A time mode has two ways, Note and Milliseconds: a switch.
constexpr bool is_time_mode(uint32_t port)
{
    return port == PORT_TIME_MODE_L || port == PORT_TIME_MODE_R;
}

constexpr control_kind kind_of(const port_info& p)
{
    if ((p.properties & PROPERTY_TOGGLED) != 0 || p.scale_points.data() == TIME_MODES) {
        return control_kind::toggle;
    }
    if ((p.properties & PROPERTY_ENUMERATION) != 0) {
        return control_kind::menu;
    }
    return (p.properties & PROPERTY_LOGARITHMIC) != 0 ? control_kind::log_knob : control_kind::knob;
}

constexpr const char* label_of(uint32_t port)
{
    for (const widget_label& w : WIDGET_LABELS) {
        if (w.port == port) {
            return w.label;
        }
    }
    return PORT_TABLE[port].short_name;
}

// The range split in the port's steps, or the UI's own.
constexpr float step_of(uint32_t port)
{
    const port_info& p = PORT_TABLE[port];
    if (p.range_steps > 1) {
        return (p.maximum - p.minimum) / static_cast<float>(p.range_steps - 1);
    }
    for (const auto& s : UI_STEPS) {
        if (s.port == port) {
            return s.step;
        }
    }
    return 0.0f;
}

// In port order.
inline constexpr std::array<control_info, CONTROL_COUNT> CONTROLS = [] {
    std::array<control_info, CONTROL_COUNT> controls{};
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) {
        const uint32_t port = CONTROL_INPUT_PORTS[i];
        const port_info& p = PORT_TABLE[port];
        controls[i] = {port,      p.symbol,         label_of(port),     p.minimum, p.maximum,
                       p.default_value, unit_symbol(p.unit), kind_of(p), p.group,
                       kind_of(p) == control_kind::knob ? step_of(port) : 0.0f};
    }
    return controls;
}();

// The control of a port; CONTROL_COUNT for a port that is none.
inline constexpr uint32_t control_index_of(uint32_t port)
{
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) {
        if (CONTROLS[i].port == port) {
            return i;
        }
    }
    return CONTROL_COUNT;
}

inline constexpr const control_info& control_at_port(uint32_t port)
{
    for (const control_info& c : CONTROLS) {
        if (c.port == port) {
            return c;
        }
    }
    return CONTROLS[0];
}

// The note values as the lists show them, shortest first, by their length
// in beats; the port values stay the table's indices.
inline constexpr std::array<int32_t, DIVISION_COUNT> DIVISION_ORDER = [] {
    std::array<int32_t, DIVISION_COUNT> order{};
    for (int32_t i = 0; i < DIVISION_COUNT; ++i) {
        order[static_cast<size_t>(i)] = i;
    }
    for (size_t i = 1; i < order.size(); ++i) {  // insertion sort, stable
        for (size_t j = i; j > 0 && DIVISION_BEATS[order[j]] < DIVISION_BEATS[order[j - 1]]; --j) {
            const int32_t t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    }
    return order;
}();

// The value a menu's row stands for, and the row of a choice.
constexpr float menu_row_value(const control_info& c, int row)
{
    return c.port == PORT_DIVISION_L || c.port == PORT_DIVISION_R
               ? static_cast<float>(DIVISION_ORDER[static_cast<size_t>(row)])
               : c.min + static_cast<float>(row);
}

constexpr int menu_row_of(const control_info& c, int32_t choice)
{
    if (c.port == PORT_DIVISION_L || c.port == PORT_DIVISION_R) {
        for (int row = 0; row < DIVISION_COUNT; ++row) {
            if (DIVISION_ORDER[static_cast<size_t>(row)] == choice) {
                return row;
            }
        }
    }
    return choice - static_cast<int32_t>(c.min);
}

inline constexpr const char* group_name(uint32_t group)
{
    return GROUP_TABLE[group].name;
}

}  // namespace ostrevo::ui
