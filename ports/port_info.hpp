// What the plug-in's description says of one port or one port group, as
// plain records: the table in ports/port_table.hpp fills them, and the
// description, the plug-in's glue and the UI all read them from there.
#pragma once

#include <cstdint>
#include <span>

namespace ostrevo {

enum class port_direction : uint8_t { input, output };
enum class port_type : uint8_t { audio, control, atom };

// The units the controls are in, as units: names them.
enum class port_unit : uint8_t { none, bpm, percent, db, ms, hz };

// How the unit reads after a value, for a UI.
constexpr const char* unit_symbol(port_unit u)
{
    switch (u) {
    case port_unit::bpm: return "bpm";
    case port_unit::percent: return "%";
    case port_unit::db: return "dB";
    case port_unit::ms: return "ms";
    case port_unit::hz: return "Hz";
    case port_unit::none: break;
    }
    return "";
}

// lv2:portProperty values, as bits.
enum port_property : uint32_t {
    PROPERTY_TOGGLED = 1u << 0,
    PROPERTY_INTEGER = 1u << 1,
    PROPERTY_ENUMERATION = 1u << 2,
    PROPERTY_LOGARITHMIC = 1u << 3,
    PROPERTY_CONNECTION_OPTIONAL = 1u << 4,
};

// The groups, controls first in the order a user goes through them, then
// the stereo pairs of the audio ports.
enum class port_group : uint8_t {
    engage,
    tempo,
    note_values,
    echo,
    levels,
    modulation,
    input_filters,
    loop_filters,
    meters,
    audio_in,
    audio_out,
};

inline constexpr uint32_t CONTROL_GROUP_COUNT = 9;
inline constexpr uint32_t GROUP_COUNT_ALL = 11;

enum class group_kind : uint8_t { controls, stereo_input, stereo_output };

struct group_info {
    port_group id;
    const char* resource;  // the part of the URI after ostrevo#
    const char* symbol;
    const char* name;
    const char* comment;   // nullptr for none
    group_kind kind;
};

struct scale_point {
    const char* label;
    float value;
};

struct port_info {
    const char* symbol;
    const char* name;
    const char* short_name;  // at most 16 characters, for small displays
    port_direction direction;
    port_type type;
    port_group group;
    const char* comment;
    bool has_range = false;          // minimum and maximum are declared
    float minimum = 0;
    float maximum = 0;
    bool has_default = false;        // the default is declared
    float default_value = 0;         // as the description declares it; 0 where it declares none
    port_unit unit = port_unit::none;
    uint32_t range_steps = 0;        // 0: not declared
    uint32_t properties = 0;         // port_property bits
    const char* designation = nullptr;  // a prefixed name such as "lv2:enabled"
    std::span<const scale_point> scale_points = {};
};

}  // namespace ostrevo
