// The echo's state: everything the engine carries from one block to the
// next, in the instance's one allocation. The port buffers are the LV2
// glue's (plugin/); the engine sees only the control snapshot and the
// block's audio buffers.
#pragma once

#include <cstdint>

#include "dsp/biquad.hpp"
#include "dsp/delay_line.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/stereo.hpp"
#include "engine/free_time.hpp"

namespace ostrevo {

// Fixed for an instance by its sample rate.
struct echo_constants {
    double sample_rate;  // Hz
    int32_t fade_length;  // samples (50 ms)
    uint32_t modulation_guard;  // samples (5 ms): room kept for the modulation
    float lfo_increment_per_hz;  // radians per sample, per Hz of rate
    float env_attack;  // the normaliser's envelope coefficients
    float env_release;
};

// What the block update keeps: each target, and the port value it was
// formed from, so that a port that stands costs no conversion.
struct block_caches {
    float last_dry_db;
    float last_wet_db;
    float last_crossfeed_pct;
    float last_feedback_pct;
    float last_tempo;  // bpm
    float last_division_l;
    float last_division_r;
    float target_delay_l;  // samples
    float target_delay_r;  // samples
    float crossfeed_target;
    float feedback_target;
    float dry_target;
    float wet_target;
    free_time_cache free_time;
};

// What the samples carry on from one block to the next besides the lines
// and the filters: loaded whole before a block's first sample and stored
// whole after its last, by the plain flow and the fast loop alike. It has
// no padding, so that a copy of it is all values: every byte of the state
// is one that a start or a block writes (or leaves).
struct echo_carried {
    stereo env;  // the normaliser's envelopes, left and right
    float dry_gain;
    float wet_gain;
    float send_gain;
    float feedback_gain;
    float crossfeed_gain;
    float delay_l;  // samples
    float delay_r;  // samples
    modulation_state mod;
    int32_t engage;  // an engage_state, or any other value (all silent)
    int32_t fade_pos;
    int32_t write_pos;
    // Restarted (activate, or leaving the bypass) and not yet gone once round:
    // the slots at and past write_pos count as cleared.
    bool lines_fresh;
    bool unused[3];  // in place of padding; always false
};

struct echo_state {
    float line_l[DELAY_LINE_LENGTH];
    float line_r[DELAY_LINE_LENGTH];
    echo_carried carried;

    biquad loop_lp_l;
    biquad loop_lp_r;
    biquad loop_hp_l;
    biquad loop_hp_r;
    biquad in_lp_l;
    biquad in_lp_r;
    biquad in_hp_l;
    biquad in_hp_r;

    echo_constants constants;
    block_caches caches;
};

}  // namespace ostrevo
