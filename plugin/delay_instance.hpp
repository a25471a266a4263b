// The instance record: all state of one plug-in instance, in one allocation.
#pragma once

#include <cstdint>

#include "dsp/biquad.hpp"
#include "dsp/delay_capacity.hpp"
#include "engine/steady_block.hpp"
#include "plugin/ports.hpp"
#include "plugin/transport.hpp"
#include "plugin/transport_tempo.hpp"

namespace ostrevo {

enum engage_state : int32_t {
    ENGAGE_FADE_IN = 0,
    ENGAGE_FADE_OUT = 1,
    ENGAGE_BYPASSED = 2,
    ENGAGE_PRIMING = 3,
    ENGAGE_RUNNING = 4,
};

struct delay_instance {
    double sample_rate;  // Hz
    float line_l[DELAY_LINE_LENGTH];
    float line_r[DELAY_LINE_LENGTH];

    // Control ports 4 to 32, in index order.
    const float* enable;
    const float* trails;
    const float* tempo_source;
    const float* ping_pong;
    const float* tempo;
    const float* tempo_alt;
    const float* division_l;
    const float* division_r;
    const float* feedback;
    const float* crossfeed;
    const float* dry_level;
    const float* wet_level;
    const float* mod_enable;
    const float* mod_invert;
    const float* mod_depth_ms;
    const float* mod_rate;
    const float* in_lp_enable;
    const float* in_lp_freq;
    const float* in_lp_q;
    const float* in_hp_enable;
    const float* in_hp_freq;
    const float* in_hp_q;
    const float* loop_lp_enable;
    const float* loop_lp_freq;
    const float* loop_lp_q;
    const float* loop_hp_enable;
    const float* loop_hp_freq;
    const float* loop_hp_q;
    float* tempo_out;

    biquad loop_lp_l;
    biquad loop_lp_r;
    biquad loop_hp_l;
    biquad loop_hp_r;
    biquad in_lp_l;
    biquad in_lp_r;
    biquad in_hp_l;
    biquad in_hp_r;

    // Audio ports 0 to 3: the host's buffers of the current block.
    const float* in_l;
    const float* in_r;
    float* out_l;
    float* out_r;
    // The mixer-strip picture's state, made by the descriptor's instantiate
    // (NULL for instances made otherwise, or without memory for it).
    struct inline_display* display;

    int32_t engage;  // an engage_state, or any other value (all silent)

    // What carries a value from sample to sample, side by side so that the
    // test for values that are not finite takes them in three vectors.
    float dry_gain;
    float wet_gain;
    float send_gain;
    float feedback_gain;
    float crossfeed_gain;
    float delay_l;  // samples
    float delay_r;  // samples
    float mod_depth;  // ms
    float lfo_phase;  // radians
    float env_l;
    float env_r;
    float lfo_increment;  // radians per sample

    float last_dry_db;
    float last_wet_db;
    float last_crossfeed_pct;
    float last_feedback_pct;
    float last_mod_rate;  // Hz
    float mod_invert_latched;
    float last_tempo;  // bpm
    float last_division_l;
    float last_division_r;
    float lfo_increment_per_hz;
    int32_t fade_length;  // samples (50 ms)
    int32_t fade_pos;
    int32_t write_pos;
    // Restarted (activate, or leaving the bypass) and not yet gone once round:
    // the slots at and past write_pos count as cleared.
    bool lines_fresh;
    uint32_t guard;  // samples (5 ms)
    float target_delay_l;  // samples
    float target_delay_r;  // samples
    float crossfeed_target;
    float feedback_target;
    float dry_target;
    float wet_target;
    float env_attack;
    float env_release;

    steady_block steady;

    // Port 33 and what it has brought; the control snapshot reads the tempo.
    transport_port transport;
    transport_tempo tempo_from_transport;

    // What a control port that the host leaves unconnected (or connects to
    // NULL) reads: its default. The tempo output then writes here too.
    float unconnected[PORT_CONTROLS_END];
};

}  // namespace ostrevo
