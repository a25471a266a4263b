// The per-sample loop, written once and specialised at compile time by the
// switches that hold for a whole block, so that a switched-off filter, the
// routing mode and an idle oscillator cost no test per sample.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/biquad.hpp"
#include "dsp/delay_line.hpp"
#include "dsp/stereo.hpp"
#include "engine/block_values.hpp"
#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"

namespace ostrevo {

enum flow_feature : unsigned {
    FLOW_IN_LP = 1u << 0,
    FLOW_IN_HP = 1u << 1,
    FLOW_LOOP_LP = 1u << 2,
    FLOW_LOOP_HP = 1u << 3,
    FLOW_PING_PONG = 1u << 4,
    // Depth at exactly 0 and gliding nowhere: the oscillator stays at rest
    // for the whole block (offsets 0, phase held at 0).
    FLOW_MOD_IDLE = 1u << 5,
    // Running at the start of the block, and so for all of it: no state
    // changes inside a block but at the start, and the fade factor is 1.
    FLOW_RUNNING = 1u << 6,
    FLOW_VARIANTS = 1u << 7,
    // Bypassed with the effect switched off: nothing but the dry path for
    // the whole block, whatever the other switches say.
    FLOW_BYPASS_HOLD = FLOW_VARIANTS,
    FLOW_TABLE_SIZE = FLOW_VARIANTS + 1,
};

inline unsigned flow_features(const delay_instance& self, const block_values& b)
{
    if (self.engage == ENGAGE_BYPASSED && b.enable == 0.0f) {
        return FLOW_BYPASS_HOLD;
    }
    unsigned f = 0;
    f |= b.in_lp.enable != 0.0f ? FLOW_IN_LP : 0u;
    f |= b.in_hp.enable != 0.0f ? FLOW_IN_HP : 0u;
    f |= b.loop_lp.enable != 0.0f ? FLOW_LOOP_LP : 0u;
    f |= b.loop_hp.enable != 0.0f ? FLOW_LOOP_HP : 0u;
    f |= b.ping_pong != 0.0f ? FLOW_PING_PONG : 0u;
    f |= (self.mod_depth == 0.0f && b.depth_step == 0.0f) ? FLOW_MOD_IDLE : 0u;
    f |= self.engage == ENGAGE_RUNNING ? FLOW_RUNNING : 0u;
    return f;
}

namespace flow_detail {

constexpr float SMOOTH_KEEP = 0.99f;
constexpr float BYPASS_DRY_STEP = 0.01f;
constexpr float PRIMING_SEND_STEP = 0.01f;
constexpr float MONO_SUM_GAIN = 0.707f;
constexpr float NORMALISER_THRESHOLD = 0.89f;

// Envelope follower with a fast attack and a slow release; above 0.89 the
// envelope is divided out, which holds the echoes near full scale even at
// 100 % feedback.
[[gnu::always_inline]] inline float normalise(float wet, float& env, float attack, float release)
{
    const float a = std::fabs(wet);
    const float coefficient = a > env ? attack : release;
    env = std::fma(env - a, coefficient, a);
    return env > NORMALISER_THRESHOLD ? wet / env : wet;
}

// The coefficient check of a filter pair, made once for a block in which
// every call passes the same arguments.
template <bool highpass>
[[gnu::always_inline]] inline void prepare_pair(biquad& left, biquad& right,
                                                const filter_setting& setting, double rate)
{
    if constexpr (highpass) {
        biquad_prepare_highpass(left, setting.freq, setting.q, rate);
        biquad_prepare_highpass(right, setting.freq, setting.q, rate);
    } else {
        biquad_prepare_lowpass(left, setting.freq, setting.q, rate);
        biquad_prepare_lowpass(right, setting.freq, setting.q, rate);
    }
}

// A filter pair in the block's locals. Unless `prepared`, each call checks
// the coefficients first.
template <bool highpass, bool prepared>
[[gnu::always_inline]] inline stereo filter_pair(biquad& left, biquad& right, stereo x,
                                                 const filter_setting& setting, double rate)
{
    if constexpr (!prepared) {
        prepare_pair<highpass>(left, right, setting, rate);
    }
    const float y_l = biquad_filter(left, x[0]);
    const float y_r = biquad_filter(right, x[1]);
    return stereo{y_l, y_r};
}

}  // namespace flow_detail

template <unsigned F>
[[gnu::always_inline]] inline void signal_flow_body(delay_instance& self,
                                                    const block_values& block, uint32_t n)
{
    using namespace flow_detail;
    constexpr bool in_lp = (F & FLOW_IN_LP) != 0;
    constexpr bool in_hp = (F & FLOW_IN_HP) != 0;
    constexpr bool loop_lp = (F & FLOW_LOOP_LP) != 0;
    constexpr bool loop_hp = (F & FLOW_LOOP_HP) != 0;
    constexpr bool ping_pong = (F & FLOW_PING_PONG) != 0;
    constexpr bool mod_idle = (F & FLOW_MOD_IDLE) != 0;
    constexpr bool running = (F & FLOW_RUNNING) != 0;
    constexpr bool bypass_hold = F == FLOW_BYPASS_HOLD;
    // The input filters run in the first sample of every block that is not
    // held in bypass, the loop filters in every sample of a running block:
    // there one cache check before the loop stands for all of them.
    constexpr bool loop_prepared = running;

    // A private copy: the compiler need not reload it after every store to
    // an output buffer or a line, which might otherwise alias it.
    const block_values b = block;

    // Advanced state lives in locals for the block and is stored back once.
    float dry_gain = self.dry_gain;
    float wet_gain = self.wet_gain;
    float send_gain = self.send_gain;
    float feedback_gain = self.feedback_gain;
    float crossfeed_gain = self.crossfeed_gain;
    float delay_l = self.delay_l;
    float delay_r = self.delay_r;
    float env_l = self.env_l;
    float env_r = self.env_r;
    int32_t engage = self.engage;
    int32_t fade_pos = self.fade_pos;
    int32_t write_pos = self.write_pos;
    modulation_state mod{self.mod_depth, self.last_mod_rate, self.mod_invert_latched,
                         self.lfo_increment, self.lfo_phase};
    biquad in_lp_l = self.in_lp_l;
    biquad in_lp_r = self.in_lp_r;
    biquad in_hp_l = self.in_hp_l;
    biquad in_hp_r = self.in_hp_r;
    biquad loop_lp_l = self.loop_lp_l;
    biquad loop_lp_r = self.loop_lp_r;
    biquad loop_hp_l = self.loop_hp_l;
    biquad loop_hp_r = self.loop_hp_r;

    const double rate = self.sample_rate;
    const float env_attack = self.env_attack;
    const float env_release = self.env_release;
    const float lfo_increment_per_hz = self.lfo_increment_per_hz;
    const int32_t fade_length = self.fade_length;
    const uint32_t guard = self.guard;
    const float* in_l = self.in_l;
    const float* in_r = self.in_r;
    float* out_l = self.out_l;
    float* out_r = self.out_r;
    float* line_l = self.line_l;
    float* line_r = self.line_r;

    if constexpr (!bypass_hold) {
        if constexpr (in_lp) {
            prepare_pair<false>(in_lp_l, in_lp_r, b.in_lp, rate);
        }
        if constexpr (in_hp) {
            prepare_pair<true>(in_hp_l, in_hp_r, b.in_hp, rate);
        }
    }
    if constexpr (loop_prepared) {
        if constexpr (loop_lp) {
            prepare_pair<false>(loop_lp_l, loop_lp_r, b.loop_lp, rate);
        }
        if constexpr (loop_hp) {
            prepare_pair<true>(loop_hp_l, loop_hp_r, b.loop_hp, rate);
        }
    }

    for (uint32_t k = 0; k < n; ++k) {
        dry_gain = dry_gain * SMOOTH_KEEP;
        const float x_l = in_l[k];

        // Bypass: only the dry gain moves, gliding to unity.
        const auto bypass_sample = [&] {
            dry_gain = dry_gain + BYPASS_DRY_STEP;
            out_l[k] = dry_gain * x_l;
            out_r[k] = in_r[k] * dry_gain;
        };
        if constexpr (bypass_hold) {
            bypass_sample();
            continue;
        }

        float send_increment = b.send_step;
        if constexpr (!running) {
            if (engage == ENGAGE_BYPASSED) [[unlikely]] {
                if (b.enable == 0.0f) {
                    bypass_sample();
                    continue;
                }
                // Switched on: refill the lines from the start.
                engage = ENGAGE_PRIMING;
                write_pos = 0;
                send_increment = PRIMING_SEND_STEP;
            }
        }

        crossfeed_gain = std::fma(crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step);
        send_gain = std::fma(send_gain, SMOOTH_KEEP, send_increment);
        wet_gain = std::fma(wet_gain, SMOOTH_KEEP, b.wet_step);
        feedback_gain = std::fma(feedback_gain, SMOOTH_KEEP, b.feedback_step);
        // The dry smoother alone is not fused: x 0.99 above, + step here.
        dry_gain = dry_gain + b.dry_step;
        delay_lengths_smooth(delay_l, delay_r, b.delay_step_l, b.delay_step_r);
        stereo offset{0.0f, 0.0f};
        if constexpr (mod_idle) {
            mod.lfo_phase = 0.0f;
        } else {
            const modulation_offsets o = modulation_advance(
                mod, lfo_increment_per_hz, rate, b.depth_step, b.mod_rate_in_use, b.mod_invert);
            offset = stereo{o.left, o.right};
        }

        const float x_r = in_r[k];
        const stereo x{x_l, x_r};

        wet_path path{true, 1.0f};
        if constexpr (!running) {
            path = engagement_step(engage, fade_pos, fade_length, write_pos, guard, b.fade_step,
                                   delay_l, delay_r);
        }
        stereo norm{0.0f, 0.0f};
        if (path.audible) [[likely]] {
            // Read side by side but each with its own branches: the rare wraps
            // are predicted, so no select lengthens the path to the loads.
            stereo wet{delay_line_read(line_l, write_pos, delay_l, offset[0]),
                       delay_line_read(line_r, write_pos, delay_r, offset[1])};
            // Running, the factor is 1, and a line sample times 1 is itself.
            if constexpr (!running) {
                wet = wet * path.fade_factor;
            }
            if constexpr (loop_lp) {
                wet = filter_pair<false, loop_prepared>(loop_lp_l, loop_lp_r, wet, b.loop_lp, rate);
            }
            if constexpr (loop_hp) {
                wet = filter_pair<true, loop_prepared>(loop_hp_l, loop_hp_r, wet, b.loop_hp, rate);
            }
            norm = stereo{normalise(wet[0], env_l, env_attack, env_release),
                          normalise(wet[1], env_r, env_attack, env_release)};
        }

        // The input on its way into the filters and the lines: a sample that
        // is not finite counts as silence there (the dry path keeps it).
        stereo send = stereo_select(stereo_finite(x), x, stereo_splat(0.0f));
        if constexpr (in_lp) {
            send = filter_pair<false, true>(in_lp_l, in_lp_r, send, b.in_lp, rate);
        }
        if constexpr (in_hp) {
            send = filter_pair<true, true>(in_hp_l, in_hp_r, send, b.in_hp, rate);
        }

        const stereo crossed = stereo_swap(norm) * crossfeed_gain;
        stereo write;
        if constexpr (ping_pong) {
            // The mono input enters the left line only; every echo crosses.
            write = stereo{std::fma(send_gain * MONO_SUM_GAIN, send[0] + send[1], crossed[0]),
                           crossed[1]};
        } else {
            write = stereo_fma(send, stereo_splat(send_gain),
                               stereo_fma(norm, stereo_splat(feedback_gain), crossed));
        }
        const stereo out = stereo_fma(stereo_splat(dry_gain), x, norm * wet_gain);
        out_l[k] = out[0];
        out_r[k] = out[1];
        delay_lines_write(line_l, line_r, write_pos, write[0], write[1]);
    }

    self.dry_gain = dry_gain;
    self.wet_gain = wet_gain;
    self.send_gain = send_gain;
    self.feedback_gain = feedback_gain;
    self.crossfeed_gain = crossfeed_gain;
    self.delay_l = delay_l;
    self.delay_r = delay_r;
    self.env_l = env_l;
    self.env_r = env_r;
    self.engage = engage;
    self.fade_pos = fade_pos;
    self.write_pos = write_pos;
    self.mod_depth = mod.mod_depth;
    self.last_mod_rate = mod.last_mod_rate;
    self.mod_invert_latched = mod.mod_invert_latched;
    self.lfo_increment = mod.lfo_increment;
    self.lfo_phase = mod.lfo_phase;
    self.in_lp_l = in_lp_l;
    self.in_lp_r = in_lp_r;
    self.in_hp_l = in_hp_l;
    self.in_hp_r = in_hp_r;
    self.loop_lp_l = loop_lp_l;
    self.loop_lp_r = loop_lp_r;
    self.loop_hp_l = loop_hp_l;
    self.loop_hp_r = loop_hp_r;
}

}  // namespace ostrevo
