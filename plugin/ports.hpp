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
    PORT_COUNT = 33,
};

enum class port_direction { input, output };
enum class port_type { audio, control };

struct port_info {
    const char* symbol;
    port_direction direction;
    port_type type;
};

// Symbol, direction and type of every port, by index. The bundle's data
// files must say the same; a host-level test compares the two.
inline constexpr port_info PORT_TABLE[PORT_COUNT] = {
    {"in_l", port_direction::input, port_type::audio},
    {"in_r", port_direction::input, port_type::audio},
    {"out_l", port_direction::output, port_type::audio},
    {"out_r", port_direction::output, port_type::audio},
    {"enable", port_direction::input, port_type::control},
    {"trails", port_direction::input, port_type::control},
    {"tempo_source", port_direction::input, port_type::control},
    {"ping_pong", port_direction::input, port_type::control},
    {"tempo", port_direction::input, port_type::control},
    {"tempo_alt", port_direction::input, port_type::control},
    {"division_l", port_direction::input, port_type::control},
    {"division_r", port_direction::input, port_type::control},
    {"feedback", port_direction::input, port_type::control},
    {"crossfeed", port_direction::input, port_type::control},
    {"dry_level", port_direction::input, port_type::control},
    {"wet_level", port_direction::input, port_type::control},
    {"mod_enable", port_direction::input, port_type::control},
    {"mod_invert", port_direction::input, port_type::control},
    {"mod_depth_ms", port_direction::input, port_type::control},
    {"mod_rate", port_direction::input, port_type::control},
    {"in_lp_enable", port_direction::input, port_type::control},
    {"in_lp_freq", port_direction::input, port_type::control},
    {"in_lp_q", port_direction::input, port_type::control},
    {"in_hp_enable", port_direction::input, port_type::control},
    {"in_hp_freq", port_direction::input, port_type::control},
    {"in_hp_q", port_direction::input, port_type::control},
    {"loop_lp_enable", port_direction::input, port_type::control},
    {"loop_lp_freq", port_direction::input, port_type::control},
    {"loop_lp_q", port_direction::input, port_type::control},
    {"loop_hp_enable", port_direction::input, port_type::control},
    {"loop_hp_freq", port_direction::input, port_type::control},
    {"loop_hp_q", port_direction::input, port_type::control},
    {"tempo_out", port_direction::output, port_type::control},
};

}  // namespace ostrevo
