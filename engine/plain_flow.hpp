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

// Envelope follower with a fast attack and slow release: the envelope
// after `wet`.
inline float follow(float wet, float env, float attack, float release)
{
    const float a = std::fabs(wet);
    const float coefficient = a > env ? attack : release;
    return std::fma(env - a, coefficient, a);
}

// Above 0.89 the envelope is divided out, which holds the echoes near full
// scale even at 100 % feedback.
inline float normalise(float wet, float env)
{
    return env > NORMALISER_THRESHOLD ? wet / env : wet;
}

}  // namespace plain_flow_detail

inline void plain_signal_flow(echo_state& self, const block_values& b, const block_audio& audio,
                              uint32_t n)
{
    using namespace plain_flow_detail;
    const echo_constants& constants = self.constants;
    const double rate = constants.sample_rate;
    // Advanced state lives in a local copy for the block and is stored back
    // once.
    echo_carried c = self.carried;

    for (uint32_t k = 0; k < n; ++k) {
        // Both inputs first: an input buffer may be an output too.
        const float x_l = audio.in_l[k];
        const float x_r = audio.in_r[k];

        // Bypassed: only the dry gain moves, gliding to unity.
        float send_increment = b.send_step;
        if (c.engage == ENGAGE_BYPASSED) {
            if (b.enable == 0.0f) {
                c.dry_gain = dry_gain_step(c.dry_gain, BYPASS_DRY_STEP);
                audio.out_l[k] = c.dry_gain * x_l;
                audio.out_r[k] = x_r * c.dry_gain;
                continue;
            }
            // Switched on: refill the lines from the start; what they held
            // counts as cleared. The filters and the envelopes start again,
            // as at an activation, in the record and so in the copy.
            c.engage = ENGAGE_PRIMING;
            c.write_pos = 0;
            c.lines_fresh = true;
            send_increment = PRIMING_SEND_STEP;
            echo_filters_and_envelopes_restart(self);
            c.env = self.carried.env;
        }

        // The levels, amounts and lengths glide; the oscillator moves on.
        c.crossfeed_gain = smooth_step(c.crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step);
        c.send_gain = smooth_step(c.send_gain, SMOOTH_KEEP, send_increment);
        c.wet_gain = smooth_step(c.wet_gain, SMOOTH_KEEP, b.wet_step);
        c.feedback_gain = smooth_step(c.feedback_gain, SMOOTH_KEEP, b.feedback_step);
        c.dry_gain = dry_gain_step(c.dry_gain, b.dry_step);
        delay_lengths_smooth(c.delay_l, c.delay_r, b.delay_step_l, b.delay_step_r);
        const modulation_offsets offset =
            modulation_advance(c.mod, constants.lfo_increment_per_hz, rate, b.depth_step,
                               b.mod_rate_in_use, b.mod_invert);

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
        const wet_path path =
            engagement_step(c.engage, c.fade_pos, constants.fade_length, c.write_pos,
                            constants.modulation_guard, b.fade_step, c.delay_l, c.delay_r);
        float norm_l = 0.0f;
        float norm_r = 0.0f;
        if (path.audible) {
            float wet_l = delay_line_read(self.line_l, c.write_pos, c.delay_l, offset.left,
                                          c.lines_fresh) *
                          path.fade_factor;
            float wet_r = delay_line_read(self.line_r, c.write_pos, c.delay_r, offset.right,
                                          c.lines_fresh) *
                          path.fade_factor;
            if (b.loop_lp.enable != 0.0f) {
                wet_l = biquad_lowpass(self.loop_lp_l, wet_l, b.loop_lp.freq, b.loop_lp.q, rate);
                wet_r = biquad_lowpass(self.loop_lp_r, wet_r, b.loop_lp.freq, b.loop_lp.q, rate);
            }
            if (b.loop_hp.enable != 0.0f) {
                wet_l = biquad_highpass(self.loop_hp_l, wet_l, b.loop_hp.freq, b.loop_hp.q, rate);
                wet_r = biquad_highpass(self.loop_hp_r, wet_r, b.loop_hp.freq, b.loop_hp.q, rate);
            }
            c.env = stereo{follow(wet_l, c.env[0], constants.env_attack, constants.env_release),
                         follow(wet_r, c.env[1], constants.env_attack, constants.env_release)};
            norm_l = normalise(wet_l, c.env[0]);
            norm_r = normalise(wet_r, c.env[1]);
        }

        // What goes into the lines: the send, the feedback and the
        // cross-feed.
        float write_l;
        float write_r;
        if (b.ping_pong != 0.0f) {
            // The mono input enters the left line only; every echo crosses.
            write_l = std::fma(c.send_gain * MONO_SUM_GAIN, send_l + send_r,
                               norm_r * c.crossfeed_gain);
            write_r = norm_l * c.crossfeed_gain;
        } else {
            write_l = std::fma(send_l, c.send_gain,
                               std::fma(norm_l, c.feedback_gain, norm_r * c.crossfeed_gain));
            write_r = std::fma(send_r, c.send_gain,
                               std::fma(norm_r, c.feedback_gain, norm_l * c.crossfeed_gain));
        }

        // The outputs: the unfiltered input at the dry level, plus the echo
        // at the wet level. Then the write, after the read.
        audio.out_l[k] = std::fma(c.dry_gain, x_l, norm_l * c.wet_gain);
        audio.out_r[k] = std::fma(c.dry_gain, x_r, norm_r * c.wet_gain);
        delay_lines_write(self.line_l, self.line_r, c.write_pos, c.lines_fresh, write_l, write_r);
    }

    self.carried = c;
}

}  // namespace ostrevo
