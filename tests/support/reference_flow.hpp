#pragma once

// A plain transcription of the per-sample flow, one branch per switch and
// no specialisation, kept to check the optimised engine against.
#include "engine/block_values.hpp"
#include "plugin/delay_instance.hpp"

#include <cmath>

#include "dsp/biquad.hpp"
#include "dsp/delay_line.hpp"
#include "engine/engagement.hpp"

namespace ostrevo::test {

namespace reference_detail {

constexpr float SMOOTH_KEEP = 0.99f;
constexpr float BYPASS_DRY_STEP = 0.01f;
constexpr float PRIMING_SEND_STEP = 0.01f;
constexpr float MONO_SUM_GAIN = 0.707f;
constexpr float NORMALISER_THRESHOLD = 0.89f;

// The input as it travels into the filters and the lines: a sample that is
// not finite counts as silence there (the dry path keeps it as it is).
inline float sendable(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

// Envelope follower with a fast attack and slow release; above 0.89 the
// envelope is divided out, which holds the echoes near full scale even at
// 100 % feedback.
inline float normalise(float wet, float& env, float attack, float release)
{
    const float a = std::fabs(wet);
    const float coefficient = a > env ? attack : release;
    env = std::fma(env - a, coefficient, a);
    return env > NORMALISER_THRESHOLD ? wet / env : wet;
}

}  // namespace reference_detail

inline void reference_signal_flow(delay_instance& self, const block_values& b, uint32_t n)
{
    using namespace reference_detail;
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
    bool lines_fresh = self.lines_fresh;
    modulation_state mod{self.mod_depth, self.last_mod_rate, self.mod_invert_latched,
                         self.lfo_increment, self.lfo_phase};

    const double rate = self.sample_rate;
    const float* in_l = self.in_l;
    const float* in_r = self.in_r;
    float* out_l = self.out_l;
    float* out_r = self.out_r;

    for (uint32_t k = 0; k < n; ++k) {
        dry_gain = dry_gain * SMOOTH_KEEP;
        const float x_l = in_l[k];

        float send_increment = b.send_step;
        if (engage == ENGAGE_BYPASSED) {
            if (b.enable == 0.0f) {
                // Bypass: only the dry gain moves, gliding to unity. Both
                // inputs are read before either output is written.
                dry_gain = dry_gain + BYPASS_DRY_STEP;
                const float bypass_x_r = in_r[k];
                out_l[k] = dry_gain * x_l;
                out_r[k] = bypass_x_r * dry_gain;
                continue;
            }
            // Switched on: refill the lines from the start; what they held
            // counts as cleared.
            engage = ENGAGE_PRIMING;
            write_pos = 0;
            lines_fresh = true;
            send_increment = PRIMING_SEND_STEP;
        }

        crossfeed_gain = std::fma(crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step);
        send_gain = std::fma(send_gain, SMOOTH_KEEP, send_increment);
        wet_gain = std::fma(wet_gain, SMOOTH_KEEP, b.wet_step);
        feedback_gain = std::fma(feedback_gain, SMOOTH_KEEP, b.feedback_step);
        dry_gain = dry_gain + b.dry_step;
        delay_lengths_smooth(delay_l, delay_r, b.delay_step_l, b.delay_step_r);
        const modulation_offsets offset = modulation_advance(
            mod, self.lfo_increment_per_hz, rate, b.depth_step, b.mod_rate_in_use, b.mod_invert);

        const float x_r = in_r[k];

        const wet_path path = engagement_step(engage, fade_pos, self.fade_length, write_pos,
                                              self.guard, b.fade_step, delay_l, delay_r);
        float norm_l = 0.0f;
        float norm_r = 0.0f;
        if (path.audible) {
            float wet_l = delay_line_read(self.line_l, write_pos, delay_l, offset.left, lines_fresh) *
                          path.fade_factor;
            float wet_r = delay_line_read(self.line_r, write_pos, delay_r, offset.right, lines_fresh) *
                          path.fade_factor;
            if (b.loop_lp.enable != 0.0f) {
                wet_l = biquad_lowpass(self.loop_lp_l, wet_l, b.loop_lp.freq, b.loop_lp.q, rate);
                wet_r = biquad_lowpass(self.loop_lp_r, wet_r, b.loop_lp.freq, b.loop_lp.q, rate);
            }
            if (b.loop_hp.enable != 0.0f) {
                wet_l = biquad_highpass(self.loop_hp_l, wet_l, b.loop_hp.freq, b.loop_hp.q, rate);
                wet_r = biquad_highpass(self.loop_hp_r, wet_r, b.loop_hp.freq, b.loop_hp.q, rate);
            }
            norm_l = normalise(wet_l, env_l, self.env_attack, self.env_release);
            norm_r = normalise(wet_r, env_r, self.env_attack, self.env_release);
        }

        float send_l = sendable(x_l);
        float send_r = sendable(x_r);
        if (b.in_lp.enable != 0.0f) {
            send_l = biquad_lowpass(self.in_lp_l, send_l, b.in_lp.freq, b.in_lp.q, rate);
            send_r = biquad_lowpass(self.in_lp_r, send_r, b.in_lp.freq, b.in_lp.q, rate);
        }
        if (b.in_hp.enable != 0.0f) {
            send_l = biquad_highpass(self.in_hp_l, send_l, b.in_hp.freq, b.in_hp.q, rate);
            send_r = biquad_highpass(self.in_hp_r, send_r, b.in_hp.freq, b.in_hp.q, rate);
        }

        float write_l;
        float write_r;
        if (b.ping_pong != 0.0f) {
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
        delay_lines_write(self.line_l, self.line_r, write_pos, lines_fresh, write_l, write_r);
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
    self.lines_fresh = lines_fresh;
    self.mod_depth = mod.mod_depth;
    self.last_mod_rate = mod.last_mod_rate;
    self.mod_invert_latched = mod.mod_invert_latched;
    self.lfo_increment = mod.lfo_increment;
    self.lfo_phase = mod.lfo_phase;
}

}  // namespace ostrevo::test
