// The per-sample signal flow of one block, written plainly: one sample at a
// time, one branch per switch, the steps in the order of the README's
// signal-flow picture. This is the definition of what the echo does.
//
// It is never specialised and never chosen by the dispatch: the fast loop
// (flow_scheduler.hpp, in all its variants and instruction sets) must give
// exactly what this gives, bit for bit, for every block of every session.
// The tests and the fuzzer hold it to that.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/biquad.hpp"
#include "dsp/delay_line.hpp"
#include "dsp/echo_gains.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/smoothing.hpp"
#include "engine/block_audio.hpp"
#include "engine/block_values.hpp"
#include "engine/echo_start.hpp"
#include "engine/echo_state.hpp"
#include "engine/engagement.hpp"

namespace ostrevo {

namespace plain_flow_detail {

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

}  // namespace plain_flow_detail

inline void plain_signal_flow(echo_state& self, const block_values& b, const block_audio& audio,
                              uint32_t n)
{
    using namespace plain_flow_detail;
    const echo_constants& c = self.constants;
    const double rate = c.sample_rate;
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

    for (uint32_t k = 0; k < n; ++k) {
        // Both inputs first: an input buffer may be an output too.
        const float x_l = audio.in_l[k];
        const float x_r = audio.in_r[k];

        // Bypassed: only the dry gain moves, gliding to unity.
        float send_increment = b.send_step;
        if (engage == ENGAGE_BYPASSED) {
            if (b.enable == 0.0f) {
                dry_gain = dry_gain_step(dry_gain, BYPASS_DRY_STEP);
                audio.out_l[k] = dry_gain * x_l;
                audio.out_r[k] = x_r * dry_gain;
                continue;
            }
            // Switched on: refill the lines from the start; what they held
            // counts as cleared. The filters and the envelopes start again,
            // as at an activation, in the record and so in the locals.
            engage = ENGAGE_PRIMING;
            write_pos = 0;
            lines_fresh = true;
            send_increment = PRIMING_SEND_STEP;
            echo_filters_and_envelopes_restart(self);
            env_l = self.env_l;
            env_r = self.env_r;
        }

        // The levels, amounts and lengths glide; the oscillator moves on.
        crossfeed_gain = smooth_step(crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step);
        send_gain = smooth_step(send_gain, SMOOTH_KEEP, send_increment);
        wet_gain = smooth_step(wet_gain, SMOOTH_KEEP, b.wet_step);
        feedback_gain = smooth_step(feedback_gain, SMOOTH_KEEP, b.feedback_step);
        dry_gain = dry_gain_step(dry_gain, b.dry_step);
        delay_lengths_smooth(delay_l, delay_r, b.delay_step_l, b.delay_step_r);
        const modulation_offsets offset = modulation_advance(
            mod, c.lfo_increment_per_hz, rate, b.depth_step, b.mod_rate_in_use, b.mod_invert);

        // The input filters, on what enters the lines.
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

        // The read (silent while priming or bypassed), the fade, the loop
        // filters and the normaliser.
        const wet_path path = engagement_step(engage, fade_pos, c.fade_length, write_pos,
                                              c.modulation_guard, b.fade_step, delay_l, delay_r);
        float norm_l = 0.0f;
        float norm_r = 0.0f;
        if (path.audible) {
            float wet_l = delay_line_read(self.line_l, write_pos, delay_l, offset.left,
                                          lines_fresh) *
                          path.fade_factor;
            float wet_r = delay_line_read(self.line_r, write_pos, delay_r, offset.right,
                                          lines_fresh) *
                          path.fade_factor;
            if (b.loop_lp.enable != 0.0f) {
                wet_l = biquad_lowpass(self.loop_lp_l, wet_l, b.loop_lp.freq, b.loop_lp.q, rate);
                wet_r = biquad_lowpass(self.loop_lp_r, wet_r, b.loop_lp.freq, b.loop_lp.q, rate);
            }
            if (b.loop_hp.enable != 0.0f) {
                wet_l = biquad_highpass(self.loop_hp_l, wet_l, b.loop_hp.freq, b.loop_hp.q, rate);
                wet_r = biquad_highpass(self.loop_hp_r, wet_r, b.loop_hp.freq, b.loop_hp.q, rate);
            }
            norm_l = normalise(wet_l, env_l, c.env_attack, c.env_release);
            norm_r = normalise(wet_r, env_r, c.env_attack, c.env_release);
        }

        // What goes into the lines: the send, the feedback and the
        // cross-feed.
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

        // The outputs: the unfiltered input at the dry level, plus the echo
        // at the wet level. Then the write, after the read.
        audio.out_l[k] = std::fma(dry_gain, x_l, norm_l * wet_gain);
        audio.out_r[k] = std::fma(dry_gain, x_r, norm_r * wet_gain);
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

}  // namespace ostrevo
