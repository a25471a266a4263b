// The per-sample loop, written once and specialised at compile time by the
// switches that hold for a whole block, so that a switched-off filter, the
// routing mode and an idle oscillator cost no test per sample.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/biquad.hpp"
#include "dsp/delay_line.hpp"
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
    FLOW_VARIANTS = 1u << 6,
};

inline unsigned flow_features(const delay_instance& self, const block_values& b)
{
    unsigned f = 0;
    f |= b.in_lp.enable != 0.0f ? FLOW_IN_LP : 0u;
    f |= b.in_hp.enable != 0.0f ? FLOW_IN_HP : 0u;
    f |= b.loop_lp.enable != 0.0f ? FLOW_LOOP_LP : 0u;
    f |= b.loop_hp.enable != 0.0f ? FLOW_LOOP_HP : 0u;
    f |= b.ping_pong != 0.0f ? FLOW_PING_PONG : 0u;
    f |= (self.mod_depth == 0.0f && b.depth_step == 0.0f) ? FLOW_MOD_IDLE : 0u;
    return f;
}

namespace flow_detail {

constexpr float SMOOTH_KEEP = 0.99f;
constexpr float BYPASS_DRY_STEP = 0.01f;
constexpr float PRIMING_SEND_STEP = 0.01f;
constexpr float MONO_SUM_GAIN = 0.707f;
constexpr float NORMALISER_THRESHOLD = 0.89f;

// The input on its way into the filters and the lines: a sample that is not
// finite counts as silence there (the dry path keeps it as it is).
[[gnu::always_inline]] inline float sendable(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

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

}  // namespace flow_detail

template <unsigned F>
[[gnu::always_inline]] inline void signal_flow_body(delay_instance& self, const block_values& b,
                                                    uint32_t n)
{
    using namespace flow_detail;
    constexpr bool in_lp = (F & FLOW_IN_LP) != 0;
    constexpr bool in_hp = (F & FLOW_IN_HP) != 0;
    constexpr bool loop_lp = (F & FLOW_LOOP_LP) != 0;
    constexpr bool loop_hp = (F & FLOW_LOOP_HP) != 0;
    constexpr bool ping_pong = (F & FLOW_PING_PONG) != 0;
    constexpr bool mod_idle = (F & FLOW_MOD_IDLE) != 0;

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

    for (uint32_t k = 0; k < n; ++k) {
        dry_gain = dry_gain * SMOOTH_KEEP;
        const float x_l = in_l[k];

        float send_increment = b.send_step;
        if (engage == ENGAGE_BYPASSED) [[unlikely]] {
            if (b.enable == 0.0f) {
                // Bypass: only the dry gain moves, gliding to unity.
                dry_gain = dry_gain + BYPASS_DRY_STEP;
                out_l[k] = dry_gain * x_l;
                out_r[k] = in_r[k] * dry_gain;
                continue;
            }
            // Switched on: refill the lines from the start.
            engage = ENGAGE_PRIMING;
            write_pos = 0;
            send_increment = PRIMING_SEND_STEP;
        }

        crossfeed_gain = std::fma(crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step);
        send_gain = std::fma(send_gain, SMOOTH_KEEP, send_increment);
        wet_gain = std::fma(wet_gain, SMOOTH_KEEP, b.wet_step);
        feedback_gain = std::fma(feedback_gain, SMOOTH_KEEP, b.feedback_step);
        // The dry smoother alone is not fused: x 0.99 above, + step here.
        dry_gain = dry_gain + b.dry_step;
        delay_lengths_smooth(delay_l, delay_r, b.delay_step_l, b.delay_step_r);
        modulation_offsets offset{0.0f, 0.0f};
        if constexpr (mod_idle) {
            mod.lfo_phase = 0.0f;
        } else {
            offset = modulation_advance(mod, lfo_increment_per_hz, rate, b.depth_step,
                                        b.mod_rate_in_use, b.mod_invert);
        }

        const float x_r = in_r[k];

        const wet_path path = engagement_step(engage, fade_pos, fade_length, write_pos, guard,
                                              b.fade_step, delay_l, delay_r);
        float norm_l = 0.0f;
        float norm_r = 0.0f;
        if (path.audible) [[likely]] {
            float wet_l = delay_line_read(line_l, write_pos, delay_l, offset.left) * path.fade_factor;
            float wet_r =
                delay_line_read(line_r, write_pos, delay_r, offset.right) * path.fade_factor;
            if constexpr (loop_lp) {
                wet_l = biquad_lowpass(self.loop_lp_l, wet_l, b.loop_lp.freq, b.loop_lp.q, rate);
                wet_r = biquad_lowpass(self.loop_lp_r, wet_r, b.loop_lp.freq, b.loop_lp.q, rate);
            }
            if constexpr (loop_hp) {
                wet_l = biquad_highpass(self.loop_hp_l, wet_l, b.loop_hp.freq, b.loop_hp.q, rate);
                wet_r = biquad_highpass(self.loop_hp_r, wet_r, b.loop_hp.freq, b.loop_hp.q, rate);
            }
            norm_l = normalise(wet_l, env_l, env_attack, env_release);
            norm_r = normalise(wet_r, env_r, env_attack, env_release);
        }

        float send_l = sendable(x_l);
        float send_r = sendable(x_r);
        if constexpr (in_lp) {
            send_l = biquad_lowpass(self.in_lp_l, send_l, b.in_lp.freq, b.in_lp.q, rate);
            send_r = biquad_lowpass(self.in_lp_r, send_r, b.in_lp.freq, b.in_lp.q, rate);
        }
        if constexpr (in_hp) {
            send_l = biquad_highpass(self.in_hp_l, send_l, b.in_hp.freq, b.in_hp.q, rate);
            send_r = biquad_highpass(self.in_hp_r, send_r, b.in_hp.freq, b.in_hp.q, rate);
        }

        float write_l;
        float write_r;
        if constexpr (ping_pong) {
            // The mono input enters the left line only; every echo crosses.
            write_l = std::fma(send_gain * MONO_SUM_GAIN, send_l + send_r, norm_r * crossfeed_gain);
            write_r = norm_l * crossfeed_gain;
        } else {
            write_l = std::fma(send_l, send_gain,
                               std::fma(norm_l, feedback_gain, norm_r * crossfeed_gain));
            write_r = std::fma(send_r, send_gain,
                               std::fma(norm_r, feedback_gain, norm_l * crossfeed_gain));
        }
        out_l[k] = std::fma(dry_gain, x_l, norm_l * wet_gain);
        out_r[k] = std::fma(dry_gain, x_r, norm_r * wet_gain);
        delay_lines_write(line_l, line_r, write_pos, write_l, write_r);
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
}

}  // namespace ostrevo
