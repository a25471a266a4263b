// Every port of the plug-in and every port group, in one table: the
// description (ostrevo.ttl, written from it at build time), the plug-in's
// glue and the UI read their ports here and nowhere else. Indices are what
// stored sessions know: a new port takes the next free index.
#pragma once

#include <array>
#include <cstdint>

#include "ports/port_info.hpp"

namespace ostrevo {

// Holds the plug-in's ports and port groups as compile-time data, together with the indices that
// name them and the lists derived from them. The parts are tied by position: a port_index value
// selects the PORT_TABLE row at that place, and a port_group value selects a GROUP_TABLE row
// through group_of. toggle_port and audio_port build the rows that share a shape; the other rows
// spell out their fields. From the finished table a static check measures the short names, and
// is_control_input picks the ports that CONTROL_INPUT_PORTS lists. Everything is constant, so
// readers need no set-up and no order of calls.
enum port_index : uint32_t {
    // The four audio ports come first. What makes them stereo pairs is the group and the
    // designation pg:left or pg:right in their table rows, not their indices.
    PORT_IN_L = 0,
    PORT_IN_R = 1,
    PORT_OUT_L = 2,
    PORT_OUT_R = 3,
    // The first control input, so it takes slot 0 of CONTROL_INPUT_PORTS. From here up to
    // PORT_LOOP_HP_Q a slot is the port index minus 4.
    PORT_ENABLE = 4,
    PORT_TRAILS = 5,
    PORT_TEMPO_SOURCE = 6,
    // Indices do not follow the groups: this port stands between two tempo ports but belongs to
    // the echo group. Code that wants the ports of one group has to test the group field rather
    // than take a run of indices.
    PORT_PING_PONG = 7,
    PORT_TEMPO = 8,
    // The symbol in its row is tempo_alt while the name shown is Host Tempo. The designation
    // time:beatsPerMinute is what lets a host recognise the port as a tempo and drive it.
    PORT_TEMPO_ALT = 9,
    // Carries an index into DIVISIONS, not a time, and counts only while the time mode of its side
    // is Note. The defaults of the two sides differ: 3 is 1/4 on the left, 8 is a dotted 1/8 on
    // the right.
    PORT_DIVISION_L = 10,
    PORT_DIVISION_R = 11,
    PORT_FEEDBACK = 12,
    PORT_CROSSFEED = 13,
    // Both levels are in dB, so 0 is unity gain and not silence; silence lies below the minimum of
    // -96. The wet level starts at -6 dB, about half the amplitude.
    PORT_DRY_LEVEL = 14,
    PORT_WET_LEVEL = 15,
    PORT_MOD_ENABLE = 16,
    PORT_MOD_INVERT = 17,
    // As its row tells users, a depth outside the range falls back to 2 ms, which is also the
    // default, and not to the nearer limit. The rate falls back to 0.1 Hz, which is its minimum
    // and not its default of 0.5 Hz.
    PORT_MOD_DEPTH_MS = 18,
    PORT_MOD_RATE = 19,
    // Four filters follow in runs of three, each a switch, a frequency and a Q, starting at 20,
    // 23, 26 and 29. The frequencies carry PROPERTY_LOGARITHMIC; the Q ports have no unit.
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
    // An output that follows the inputs: of the ports 4 to 32 it is the one that is_control_input
    // rejects, so CONTROL_INPUT_PORTS steps from 31 straight to 34.
    PORT_TEMPO_OUT = 32,
    // The one atom port. Its row declares neither a range nor a default, and
    // PROPERTY_CONNECTION_OPTIONAL allows a host to leave it unconnected.
    PORT_TRANSPORT = 33,
    // Control inputs again, but beyond PORT_CONTROLS_END, so a loop that stops there misses these
    // four. They fill slots 28 to 31 of CONTROL_INPUT_PORTS; here a slot is the port index minus
    // 6.
    PORT_TIME_MODE_L = 34,
    PORT_TIME_MODE_R = 35,
    // The defaults, 500 ms left and 375 ms right, equal the default divisions at the default tempo
    // of 120 bpm: a beat lasts 60 / 120 = 0.5 s, and a dotted eighth is three quarters of a beat.
    PORT_TIME_MS_L = 36,
    PORT_TIME_MS_R = 37,
    // The meters run input left, input right, output left, output right. They are control outputs
    // with a range but no default, since a host only reads them.
    PORT_LEVEL_IN_L = 38,
    PORT_LEVEL_IN_R = 39,
    PORT_LEVEL_OUT_L = 40,
    PORT_LEVEL_OUT_R = 41,
    // Not a port but the number of ports, and the size of PORT_TABLE. A new port takes the value
    // 42 above this line, this value rises to 43, and the table gets one more row at its end.
    // Raising the count alone would leave a last row whose short_name is null, and the check on
    // short names would then fail to compile.
    PORT_COUNT = 42,
};

// The first control ports are 4 to 32; the transport comes after them so
// that every earlier index stays what stored sessions know, and the free
// times and the meters after it.
inline constexpr uint32_t PORT_CONTROLS_END = PORT_TEMPO_OUT + 1;
// The meters are the last ports, so every index from here up to PORT_COUNT is a meter, and no look
// at the table is needed to tell.
inline constexpr uint32_t PORT_METERS_BEGIN = PORT_LEVEL_IN_L;
// 42 - 38 = 4. This counts whatever follows PORT_METERS_BEGIN, so a port appended at 42 would be
// counted as a meter whatever its group is. Adding one that is no meter means giving the meters an
// end of their own.
inline constexpr uint32_t METER_PORT_COUNT = PORT_COUNT - PORT_METERS_BEGIN;

// The rows must stand in the order of port_group, because group_of finds a row by its position and
// does not look at id. The id goes into the written description as the lv2:index of a control
// group, from 0 for engage to 8 for meters, while the number inside resource starts at 1. The two
// audio groups have no comment, and the writer then leaves that statement out.
inline constexpr group_info GROUP_TABLE[GROUP_COUNT_ALL] = {
    {port_group::engage, "controls_1_engage", "engage", "Engage",
     "Switching the echo on and off, and whether its echoes ring out when off.", group_kind::controls},
    {port_group::tempo, "controls_2_tempo", "tempo", "Tempo",
     "Where the tempo comes from, and the tempo in use.", group_kind::controls},
    {port_group::note_values, "controls_3_note_values", "note_values", "Note Values",
     "The delay time of each side.", group_kind::controls},
    {port_group::echo, "controls_4_echo", "echo", "Echo",
     "How the echoes return: feedback, cross-feed and ping-pong.", group_kind::controls},
    {port_group::levels, "controls_5_levels", "levels", "Levels", "Dry and wet.", group_kind::controls},
    {port_group::modulation, "controls_6_modulation", "modulation", "Modulation",
     "The oscillator that sweeps the delay times.", group_kind::controls},
    {port_group::input_filters, "controls_7_input_filters", "input_filters", "Input Filters",
     "What enters the echoes.", group_kind::controls},
    {port_group::loop_filters, "controls_8_loop_filters", "loop_filters", "Loop Filters",
     "Every repeat, inside the feedback loop.", group_kind::controls},
    {port_group::meters, "controls_9_meters", "meters", "Meters",
     "The peak levels of the input and the output.", group_kind::controls},
    {port_group::audio_in, "in", "in", "Input", nullptr, group_kind::stereo_input},
    {port_group::audio_out, "out", "out", "Output", nullptr, group_kind::stereo_output},
};

// Returns the row itself rather than a copy; the table is static, so the reference stays valid for
// the whole run. It can also be used in constant expressions.
inline constexpr const group_info& group_of(port_group g)
{
    // The cast is needed because a scoped enum does not convert to an index by itself. There is no
    // range check, so a new group needs its enumerator, its row and a higher GROUP_COUNT_ALL
    // together.
    return GROUP_TABLE[static_cast<uint32_t>(g)];
}

// The port's row refers to this array through a span, which copies nothing, so the array has to
// live as long as the table does. The values span the port's declared range of 0 to 1.
inline constexpr scale_point TEMPO_SOURCES[] = {{"Manual", 0}, {"Host", 1}};

// Shared by the left and the right mode port, so a changed label or value reaches both. Value 0,
// their default, keeps a side on its division.
inline constexpr scale_point TIME_MODES[] = {{"Note", 0}, {"Milliseconds", 1}};

// Five note lengths, each plain, as a triplet (T) and dotted, so a value is 3 times the place of
// the length plus 0, 1 or 2. Value 8 is 3 * 2 + 2: the third length, 1/8, dotted. The values are
// what the ports carry, so a division inserted between two others would change the meaning of
// every later value in a stored session. A longer list also needs a higher maximum in the rows of
// both division ports.
inline constexpr scale_point DIVISIONS[] = {
    {"1/2", 0},   {"1/2T", 1},   {"1/2.", 2},   {"1/4", 3},   {"1/4T", 4},
    {"1/4.", 5},  {"1/8", 6},    {"1/8T", 7},   {"1/8.", 8},  {"1/16", 9},
    {"1/16T", 10}, {"1/16.", 11}, {"1/32", 12}, {"1/32T", 13}, {"1/32.", 14},
};

// A switch: 0 off, anything else on.
constexpr port_info toggle_port(const char* symbol, const char* name, const char* short_name,
                                port_group group, const char* comment, float default_value)
{
    // The values are positional and have to follow the order of the fields in port_info: true, 0,
    // 1 are has_range, minimum and maximum, and the next true is has_default. A field inserted
    // there shifts everything behind it, here and in audio_port. PORT_ENABLE is written out in the
    // table instead because it needs a designation, which is nullptr here.
    return {symbol, name, short_name, port_direction::input, port_type::control, group, comment,
            true, 0, 1, true, default_value, port_unit::none, 0, PROPERTY_TOGGLED, nullptr, {}};
}

// Builds the row of an audio port. The name serves as the short name too, so it is bound by the
// same limit of 16 characters.
constexpr port_info audio_port(const char* symbol, const char* name, port_direction direction,
                               port_group group, const char* comment, const char* designation)
{
    // has_range and has_default are false, so the zeros beside them are fillers and the
    // description declares no minimum, maximum or default for an audio port.
    return {symbol, name, name, direction, port_type::audio, group, comment,
            false, 0, 0, false, 0, port_unit::none, 0, 0, designation, {}};
}

// A row's place is its port index; no field repeats it, so rows must stay in the order of
// port_index, and swapping two would compile and give each the other's index. Fields left out of a
// row take the defaults of port_info. range_steps counts both ends of the range: 300 - 20 + 1 =
// 281 for whole bpm, 101 for whole percent, and 108 * 2 + 1 = 217 for half decibels from -96 to
// 12. The control outputs declare a range but no default.
inline constexpr port_info PORT_TABLE[PORT_COUNT] = {
    audio_port("in_l", "Left In", port_direction::input, port_group::audio_in, "Left audio input.",
               "pg:left"),
    audio_port("in_r", "Right In", port_direction::input, port_group::audio_in, "Right audio input.",
               "pg:right"),
    audio_port("out_l", "Left Out", port_direction::output, port_group::audio_out,
          "Left audio output: the left input at the dry level plus the left echoes at the wet level.",
          "pg:left"),
    audio_port("out_r", "Right Out", port_direction::output, port_group::audio_out,
          "Right audio output: the right input at the dry level plus the right echoes at the wet level.",
          "pg:right"),
    {.symbol = "enable", .name = "Enable", .short_name = "Enable",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::engage,
     .comment = "Turns the echo on. Switching it off fades the echoes out over 50 ms and then bypasses, "
                "unless Trails is on. Any value but 0 counts as on.",
     .has_range = true, .minimum = 0, .maximum = 1, .has_default = true, .default_value = 1,
     .properties = PROPERTY_TOGGLED, .designation = "lv2:enabled"},
    toggle_port("trails", "Trails", "Trails", port_group::engage,
           "While the effect is off, let the echoes ring out and only stop feeding new input into them, "
           "instead of fading them out. Any value but 0 counts as on.", 0),
    {.symbol = "tempo_source", .name = "Tempo Source", .short_name = "Tempo Source",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::tempo,
     .comment = "Which tempo sets the delay times: the Tempo control (Manual) or the host's tempo (Host), "
                "which is the tempo of the host's transport once the host has sent one on Host Transport, "
                "and Host Tempo until then. Only exactly 1 selects Host.",
     .has_range = true, .minimum = 0, .maximum = 1, .has_default = true, .default_value = 0,
     .properties = PROPERTY_INTEGER | PROPERTY_ENUMERATION, .scale_points = TEMPO_SOURCES},
    toggle_port("ping_pong", "Ping-Pong", "Ping-Pong", port_group::echo,
           "Feed a mono sum of the input into the left side and bounce the echoes from side to side. "
           "Cross-feed then sets how much of each echo bounces over; Feedback is not used. Any value but 0 "
           "counts as on.", 0),
    {.symbol = "tempo", .name = "Tempo", .short_name = "Tempo",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::tempo,
     .comment = "Tempo in beats per minute that sets the delay times when Tempo Source is Manual. One beat, "
                "a quarter note, lasts 60 / tempo seconds.",
     .has_range = true, .minimum = 20, .maximum = 300, .has_default = true, .default_value = 120,
     .unit = port_unit::bpm, .range_steps = 281},
    {.symbol = "tempo_alt", .name = "Host Tempo", .short_name = "Host Tempo",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::tempo,
     .comment = "Tempo in beats per minute that sets the delay times when Tempo Source is Host and the host "
                "has sent no transport tempo on Host Transport. Hosts that can keep this control in step "
                "with their tempo do so.",
     .has_range = true, .minimum = 20, .maximum = 300, .has_default = true, .default_value = 120,
     .unit = port_unit::bpm, .range_steps = 281, .designation = "time:beatsPerMinute"},
    {.symbol = "division_l", .name = "Left Division", .short_name = "Left Division",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::note_values,
     .comment = "Note value of the left delay time at the tempo in use, one beat being a quarter note "
                "(T: triplet, dot: dotted), while Left Time Mode is Note. Read as a whole index; one outside 0 "
                "to 14 gives one beat.",
     .has_range = true, .minimum = 0, .maximum = 14, .has_default = true, .default_value = 3,
     .properties = PROPERTY_INTEGER | PROPERTY_ENUMERATION, .scale_points = DIVISIONS},
    {.symbol = "division_r", .name = "Right Division", .short_name = "Right Division",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::note_values,
     .comment = "Note value of the right delay time at the tempo in use, one beat being a quarter note "
                "(T: triplet, dot: dotted), while Right Time Mode is Note. Read as a whole index; one outside 0 "
                "to 14 gives one beat.",
     .has_range = true, .minimum = 0, .maximum = 14, .has_default = true, .default_value = 8,
     .properties = PROPERTY_INTEGER | PROPERTY_ENUMERATION, .scale_points = DIVISIONS},
    {.symbol = "feedback", .name = "Feedback", .short_name = "Feedback",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::echo,
     .comment = "How much of each echo is fed back into the same side, in percent; above 99 % counts as "
                "full and keeps the echoes going. Not used in ping-pong mode.",
     .has_range = true, .minimum = 0, .maximum = 100, .has_default = true, .default_value = 35,
     .unit = port_unit::percent, .range_steps = 101},
    {.symbol = "crossfeed", .name = "Cross-feed", .short_name = "Cross-feed",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::echo,
     .comment = "How much of each echo is fed into the other side, in percent; above 99 % counts as full. "
                "In ping-pong mode, how much of each echo bounces over.",
     .has_range = true, .minimum = 0, .maximum = 100, .has_default = true, .default_value = 0,
     .unit = port_unit::percent, .range_steps = 101},
    {.symbol = "dry_level", .name = "Dry Level", .short_name = "Dry Level",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::levels,
     .comment = "Level of the unprocessed input in the output, in dB; below -96 dB it is muted, above "
                "+12 dB held at a gain of 4.",
     .has_range = true, .minimum = -96, .maximum = 12, .has_default = true, .default_value = 0,
     .unit = port_unit::db, .range_steps = 217},
    {.symbol = "wet_level", .name = "Wet Level", .short_name = "Wet Level",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::levels,
     .comment = "Level of the echoes in the output, in dB; below -96 dB they are muted, above +12 dB held "
                "at a gain of 4.",
     .has_range = true, .minimum = -96, .maximum = 12, .has_default = true, .default_value = -6,
     .unit = port_unit::db, .range_steps = 217},
    toggle_port("mod_enable", "Modulation", "Modulation", port_group::modulation,
           "Let a sine oscillator sweep the delay times for a chorus-like movement of the echoes. Any value "
           "but 0 counts as on.", 0),
    toggle_port("mod_invert", "Modulation Antiphase", "Mod Antiphase", port_group::modulation,
           "Sweep the right delay time against the left one. A change takes effect at the start of the next "
           "oscillator cycle. Any value but 0 counts as on.", 0),
    {.symbol = "mod_depth_ms", .name = "Modulation Depth", .short_name = "Mod Depth",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::modulation,
     .comment = "How far the oscillator moves the delay times either way, in milliseconds; a value outside "
                "0.1 to 5 ms gives 2 ms.",
     .has_range = true, .minimum = 0.1f, .maximum = 5, .has_default = true, .default_value = 2,
     .unit = port_unit::ms},
    {.symbol = "mod_rate", .name = "Modulation Rate", .short_name = "Mod Rate",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::modulation,
     .comment = "Frequency of the modulation oscillator in Hz; a value outside 0.1 to 3 Hz gives 0.1 Hz.",
     .has_range = true, .minimum = 0.1f, .maximum = 3, .has_default = true, .default_value = 0.5f,
     .unit = port_unit::hz},
    toggle_port("in_lp_enable", "Input Low-pass", "In Low-pass", port_group::input_filters,
           "Low-pass filter the input on its way into the echoes. The dry signal is not filtered. Any value "
           "but 0 counts as on.", 0),
    {.symbol = "in_lp_freq", .name = "Input Low-pass Frequency", .short_name = "In LP Freq",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::input_filters,
     .comment = "Cutoff frequency of the input low-pass in Hz. The filter holds it between 1 Hz and 0.49 "
                "times the sample rate.",
     .has_range = true, .minimum = 20, .maximum = 20000, .has_default = true, .default_value = 12000,
     .unit = port_unit::hz, .properties = PROPERTY_LOGARITHMIC},
    {.symbol = "in_lp_q", .name = "Input Low-pass Q", .short_name = "In LP Q",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::input_filters,
     .comment = "Resonance (Q) of the input low-pass; 0.707 gives the flattest response. Above 1.4 it is "
                "held at 1.4, and a value at or below 0 counts as 0.001.",
     .has_range = true, .minimum = 0.1f, .maximum = 1.4f, .has_default = true, .default_value = 0.707f},
    toggle_port("in_hp_enable", "Input High-pass", "In High-pass", port_group::input_filters,
           "High-pass filter the input on its way into the echoes, after the input low-pass. The dry signal "
           "is not filtered. Any value but 0 counts as on.", 0),
    {.symbol = "in_hp_freq", .name = "Input High-pass Frequency", .short_name = "In HP Freq",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::input_filters,
     .comment = "Cutoff frequency of the input high-pass in Hz. The filter holds it between 1 Hz and 0.49 "
                "times the sample rate.",
     .has_range = true, .minimum = 20, .maximum = 20000, .has_default = true, .default_value = 60,
     .unit = port_unit::hz, .properties = PROPERTY_LOGARITHMIC},
    {.symbol = "in_hp_q", .name = "Input High-pass Q", .short_name = "In HP Q",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::input_filters,
     .comment = "Resonance (Q) of the input high-pass; 0.707 gives the flattest response. Above 1.4 it is "
                "held at 1.4, and a value at or below 0 counts as 0.001.",
     .has_range = true, .minimum = 0.1f, .maximum = 1.4f, .has_default = true, .default_value = 0.707f},
    toggle_port("loop_lp_enable", "Loop Low-pass", "Loop Low-pass", port_group::loop_filters,
           "Low-pass filter the echoes inside the feedback loop, so that each repeat is darker than the one "
           "before. Any value but 0 counts as on.", 0),
    {.symbol = "loop_lp_freq", .name = "Loop Low-pass Frequency", .short_name = "Loop LP Freq",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::loop_filters,
     .comment = "Cutoff frequency of the loop low-pass in Hz. The filter holds it between 1 Hz and 0.49 "
                "times the sample rate.",
     .has_range = true, .minimum = 20, .maximum = 20000, .has_default = true, .default_value = 5000,
     .unit = port_unit::hz, .properties = PROPERTY_LOGARITHMIC},
    {.symbol = "loop_lp_q", .name = "Loop Low-pass Q", .short_name = "Loop LP Q",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::loop_filters,
     .comment = "Resonance (Q) of the loop low-pass; 0.707 gives the flattest response. Above 1.4 it is "
                "held at 1.4, and a value at or below 0 counts as 0.001.",
     .has_range = true, .minimum = 0.1f, .maximum = 1.4f, .has_default = true, .default_value = 0.707f},
    toggle_port("loop_hp_enable", "Loop High-pass", "Loop High-pass", port_group::loop_filters,
           "High-pass filter the echoes inside the feedback loop, after the loop low-pass, so that each "
           "repeat is thinner than the one before. Any value but 0 counts as on.", 0),
    {.symbol = "loop_hp_freq", .name = "Loop High-pass Frequency", .short_name = "Loop HP Freq",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::loop_filters,
     .comment = "Cutoff frequency of the loop high-pass in Hz. The filter holds it between 1 Hz and 0.49 "
                "times the sample rate.",
     .has_range = true, .minimum = 20, .maximum = 20000, .has_default = true, .default_value = 150,
     .unit = port_unit::hz, .properties = PROPERTY_LOGARITHMIC},
    {.symbol = "loop_hp_q", .name = "Loop High-pass Q", .short_name = "Loop HP Q",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::loop_filters,
     .comment = "Resonance (Q) of the loop high-pass; 0.707 gives the flattest response. Above 1.4 it is "
                "held at 1.4, and a value at or below 0 counts as 0.001.",
     .has_range = true, .minimum = 0.1f, .maximum = 1.4f, .has_default = true, .default_value = 0.707f},
    {.symbol = "tempo_out", .name = "Tempo in Use", .short_name = "Tempo in Use",
     .direction = port_direction::output, .type = port_type::control, .group = port_group::tempo,
     .comment = "The tempo in beats per minute that the delay times are currently set from.",
     .has_range = true, .minimum = 20, .maximum = 300, .unit = port_unit::bpm},
    {.symbol = "transport", .name = "Host Transport", .short_name = "Host Transport",
     .direction = port_direction::input, .type = port_type::atom, .group = port_group::tempo,
     .comment = "The host's transport, as time:Position objects. The tempo of the latest position that "
                "carries one counts as the host's tempo from then on, in place of Host Tempo; it sets the "
                "delay times when Tempo Source is Host.",
     .properties = PROPERTY_CONNECTION_OPTIONAL},
    {.symbol = "time_mode_l", .name = "Left Time Mode", .short_name = "Left Time Mode",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::note_values,
     .comment = "What sets the left delay time: Left Division at the tempo in use (Note) or Left Time "
                "(Milliseconds), which tempo changes leave where it is. Any value but 0 counts as "
                "Milliseconds.",
     .has_range = true, .minimum = 0, .maximum = 1, .has_default = true, .default_value = 0,
     .properties = PROPERTY_INTEGER | PROPERTY_ENUMERATION, .scale_points = TIME_MODES},
    {.symbol = "time_mode_r", .name = "Right Time Mode", .short_name = "Right Time Mode",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::note_values,
     .comment = "What sets the right delay time: Right Division at the tempo in use (Note) or Right "
                "Time (Milliseconds), which tempo changes leave where it is. Any value but 0 counts as "
                "Milliseconds.",
     .has_range = true, .minimum = 0, .maximum = 1, .has_default = true, .default_value = 0,
     .properties = PROPERTY_INTEGER | PROPERTY_ENUMERATION, .scale_points = TIME_MODES},
    {.symbol = "time_ms_l", .name = "Left Time", .short_name = "Left Time",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::note_values,
     .comment = "The left delay time in milliseconds when Left Time Mode is Milliseconds. Below 1 ms, "
                "or not a number, it counts as 1 ms; a time longer than the delay line holds is held "
                "at the longest.",
     .has_range = true, .minimum = 1, .maximum = 16000, .has_default = true, .default_value = 500,
     .unit = port_unit::ms, .properties = PROPERTY_LOGARITHMIC},
    {.symbol = "time_ms_r", .name = "Right Time", .short_name = "Right Time",
     .direction = port_direction::input, .type = port_type::control, .group = port_group::note_values,
     .comment = "The right delay time in milliseconds when Right Time Mode is Milliseconds. Below 1 ms, "
                "or not a number, it counts as 1 ms; a time longer than the delay line holds is held "
                "at the longest.",
     .has_range = true, .minimum = 1, .maximum = 16000, .has_default = true, .default_value = 375,
     .unit = port_unit::ms, .properties = PROPERTY_LOGARITHMIC},
    {.symbol = "level_in_l", .name = "Left Input Level", .short_name = "Left In Level",
     .direction = port_direction::output, .type = port_type::control, .group = port_group::meters,
     .comment = "The peak of the left input over the last block, in dBFS; silence reads -90 dB, and "
                "a sample that is not finite reads 0 dB.",
     .has_range = true, .minimum = -90, .maximum = 12, .unit = port_unit::db},
    {.symbol = "level_in_r", .name = "Right Input Level", .short_name = "Right In Level",
     .direction = port_direction::output, .type = port_type::control, .group = port_group::meters,
     .comment = "The peak of the right input over the last block, in dBFS; silence reads -90 dB, and "
                "a sample that is not finite reads 0 dB.",
     .has_range = true, .minimum = -90, .maximum = 12, .unit = port_unit::db},
    {.symbol = "level_out_l", .name = "Left Output Level", .short_name = "Left Out Level",
     .direction = port_direction::output, .type = port_type::control, .group = port_group::meters,
     .comment = "The peak of the left output over the last block, in dBFS; silence reads -90 dB, and "
                "a sample that is not finite reads 0 dB.",
     .has_range = true, .minimum = -90, .maximum = 12, .unit = port_unit::db},
    {.symbol = "level_out_r", .name = "Right Output Level", .short_name = "Right Out Level",
     .direction = port_direction::output, .type = port_type::control, .group = port_group::meters,
     .comment = "The peak of the right output over the last block, in dBFS; silence reads -90 dB, and "
                "a sample that is not finite reads 0 dB.",
     .has_range = true, .minimum = -90, .maximum = 12, .unit = port_unit::db},
};

// Small displays show 16 characters of a short name.
inline constexpr uint32_t SHORT_NAME_MAX = 16;
// The lambda is evaluated by the compiler, so a short name that breaks the limit stops the build
// and costs nothing at run time.
static_assert([] {
    for (const port_info& p : PORT_TABLE) {
        uint32_t length = 0;
        // Counts chars up to the terminator, not letters: a letter that UTF-8 stores in two bytes
        // counts twice.
        while (p.short_name[length] != '\0') {
            ++length;
        }
        // An empty name is refused as well as one that is too long. Exactly 16 characters still
        // pass; "Right Time Mode" has 15.
        if (length == 0 || length > SHORT_NAME_MAX) {
            return false;
        }
    }
    return true;
}(), "every short name fits a small display");

// The single test that decides which ports enter CONTROL_INPUT_PORTS. Both the count and the list
// call it, which keeps them in agreement.
constexpr bool is_control_input(const port_info& p)
{
    // Both conditions matter: the type alone would let in the tempo output and the meters, the
    // direction alone the audio inputs and the transport.
    return p.type == port_type::control && p.direction == port_direction::input;
}

// The control inputs, in index order: the order of the engine's snapshot.
inline constexpr uint32_t CONTROL_INPUT_PORT_COUNT = [] {
    // Counting comes first because the size of the array below must be known before it can be
    // filled. The result is 32: ports 4 to 31 give 28, and ports 34 to 37 give 4.
    uint32_t n = 0;
    for (const port_info& p : PORT_TABLE) {
        n += is_control_input(p) ? 1 : 0;
    }
    return n;
}();

// Maps a slot to a port index: slot 0 is port 4, slot 27 is port 31, slot 28 is port 34 and slot
// 31 is port 37. Code that stores one value per control input has to use the slot, not the port
// index, to find its place. A control input added at the end of the table takes the next slot and
// leaves the earlier ones where they are.
inline constexpr std::array<uint32_t, CONTROL_INPUT_PORT_COUNT> CONTROL_INPUT_PORTS = [] {
    // The braces zero the array. Every slot is overwritten below, since the loop applies the same
    // test that gave the size.
    std::array<uint32_t, CONTROL_INPUT_PORT_COUNT> ports{};
    uint32_t n = 0;
    // Goes by index rather than by row, because a row does not know its own index and the index is
    // what gets stored.
    for (uint32_t i = 0; i < PORT_COUNT; ++i) {
        if (is_control_input(PORT_TABLE[i])) {
            // n advances only on a match, so the slots are filled without gaps and in rising order
            // of port index.
            ports[n++] = i;
        }
    }
    return ports;
}();

}  // namespace ostrevo
