// The values the UI shows: every port's latest value as the host reported
// it or the user set it, and what the picture is computed from.
#pragma once

#include <array>

#include "dsp/control_rules.hpp"
#include "dsp/echo_decay.hpp"
#include "dsp/echo_train.hpp"
#include "ui/port_table.hpp"

namespace ostrevo::ui {

inline constexpr double FALLBACK_SAMPLE_RATE = 48000.0;  // when the host names none

struct ui_model {
    std::array<float, UI_PORT_COUNT> values;  // by port index; audio ports unused
    double sample_rate;                       // Hz
    bool tempo_out_known;                     // the host has reported Tempo in Use
};

inline ui_model ui_model_default(double sample_rate)
{
    ui_model m{};
    for (const control_info& c : CONTROLS) {
        m.values[c.port] = c.default_value;
    }
    // The meters read silence until the host reports a level.
    for (uint32_t port = PORT_METERS_BEGIN; port < PORT_METERS_BEGIN + METER_PORT_COUNT; ++port) {
        m.values[port] = PORT_TABLE[port].minimum;
    }
    m.sample_rate = sample_rate;
    m.tempo_out_known = false;
    return m;
}

// Tempo in Use as the plug-in reports it; until it has, what the tempo
// ports select.
inline float model_tempo_in_use(const ui_model& m)
{
    if (m.tempo_out_known) {
        return m.values[TEMPO_OUT_PORT];
    }
    return tempo_in_use(m.values[PORT_TEMPO_SOURCE], m.values[PORT_TEMPO], m.values[PORT_TEMPO_ALT]);
}

// The transport sets the tempo and the Host Tempo control's value is not
// the one in use: the knob shows the transport's and is not to be turned.
inline bool host_tempo_overridden(const ui_model& m)
{
    return m.values[PORT_TEMPO_SOURCE] == 1.0f && m.tempo_out_known &&
           m.values[TEMPO_OUT_PORT] != m.values[PORT_TEMPO_ALT];
}

// What a control shows: its value, or the transport's tempo on the
// overridden Host Tempo knob.
inline float model_shown_value(const ui_model& m, uint32_t port)
{
    return port == PORT_TEMPO_ALT && host_tempo_overridden(m) ? m.values[TEMPO_OUT_PORT]
                                                               : m.values[port];
}

// A side is in milliseconds as the processing reads its mode: anything
// but 0.
inline bool side_in_ms(const ui_model& m, uint32_t mode_port)
{
    return m.values[mode_port] != 0.0f;
}

// A control whose value has no effect in the current setting is drawn
// faint: the tempo that is not selected, and every tempo control while
// both sides are in milliseconds; Feedback in ping-pong; the settings of a
// filter or of the modulation that is off.
inline bool control_in_use(const ui_model& m, uint32_t port)
{
    const auto on = [&](uint32_t p) { return m.values[p] != 0.0f; };
    const bool tempo_heard = !side_in_ms(m, PORT_TIME_MODE_L) || !side_in_ms(m, PORT_TIME_MODE_R);
    switch (port) {
    case PORT_TEMPO_SOURCE: return tempo_heard;
    case PORT_TEMPO: return tempo_heard && m.values[PORT_TEMPO_SOURCE] != 1.0f;
    case PORT_TEMPO_ALT: return tempo_heard && m.values[PORT_TEMPO_SOURCE] == 1.0f;
    case PORT_FEEDBACK: return !on(PORT_PING_PONG);
    case PORT_MOD_INVERT:
    case PORT_MOD_DEPTH_MS:
    case PORT_MOD_RATE: return on(PORT_MOD_ENABLE);
    case PORT_IN_LP_FREQ:
    case PORT_IN_LP_Q: return on(PORT_IN_LP_ENABLE);
    case PORT_IN_HP_FREQ:
    case PORT_IN_HP_Q: return on(PORT_IN_HP_ENABLE);
    case PORT_LOOP_LP_FREQ:
    case PORT_LOOP_LP_Q: return on(PORT_LOOP_LP_ENABLE);
    case PORT_LOOP_HP_FREQ:
    case PORT_LOOP_HP_Q: return on(PORT_LOOP_HP_ENABLE);
    default: return true;
    }
}

// The note value menu and the milliseconds knob of a side take the same
// place: the mode shows one of them, and the other takes no pointer, keys
// or focus.
inline bool control_shown(const ui_model& m, uint32_t control)
{
    switch (CONTROLS[control].port) {
    case PORT_DIVISION_L: return !side_in_ms(m, PORT_TIME_MODE_L);
    case PORT_DIVISION_R: return !side_in_ms(m, PORT_TIME_MODE_R);
    case PORT_TIME_MS_L: return side_in_ms(m, PORT_TIME_MODE_L);
    case PORT_TIME_MS_R: return side_in_ms(m, PORT_TIME_MODE_R);
    default: return true;
    }
}

// The control shown in a control's place: itself, or the twin its side's
// time mode shows instead.
inline uint32_t control_in_place_of(const ui_model& m, uint32_t control)
{
    if (control_shown(m, control)) {
        return control;
    }
    const uint32_t twins[][2] = {{PORT_DIVISION_L, PORT_TIME_MS_L}, {PORT_DIVISION_R, PORT_TIME_MS_R}};
    for (const auto& t : twins) {
        for (int i = 0; i < 2; ++i) {
            if (CONTROLS[control].port == t[i]) {
                return control_index_of(t[1 - i]);
            }
        }
    }
    return control;
}

inline echo_controls model_echo_controls(const ui_model& m)
{
    return {model_tempo_in_use(m),       m.values[PORT_DIVISION_L],  m.values[PORT_DIVISION_R],
            m.values[PORT_FEEDBACK],     m.values[PORT_CROSSFEED],   m.values[PORT_PING_PONG],
            m.values[PORT_WET_LEVEL],    m.values[PORT_TIME_MODE_L], m.values[PORT_TIME_MODE_R],
            m.values[PORT_TIME_MS_L],    m.values[PORT_TIME_MS_R]};
}

// The filters as the ports set them.
inline echo_filters model_echo_filters(const ui_model& m)
{
    auto section = [&](uint32_t enable) {
        return filter_controls{m.values[enable], m.values[enable + 1], m.values[enable + 2]};
    };
    return {section(PORT_IN_LP_ENABLE), section(PORT_IN_HP_ENABLE), section(PORT_LOOP_LP_ENABLE),
            section(PORT_LOOP_HP_ENABLE)};
}

}  // namespace ostrevo::ui
