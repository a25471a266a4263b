// What the UI knows of the plug-in's control ports: index, symbol, name,
// range, default and how each one is shown. The bundle's description is the
// authority; a host-level test holds this table to it.
#pragma once

#include <cstdint>

namespace ostrevo::ui {

enum class control_kind : uint8_t {
    knob,      // continuous, linear between min and max
    log_knob,  // continuous, logarithmic (frequencies)
    toggle,    // a switch: 0 off, anything else on
    menu,      // a choice of whole numbers from min to max
};

enum class control_group : uint8_t {
    engage,
    tempo,
    note_values,
    echo,
    levels,
    modulation,
    input_filters,
    loop_filters,
};

inline constexpr uint32_t GROUP_COUNT = 8;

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
};

inline constexpr uint32_t CONTROL_COUNT = 28;
inline constexpr uint32_t FIRST_CONTROL_PORT = 4;
inline constexpr uint32_t TEMPO_OUT_PORT = 32;
inline constexpr uint32_t UI_PORT_COUNT = 33;

// In port order, ports 4 to 31.
inline constexpr control_info CONTROLS[CONTROL_COUNT] = {
    {4, "enable", "Enable", 0, 1, 1, "", control_kind::toggle, control_group::engage},
    {5, "trails", "Trails", 0, 1, 0, "", control_kind::toggle, control_group::engage},
    {6, "tempo_source", "Source", 0, 1, 0, "", control_kind::menu, control_group::tempo},
    {7, "ping_pong", "Ping-Pong", 0, 1, 0, "", control_kind::toggle, control_group::echo},
    {8, "tempo", "Tempo", 20, 300, 120, "bpm", control_kind::knob, control_group::tempo},
    {9, "tempo_alt", "Host Tempo", 20, 300, 120, "bpm", control_kind::knob, control_group::tempo},
    {10, "division_l", "Left", 0, 14, 3, "", control_kind::menu, control_group::note_values},
    {11, "division_r", "Right", 0, 14, 8, "", control_kind::menu, control_group::note_values},
    {12, "feedback", "Feedback", 0, 100, 35, "%", control_kind::knob, control_group::echo},
    {13, "crossfeed", "Cross-feed", 0, 100, 0, "%", control_kind::knob, control_group::echo},
    {14, "dry_level", "Dry", -96, 12, 0, "dB", control_kind::knob, control_group::levels},
    {15, "wet_level", "Wet", -96, 12, -6, "dB", control_kind::knob, control_group::levels},
    {16, "mod_enable", "Modulation", 0, 1, 0, "", control_kind::toggle, control_group::modulation},
    {17, "mod_invert", "Antiphase", 0, 1, 0, "", control_kind::toggle, control_group::modulation},
    {18, "mod_depth_ms", "Depth", 0.1f, 5, 2, "ms", control_kind::knob, control_group::modulation},
    {19, "mod_rate", "Rate", 0.1f, 3, 0.5f, "Hz", control_kind::knob, control_group::modulation},
    {20, "in_lp_enable", "Low-pass", 0, 1, 0, "", control_kind::toggle, control_group::input_filters},
    {21, "in_lp_freq", "LP Freq", 20, 20000, 12000, "Hz", control_kind::log_knob, control_group::input_filters},
    {22, "in_lp_q", "LP Q", 0.1f, 1.4f, 0.707f, "", control_kind::knob, control_group::input_filters},
    {23, "in_hp_enable", "High-pass", 0, 1, 0, "", control_kind::toggle, control_group::input_filters},
    {24, "in_hp_freq", "HP Freq", 20, 20000, 60, "Hz", control_kind::log_knob, control_group::input_filters},
    {25, "in_hp_q", "HP Q", 0.1f, 1.4f, 0.707f, "", control_kind::knob, control_group::input_filters},
    {26, "loop_lp_enable", "Low-pass", 0, 1, 0, "", control_kind::toggle, control_group::loop_filters},
    {27, "loop_lp_freq", "LP Freq", 20, 20000, 5000, "Hz", control_kind::log_knob, control_group::loop_filters},
    {28, "loop_lp_q", "LP Q", 0.1f, 1.4f, 0.707f, "", control_kind::knob, control_group::loop_filters},
    {29, "loop_hp_enable", "High-pass", 0, 1, 0, "", control_kind::toggle, control_group::loop_filters},
    {30, "loop_hp_freq", "HP Freq", 20, 20000, 150, "Hz", control_kind::log_knob, control_group::loop_filters},
    {31, "loop_hp_q", "HP Q", 0.1f, 1.4f, 0.707f, "", control_kind::knob, control_group::loop_filters},
};

inline constexpr const control_info& control_at_port(uint32_t port)
{
    return CONTROLS[port - FIRST_CONTROL_PORT];
}

inline constexpr const char* GROUP_NAMES[GROUP_COUNT] = {
    "Engage", "Tempo", "Note Values", "Echo", "Levels", "Modulation", "Input Filters", "Loop Filters",
};

}  // namespace ostrevo::ui
