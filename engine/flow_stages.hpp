// The stages of one sample's work, in signal order, for every variant of
// the loop (a flow_traits record says which):
//   read_lines         the smoothers, the oscillator and the engagement move
//                      on, and the lines are read (or the dry path alone
//                      finishes the sample);
//   filter_and_follow  the loop filters and the envelope followers on what
//                      was read, the input filters on what goes in;
//   normalise_and_mix  the normaliser, the outputs and the line inputs;
//   write_lines        the line inputs into the lines.
// The stages of a sample take `j`, its place in the stretch, and `i`, its
// place in the stash: the same in passes, 0 sample by sample. The
// scheduler (flow_scheduler.hpp) calls them for one sample, for groups of
// four, or each for a whole stretch.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/delay_line.hpp"
#include "dsp/lanes.hpp"
#include "dsp/modulated_reads.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/smoothing.hpp"
#include "engine/engagement.hpp"
#include "engine/flow_handoff.hpp"
#include "engine/flow_traits.hpp"

namespace ostrevo {

// Bypass: only the dry gain moves, gliding to unity.
template <flow_traits T>
[[gnu::always_inline]] inline void bypass_sample(flow_block& f, uint32_t k)
{
    if constexpr (!T.settled) {
        f.dry_gain = dry_gain_step(f.dry_gain, BYPASS_DRY_STEP);
    }
    // Both inputs first: an input buffer may be an output too.
    const float x_l = f.in_l[k];
    const float x_r = f.in_r[k];
    f.out_l[k] = f.dry_gain * x_l;
    f.out_r[k] = x_r * f.dry_gain;
}

// Every gain and both lengths one step on; the mixes take the gains of
// their own sample from the stash.
template <uint32_t N>
[[gnu::always_inline]] inline void smoothers_advance(flow_block& f, handoff<N>& stash, uint32_t i,
                                                     float send_increment)
{
    const block_values& b = f.b;
    f.crossfeed_gain = smooth_step(f.crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step);
    f.send_gain = smooth_step(f.send_gain, SMOOTH_KEEP, send_increment);
    f.wet_gain = smooth_step(f.wet_gain, SMOOTH_KEEP, b.wet_step);
    f.feedback_gain = smooth_step(f.feedback_gain, SMOOTH_KEEP, b.feedback_step);
    f.dry_gain = dry_gain_step(f.dry_gain, b.dry_step);
    delay_lengths_smooth(f.delay_l, f.delay_r, b.delay_step_l, b.delay_step_r);
    stash.dry_gain[i] = f.dry_gain;
    stash.wet_gain[i] = f.wet_gain;
    stash.send_gain[i] = f.send_gain;
    stash.feedback_gain[i] = f.feedback_gain;
    stash.crossfeed_gain[i] = f.crossfeed_gain;
}

// This sample's read offsets: none while the oscillator rests, else
// the oscillator's, run ahead through the stretch or advanced here.
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline stereo oscillator_offset(flow_block& f, const flow_stretch<N>& s,
                                                       uint32_t j)
{
    if constexpr (T.mod_idle) {
        f.mod.lfo_phase = 0.0f;
        return stereo{0.0f, 0.0f};
    } else if constexpr (T.oscillator_ahead) {
        return s.stash.offsets[j];
    } else {
        const block_values& b = f.b;
        const modulation_offsets o = modulation_advance(f.mod, f.lfo_increment_per_hz, f.rate,
                                                        b.depth_step, b.mod_rate_in_use,
                                                        b.mod_invert);
        return stereo{o.left, o.right};
    }
}

// Stage 1: everything that leads up to the reads, and the reads.
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline sample_path read_lines(flow_block& f, flow_stretch<N>& s, uint32_t j,
                                                     uint32_t i)
{
    const uint32_t k = s.start + j;
    if constexpr (T.bypass_hold) {
        bypass_sample<T>(f, k);
        return sample_path::bypassed;
    }
    float send_increment = f.b.send_step;
    if constexpr (!T.running) {
        if (f.engage == ENGAGE_BYPASSED) [[unlikely]] {
            if (f.b.enable == 0.0f) {
                bypass_sample<T>(f, k);
                return sample_path::bypassed;
            }
            // Switched on: refill the lines from the start, and restart
            // the filters and the envelopes.
            f.engage = ENGAGE_PRIMING;
            f.write_pos = 0;
            f.lines_fresh = true;
            send_increment = PRIMING_SEND_STEP;
            flow_filters_and_envelopes_restart<T>(f);
        }
    }
    // Settled, every smoother would give back the value it has.
    if constexpr (!T.settled) {
        smoothers_advance(f, s.stash, i, send_increment);
    }
    const stereo offset = oscillator_offset<T>(f, s, j);

    wet_path path{true, 1.0f};
    if constexpr (!T.running) {
        path = engagement_step(f.engage, f.fade_pos, f.fade_length, f.write_pos,
                               f.modulation_guard, f.b.fade_step, f.delay_l, f.delay_r);
    }
    if (!path.audible) [[unlikely]] {
        return sample_path::unheard;
    }
    // Read side by side but each with its own branches: the rare wraps are
    // predicted, so no select lengthens the path to the loads. In passes
    // the write index moves on only after the stretch's mixes.
    const int32_t read_pos = T.in_passes ? f.write_pos + static_cast<int32_t>(j) : f.write_pos;
    // A running block never reaches the slots the lines' restart counts as
    // cleared (see flow_features).
    const bool reads_fresh = T.running ? false : f.lines_fresh;
    stereo wet{delay_line_read(f.line_l, read_pos, f.delay_l, offset[0], reads_fresh),
               delay_line_read(f.line_r, read_pos, f.delay_r, offset[1], reads_fresh)};
    // Running, the factor is 1, and a line sample times 1 is itself.
    if constexpr (!T.running) {
        wet = wet * path.fade_factor;
    }
    s.stash.wet[i] = wet;
    return sample_path::heard;
}

// Stage 1 for a settled stretch with the oscillator idle: the reads depend
// on nothing but the lines, and walk them four samples at a time...
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline void read_lines_walking4(const flow_block& f, flow_stretch<N>& s,
                                                       uint32_t j)
{
    const auto side = [&](const float* cur, const float* next, float frac)
        __attribute__((always_inline)) {
            const side4 c = side4_load(cur + j);
            return lanes_fma<side4, T.isa>(lanes_splat<side4>(frac), side4_load(next + j) - c, c);
        };
    side4_to_pairs(side(s.cur_l, s.next_l, f.frac[0]), side(s.cur_r, s.next_r, f.frac[1]),
                   s.stash.wet + j);
}

// ...or one.
template <uint32_t N>
[[gnu::always_inline]] inline void read_lines_walking(const flow_block& f, flow_stretch<N>& s,
                                                      uint32_t j)
{
    s.stash.wet[j] = delay_lines_interpolate(stereo{s.cur_l[j], s.cur_r[j]},
                                             stereo{s.next_l[j], s.next_r[j]}, f.frac);
}

// Stage 1 for a whole stretch in passes.
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline void read_lines_pass(flow_block& f, flow_stretch<N>& s)
{
    if constexpr (T.cursor_reads) {
        // The walking reads go with the echoes, in the scheduler.
        f.mod.lfo_phase = 0.0f;  // the oscillator waits at 0
    } else if constexpr (T.modulated_reads_in_vectors) {
        // Settled, the reads are all this stage does; the vector build takes
        // four at a time.
        modulated_reads_v3(f.line_l, f.line_r, f.write_pos, f.delay_l, f.delay_r,
                           s.stash.offsets, s.stash.wet, s.length);
    } else {
        for (uint32_t j = 0; j < s.length; ++j) {
            read_lines<T>(f, s, j, j);
        }
    }
}

// Stage 2. `warm`: a running stretch, whose filters in use are past their
// warm-up and whose samples are all heard. `heard` false: the lines are
// silent, which hands on silence and the envelope as it stands, while the
// input filters run on.
template <flow_traits T, bool warm, uint32_t N>
[[gnu::always_inline]] inline echoed filter_and_follow(flow_block& f, flow_stretch<N>& s,
                                                       uint32_t j, uint32_t i, bool heard)
{
    constexpr bool may_warm_up = !warm;
    constexpr bool lp_as_quad = warm && T.lp_quad_possible;
    constexpr bool hp_as_quad = warm && T.hp_quad_possible;
    // The input bound for the lines leaves its last filter in a quad.
    constexpr bool send_ends_in_quad = hp_as_quad || (lp_as_quad && !T.in_hp_on);
    const uint32_t k = s.start + j;
    const block_values& b = f.b;
    echo_state& sections = f.echo;
    // {the read, the input bound for the lines}
    side4 both{};
    stereo send{0.0f, 0.0f};
    if constexpr (T.input_filtered && !lp_as_quad && !hp_as_quad) {
        send = sendable(stereo{f.in_l[k], f.in_r[k]});
    }
    stereo wet{0.0f, 0.0f};
    if (warm || heard) [[likely]] {
        wet = s.stash.wet[i];
        if constexpr (lp_as_quad || hp_as_quad) {
            both = side4_from_pair_and(&s.stash.wet[i],
                                       lanes_finite_or_zero(side4{f.in_l[k], f.in_r[k]}));
        }
        if constexpr (lp_as_quad) {
            both = biquad_quad_filter<T.isa>(s.lp_quad, both);
        } else {
            if constexpr (T.loop_lp_on) {
                wet = filter_pair<false, T.loop_prepared, may_warm_up>(
                    sections.loop_lp_l, sections.loop_lp_r, f.loop_lp, wet, b.loop_lp, f.rate);
            }
            if constexpr (T.in_lp_on) {
                send = biquad_pair_filter<may_warm_up>(f.in_lp, send);
            }
        }
        if constexpr (lp_as_quad && !hp_as_quad) {
            wet = side4_low(both);
            send = side4_high(both);
        }
        if constexpr (hp_as_quad) {
            both = biquad_quad_filter<T.isa>(s.hp_quad, both);
            wet = side4_low(both);
        } else {
            if constexpr (T.loop_hp_on) {
                wet = filter_pair<true, T.loop_prepared, may_warm_up>(
                    sections.loop_hp_l, sections.loop_hp_r, f.loop_hp, wet, b.loop_hp, f.rate);
            }
            if constexpr (T.in_hp_on) {
                send = biquad_pair_filter<may_warm_up>(f.in_hp, send);
            }
        }
        envelope_follow(wet, f.env, f.env_attack, f.env_release);
    } else {
        if constexpr (T.in_lp_on) {
            send = biquad_pair_filter<may_warm_up>(f.in_lp, send);
        }
        if constexpr (T.in_hp_on) {
            send = biquad_pair_filter<may_warm_up>(f.in_hp, send);
        }
    }
    if constexpr (send_ends_in_quad) {
        send = side4_high(both);
    }
    return echoed{wet, f.env, send};
}

// The mixes of one sample (V = float) or of four consecutive ones
// (V = side4), with the gains from place `i` in the stash on: the outputs
// are stored, the line inputs handed on.
template <flow_traits T, class V, uint32_t N>
[[gnu::always_inline]] inline line_inputs<V> mix(flow_block& f, const flow_stretch<N>& s,
                                                 uint32_t j, uint32_t i,
                                                 const echoed_sides<V>& echoes)
{
    constexpr bool single = sizeof(V) == sizeof(float);
    const uint32_t k = s.start + j;
    const auto take = [&](const float* p) __attribute__((always_inline)) {
        if constexpr (single) {
            return *p;
        } else {
            return side4_load(p);
        }
    };
    // Settled the gains stand still; otherwise each mix takes its own
    // sample's.
    const auto gain = [&](float resting, const float* stashed) __attribute__((always_inline)) {
        return T.settled ? lanes_splat<V>(resting) : take(stashed + i);
    };
    const V x_l = take(f.in_l + k);
    const V x_r = take(f.in_r + k);
    V send_l = echoes.send_l;
    V send_r = echoes.send_r;
    // Without input filters the mix forms the send itself.
    if constexpr (!T.input_filtered) {
        send_l = lanes_finite_or_zero(x_l);
        send_r = lanes_finite_or_zero(x_r);
    }
    const handoff<N>& stash = s.stash;
    line_inputs<V> to_lines;
    V mixed_l, mixed_r;
    mix_sides<T.ping_pong, T.isa>(x_l, x_r, echoes.norm_l, echoes.norm_r, send_l, send_r,
                                  gain(f.dry_gain, stash.dry_gain),
                                  gain(f.wet_gain, stash.wet_gain),
                                  gain(f.send_gain, stash.send_gain),
                                  gain(f.feedback_gain, stash.feedback_gain),
                                  gain(f.crossfeed_gain, stash.crossfeed_gain), to_lines.left,
                                  to_lines.right, mixed_l, mixed_r);
    if constexpr (single) {
        f.out_l[k] = mixed_l;
        f.out_r[k] = mixed_r;
    } else {
        side4_store(f.out_l + k, mixed_l);
        side4_store(f.out_r + k, mixed_r);
    }
    return to_lines;
}

// Stage 3, for one sample...
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline line_inputs<float> normalise_and_mix(flow_block& f,
                                                                   const flow_stretch<N>& s,
                                                                   uint32_t j, uint32_t i,
                                                                   const echoed& e, bool heard)
{
    return mix<T, float>(f, s, j, i, echoed_one(e, heard));
}

// ...and for four consecutive ones, whose echoes lie side by side.
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline line_inputs<side4> normalise_and_mix4(flow_block& f,
                                                                    const flow_stretch<N>& s,
                                                                    uint32_t j, const echoed* e)
{
    return mix<T, side4>(f, s, j, j, echoed_four(e));
}

// Stage 4. Sample by sample each write moves the index on; in passes the
// stretch's writes go to their slots, and the index moves on after them
// (see the scheduler). A value bound for a line that is not finite goes in
// as 0.
template <flow_traits T, class V, uint32_t N>
[[gnu::always_inline]] inline void write_lines(flow_block& f, const flow_stretch<N>& s,
                                               uint32_t j, line_inputs<V> to_lines)
{
    if constexpr (!T.in_passes) {
        delay_lines_write(f.line_l, f.line_r, f.write_pos, f.lines_fresh, to_lines.left,
                          to_lines.right);
    } else if constexpr (sizeof(V) == sizeof(float)) {
        s.slot_l[j] = lanes_finite_or_zero(to_lines.left);
        s.slot_r[j] = lanes_finite_or_zero(to_lines.right);
    } else {
        side4_store(s.slot_l + j, lanes_finite_or_zero(to_lines.left));
        side4_store(s.slot_r + j, lanes_finite_or_zero(to_lines.right));
    }
}

}  // namespace ostrevo
