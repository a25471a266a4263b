// Port indices of the plug-in, as declared in the bundle's description.
#pragma once

#include <cstdint>

namespace ostrevo {

enum port_index : uint32_t {
    PORT_IN_L = 0,
    PORT_IN_R = 1,
    PORT_OUT_L = 2,
    PORT_OUT_R = 3,
    PORT_ENABLE = 4,
    PORT_TRAILS = 5,
    PORT_TEMPO_SOURCE = 6,
    PORT_PING_PONG = 7,
    PORT_TEMPO = 8,
    PORT_TEMPO_ALT = 9,
    PORT_DIVISION_L = 10,
    PORT_DIVISION_R = 11,
    PORT_FEEDBACK = 12,
    PORT_CROSSFEED = 13,
    PORT_DRY_LEVEL = 14,
    PORT_WET_LEVEL = 15,
    PORT_MOD_ENABLE = 16,
    PORT_MOD_INVERT = 17,
    PORT_MOD_DEPTH_MS = 18,
    PORT_MOD_RATE = 19,
    PORT_IN_LP_ENABLE = 20,
    PORT_IN_LP_FREQ = 21,
    PORT_IN_LP_Q = 22,
    PORT_IN_HP_ENABLE = 23,
    PORT_IN_HP_FREQ = 24,
    PORT_IN_HP_Q = 25,
    PORT_LOOP_LP_ENABLE = 26,
    PORT_LOOP_LP_FREQ = 27,
    PORT_LOOP_LP_Q = 28,
    PORT_LOOP_HP_ENABLE = 29,
    PORT_LOOP_HP_FREQ = 30,
    PORT_LOOP_HP_Q = 31,
    PORT_TEMPO_OUT = 32,
    PORT_TRANSPORT = 33,
    PORT_COUNT = 34,
};

// The control ports are 4 to 32; the transport comes after them so that
// every earlier index stays what stored sessions know.
inline constexpr uint32_t PORT_CONTROLS_END = PORT_TEMPO_OUT + 1;

enum class port_direction { input, output };
enum class port_type { audio, control, atom };

struct port_info {
    const char* symbol;
    port_direction direction;
    port_type type;
    float default_value;  // as the bundle declares it; 0 for audio, atom and outputs
};

// Symbol, direction, type and default of every port, by index. The bundle's data
// files must say the same; a host-level test compares the two.
inline constexpr port_info PORT_TABLE[PORT_COUNT] = {
    {"in_l", port_direction::input, port_type::audio, 0.0f},
    {"in_r", port_direction::input, port_type::audio, 0.0f},
    {"out_l", port_direction::output, port_type::audio, 0.0f},
    {"out_r", port_direction::output, port_type::audio, 0.0f},
    {"enable", port_direction::input, port_type::control, 1.0f},
    {"trails", port_direction::input, port_type::control, 0.0f},
    {"tempo_source", port_direction::input, port_type::control, 0.0f},
    {"ping_pong", port_direction::input, port_type::control, 0.0f},
    {"tempo", port_direction::input, port_type::control, 120.0f},
    {"tempo_alt", port_direction::input, port_type::control, 120.0f},
    {"division_l", port_direction::input, port_type::control, 3.0f},
    {"division_r", port_direction::input, port_type::control, 8.0f},
    {"feedback", port_direction::input, port_type::control, 35.0f},
    {"crossfeed", port_direction::input, port_type::control, 0.0f},
    {"dry_level", port_direction::input, port_type::control, 0.0f},
    {"wet_level", port_direction::input, port_type::control, -6.0f},
    {"mod_enable", port_direction::input, port_type::control, 0.0f},
    {"mod_invert", port_direction::input, port_type::control, 0.0f},
    {"mod_depth_ms", port_direction::input, port_type::control, 2.0f},
    {"mod_rate", port_direction::input, port_type::control, 0.5f},
    {"in_lp_enable", port_direction::input, port_type::control, 0.0f},
    {"in_lp_freq", port_direction::input, port_type::control, 12000.0f},
    {"in_lp_q", port_direction::input, port_type::control, 0.707f},
    {"in_hp_enable", port_direction::input, port_type::control, 0.0f},
    {"in_hp_freq", port_direction::input, port_type::control, 60.0f},
    {"in_hp_q", port_direction::input, port_type::control, 0.707f},
    {"loop_lp_enable", port_direction::input, port_type::control, 0.0f},
    {"loop_lp_freq", port_direction::input, port_type::control, 5000.0f},
    {"loop_lp_q", port_direction::input, port_type::control, 0.707f},
    {"loop_hp_enable", port_direction::input, port_type::control, 0.0f},
    {"loop_hp_freq", port_direction::input, port_type::control, 150.0f},
    {"loop_hp_q", port_direction::input, port_type::control, 0.707f},
    {"tempo_out", port_direction::output, port_type::control, 0.0f},
    {"transport", port_direction::input, port_type::atom, 0.0f},
};

}  // namespace ostrevo
