// What the block update hands to the per-sample loop: everything the loop
// needs from the control ports, formed once per run call.
#pragma once

namespace ostrevo {

struct filter_setting {
    float enable;  // switch: off only at exactly 0
    float freq;  // Hz
    float q;
};

struct block_values {
    float tempo_in_use;  // bpm
    float mod_depth_in_use;  // ms
    float mod_rate_in_use;  // Hz

    // Per-sample increments of the smoothers: target * 0.01 (0.001 for the
    // delay lengths).
    float dry_step;
    float wet_step;
    float send_step;
    float feedback_step;
    float crossfeed_step;
    float depth_step;
    float delay_step_l;
    float delay_step_r;
    float fade_step;  // 1 / fade_length

    // Port values as read at the start of the block.
    float enable;
    float ping_pong;
    float mod_invert;
    filter_setting in_lp;
    filter_setting in_hp;
    filter_setting loop_lp;
    filter_setting loop_hp;
};

}  // namespace ostrevo
