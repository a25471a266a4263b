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
// place in the handoff: the same in passes, 0 sample by sample. The
// scheduler (flow_scheduler.hpp) calls them for one sample, for groups of
// four, or each for a whole stretch.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "dsp/biquad.hpp"
#include "dsp/biquad_pair.hpp"
#include "dsp/biquad_quad.hpp"
#include "dsp/delay_line.hpp"
#include "dsp/echo_gains.hpp"
#include "dsp/lanes.hpp"
#include "dsp/modulated_reads.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/smoothing.hpp"
#include "dsp/stereo.hpp"
#include "engine/echo_start.hpp"
#include "engine/engagement.hpp"
#include "engine/flow_handoff.hpp"
#include "engine/flow_traits.hpp"

namespace ostrevo {

// The input on its way into the filters and the lines: a sample that is not
// finite counts as silence there (the dry path keeps it).
[[gnu::always_inline]] inline stereo sendable(stereo x)
{
    return stereo_select(stereo_finite(x), x, stereo_splat(0.0f));
}

// Envelope followers with a fast attack and a slow release, one per side,
// one step from the magnitude of the sample (V = stereo, or side4 with the
// pair in the low lanes)...
template <class V, lane_isa isa = lane_isa::baseline>
[[gnu::always_inline]] inline V envelope_step(V magnitude, V env, V attack, V release)
{
    const V coefficient = magnitude > env ? attack : release;
    return lanes_fma<V, isa>(env - magnitude, coefficient, magnitude);
}

// ...or from the sample.
[[gnu::always_inline]] inline void envelope_follow(stereo wet, stereo& env, stereo attack,
                                                   stereo release)
{
    env = envelope_step(stereo_abs(wet), env, attack, release);
}

// Above 0.89 the envelope is divided out, which holds the echoes near full
// scale even at 100 % feedback. Only the envelope carries from sample to
// sample; this part goes with the mixes, four samples at a time.
template <class V>
[[gnu::always_inline]] inline V normalised(V wet, V env)
{
    return env > lanes_splat<V>(NORMALISER_THRESHOLD) ? wet / env : wet;
}

// `heard` false: the lines were silent, and silence needs no normalising.
[[gnu::always_inline]] inline echoed_sides<float> echoed_one(const echoed& e, bool heard)
{
    const stereo norm = heard ? normalised(e.wet, e.env) : stereo_splat(0.0f);
    return {norm[0], norm[1], e.send[0], e.send[1]};
}

// Four samples' echoes taken apart into the runs of each side.
[[gnu::always_inline]] inline echoed_sides<side4> echoed_four(const echoed* e)
{
    side4 wet_l, wet_r, env_l, env_r;
    side4_from_pairs(e[0].wet, e[1].wet, e[2].wet, e[3].wet, wet_l, wet_r);
    side4_from_pairs(e[0].env, e[1].env, e[2].env, e[3].env, env_l, env_r);
    echoed_sides<side4> s;
    s.norm_l = normalised(wet_l, env_l);
    s.norm_r = normalised(wet_r, env_r);
    side4_from_pairs(e[0].send, e[1].send, e[2].send, e[3].send, s.send_l, s.send_r);
    return s;
}

// The line inputs and the outputs of one sample (V = float) or of four
// consecutive ones (V = side4), side by side, from what their echoes handed
// over.
template <bool ping_pong, lane_isa isa, class V>
[[gnu::always_inline]] inline void mix_sides(V x_l, V x_r, V norm_l, V norm_r, V send_l, V send_r,
                                             V dry, V wet, V send_gain, V feedback, V crossfeed,
                                             V& write_l, V& write_r, V& out_l, V& out_r)
{
    const V crossed_l = norm_r * crossfeed;
    const V crossed_r = norm_l * crossfeed;
    if constexpr (ping_pong) {
        // The mono input enters the left line only; every echo crosses.
        write_l = lanes_fma<V, isa>(send_gain * lanes_splat<V>(MONO_SUM_GAIN), send_l + send_r,
                                    crossed_l);
        write_r = crossed_r;
    } else {
        write_l = lanes_fma<V, isa>(send_l, send_gain, lanes_fma<V, isa>(norm_l, feedback, crossed_l));
        write_r = lanes_fma<V, isa>(send_r, send_gain, lanes_fma<V, isa>(norm_r, feedback, crossed_r));
    }
    out_l = lanes_fma<V, isa>(dry, x_l, norm_l * wet);
    out_r = lanes_fma<V, isa>(dry, x_r, norm_r * wet);
}

// The coefficient check of both sections of a filter; a redesign of either
// is taken over into the pair.
template <bool highpass>
[[gnu::always_inline]] inline void prepare_pair(biquad& left, biquad& right, biquad_pair& pair,
                                                const filter_setting& setting, double rate)
{
    if (biquad_cache_misses(left, setting.freq, setting.q, rate) ||
        biquad_cache_misses(right, setting.freq, setting.q, rate)) [[unlikely]] {
        if constexpr (highpass) {
            biquad_prepare_highpass(left, setting.freq, setting.q, rate);
            biquad_prepare_highpass(right, setting.freq, setting.q, rate);
        } else {
            biquad_prepare_lowpass(left, setting.freq, setting.q, rate);
            biquad_prepare_lowpass(right, setting.freq, setting.q, rate);
        }
        biquad_pair_take_coefficients(pair, left, right);
    }
}

// The sections of each filter in use into the working copy, each with its
// one cache check for the block where that stands for all its calls.
template <flow_traits T>
[[gnu::always_inline]] inline void flow_filters_load(flow_block& f)
{
    echo_state& self = f.echo;
    const block_values& b = f.b;
    if constexpr (T.in_lp_on) {
        prepare_pair<false>(self.in_lp_l, self.in_lp_r, f.in_lp, b.in_lp, f.rate);
        f.in_lp = biquad_pair_load(self.in_lp_l, self.in_lp_r);
    }
    if constexpr (T.in_hp_on) {
        prepare_pair<true>(self.in_hp_l, self.in_hp_r, f.in_hp, b.in_hp, f.rate);
        f.in_hp = biquad_pair_load(self.in_hp_l, self.in_hp_r);
    }
    // The loop filters of a block that is not running throughout check at
    // each call.
    if constexpr (T.loop_lp_on) {
        if constexpr (T.running) {
            prepare_pair<false>(self.loop_lp_l, self.loop_lp_r, f.loop_lp, b.loop_lp, f.rate);
        }
        f.loop_lp = biquad_pair_load(self.loop_lp_l, self.loop_lp_r);
    }
    if constexpr (T.loop_hp_on) {
        if constexpr (T.running) {
            prepare_pair<true>(self.loop_hp_l, self.loop_hp_r, f.loop_hp, b.loop_hp, f.rate);
        }
        f.loop_hp = biquad_pair_load(self.loop_hp_l, self.loop_hp_r);
    }
}

// Leaving the bypass: the filters and the envelopes restart in the record,
// as at an activation (the plain flow's own restart), and the working copy
// takes them up again, its sections checked anew. A pair's coefficients are
// its sections' all along, so nothing of the pairs need go back first.
template <flow_traits T>
[[gnu::always_inline]] inline void flow_filters_and_envelopes_restart(flow_block& f)
{
    echo_filters_and_envelopes_restart(f.echo);
    f.env = f.echo.carried.env;
    flow_filters_load<T>(f);
}

// A filter's two sections for one sample. Unless `prepared`, each call
// checks the coefficients first.
template <bool highpass, bool prepared, bool may_warm_up>
[[gnu::always_inline]] inline stereo filter_pair(biquad& left, biquad& right, biquad_pair& pair,
                                                 stereo x, const filter_setting& setting,
                                                 double rate)
{
    if constexpr (!prepared) {
        prepare_pair<highpass>(left, right, pair, setting, rate);
    }
    return biquad_pair_filter<may_warm_up>(pair, x);
}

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
// their own sample from the handoff.
template <uint32_t N>
[[gnu::always_inline]] inline void smoothers_advance(flow_block& f, stretch_handoff<N>& handoff,
                                                     uint32_t i, float send_increment)
{
    const block_values& b = f.b;
    f.crossfeed_gain = smooth_step(f.crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step);
    f.send_gain = smooth_step(f.send_gain, SMOOTH_KEEP, send_increment);
    f.wet_gain = smooth_step(f.wet_gain, SMOOTH_KEEP, b.wet_step);
    f.feedback_gain = smooth_step(f.feedback_gain, SMOOTH_KEEP, b.feedback_step);
    f.dry_gain = dry_gain_step(f.dry_gain, b.dry_step);
    delay_lengths_smooth(f.delay_l, f.delay_r, b.delay_step_l, b.delay_step_r);
    handoff.dry_gain[i] = f.dry_gain;
    handoff.wet_gain[i] = f.wet_gain;
    handoff.send_gain[i] = f.send_gain;
    handoff.feedback_gain[i] = f.feedback_gain;
    handoff.crossfeed_gain[i] = f.crossfeed_gain;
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
        return s.handoff.offsets[j];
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
        smoothers_advance(f, s.handoff, i, send_increment);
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
    const int32_t read_pos = T.running ? f.write_pos + static_cast<int32_t>(j) : f.write_pos;
    // A running block never reaches the slots the lines' restart counts as
    // cleared (see flow_features).
    const bool reads_fresh = T.running ? false : f.lines_fresh;
    stereo wet{delay_line_read(f.line_l, read_pos, f.delay_l, offset[0], reads_fresh),
               delay_line_read(f.line_r, read_pos, f.delay_r, offset[1], reads_fresh)};
    // Running, the factor is 1, and a line sample times 1 is itself (a
    // fading stretch takes its factors after its reads, see fade_reads).
    if constexpr (!T.running) {
        wet = wet * path.fade_factor;
    }
    s.handoff.wet[i] = wet;
    return sample_path::heard;
}

// Stage 1 for a settled stretch with the oscillator idle: the reads depend
// on nothing but the lines, and walk them four samples at a time, as the
// run of each side...
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline reads4 read_lines_walking4(const flow_block& f,
                                                         const flow_stretch<N>& s, uint32_t j)
{
    const auto side = [&](const float* cur, const float* next, float frac)
        __attribute__((always_inline)) {
            const side4 c = side4_load(cur + j);
            return lanes_fma<side4, T.isa>(lanes_splat<side4>(frac), side4_load(next + j) - c, c);
        };
    return {side(s.cur_l, s.next_l, f.frac[0]), side(s.cur_r, s.next_r, f.frac[1])};
}

// ...or one, handed on at place `i`.
template <uint32_t N>
[[gnu::always_inline]] inline void read_lines_walking(const flow_block& f, flow_stretch<N>& s,
                                                      uint32_t j, uint32_t i)
{
    s.handoff.wet[i] = delay_lines_interpolate(stereo{s.cur_l[j], s.cur_r[j]},
                                             stereo{s.next_l[j], s.next_r[j]}, f.frac);
}

// ...or those of a whole stretch, into the handoff.
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline void read_lines_walking_pass(const flow_block& f, flow_stretch<N>& s)
{
    uint32_t j = 0;
    for (; j + 4 <= s.length; j += 4) {
        const reads4 r = read_lines_walking4<T>(f, s, j);
        side4_to_pairs(r.left, r.right, s.handoff.wet + j);
    }
    for (; j < s.length; ++j) {
        read_lines_walking(f, s, j, j);
    }
}

// Where a fade stands after a stretch of it.
struct fade_progress {
    int32_t engage;
    int32_t fade_pos;
};

// A fading stretch in passes, after its reads: each read times its
// sample's fade factor, as the engagement's steps give them (a fade-in that
// completes gives 1 from there on, and x * 1 is x). The engagement depends
// on nothing that the reads do. Out of line, as the rare case it is, with
// nothing of the block's working copy but its fade.
[[gnu::noinline]] inline fade_progress fade_reads(fade_progress fade, int32_t fade_length,
                                                  float fade_step, stereo* wet, uint32_t n)
{
    for (uint32_t j = 0; j < n; ++j) {
        // The priming's arguments do not matter: no sample here is priming.
        const wet_path path =
            engagement_step(fade.engage, fade.fade_pos, fade_length, 0, 0, fade_step, 0.0f, 0.0f);
        wet[j] = wet[j] * path.fade_factor;
    }
    return fade;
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
        modulated_reads_x86_64_v3(f.line_l, f.line_r, f.write_pos, f.delay_l, f.delay_r,
                           s.handoff.offsets, s.handoff.wet, s.length);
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
        wet = s.handoff.wet[i];
        if constexpr (lp_as_quad || hp_as_quad) {
            both = side4_from_pair_and(&s.handoff.wet[i],
                                       lanes_finite_or_zero(side4{f.in_l[k], f.in_r[k]}));
        }
        if constexpr (lp_as_quad) {
            both = biquad_quad_filter<T.isa>(s.lp_quad, both);
        } else {
            if constexpr (T.loop_lp_on) {
                wet = filter_pair<false, T.running, may_warm_up>(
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
                wet = filter_pair<true, T.running, may_warm_up>(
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

// The envelopes' lanes in a group of four samples. In the vector build
// four, the pair in the low two and copies that nothing reads in the high
// two: the packed multiply-add serves, and no pair is ever taken out of a
// vector on the envelopes' chain. Else the pair itself.
template <flow_traits T>
using envelope_lanes = std::conditional_t<T.isa == lane_isa::x86_64_v3, side4, stereo>;

template <class V>
[[gnu::always_inline]] inline V envelope_lanes_from(stereo env)
{
    if constexpr (sizeof(V) == sizeof(stereo)) {
        return env;
    } else {
        return V{env[0], env[1], env[0], env[1]};
    }
}

template <class V>
[[gnu::always_inline]] inline stereo envelope_lanes_pair(V env)
{
    if constexpr (sizeof(V) == sizeof(stereo)) {
        return env;
    } else {
        return side4_low(env);
    }
}

// Stage 2 and the normaliser of four consecutive samples of a stretch
// without filters: the reads (`walking`: taken here), which no filter
// changes, go on to the mixes in the run of each side; only the envelopes
// go pair by pair, `env` the last one.
template <flow_traits T, bool walking, uint32_t N>
[[gnu::always_inline]] inline echoed_sides<side4> follow_four(flow_block& f,
                                                              const flow_stretch<N>& s, uint32_t j,
                                                              envelope_lanes<T>& env)
{
    static_assert(T.echoes_grouped && T.running);
    using V = envelope_lanes<T>;
    reads4 wet;
    if constexpr (walking) {
        wet = read_lines_walking4<T>(f, s, j);
    } else {
        const stereo* pairs = s.handoff.wet + j;
        side4_from_pairs(pairs[0], pairs[1], pairs[2], pairs[3], wet.left, wet.right);
    }
    const side4 a_l = lanes_abs(wet.left);
    const side4 a_r = lanes_abs(wet.right);
    V m[4];  // each sample's magnitudes
    if constexpr (sizeof(V) == sizeof(stereo)) {
        // Through memory: the pairs are then plain loads, not shuffles.
        side4_to_pairs(a_l, a_r, m);
    } else {
        m[0] = __builtin_shufflevector(a_l, a_r, 0, 4, 1, 5);
        m[1] = __builtin_shufflevector(m[0], m[0], 2, 3, 2, 3);
        m[2] = __builtin_shufflevector(a_l, a_r, 2, 6, 3, 7);
        m[3] = __builtin_shufflevector(m[2], m[2], 2, 3, 2, 3);
    }
    const V attack = envelope_lanes_from<V>(f.env_attack);
    const V release = envelope_lanes_from<V>(f.env_release);
    const V e0 = envelope_step<V, T.isa>(m[0], env, attack, release);
    const V e1 = envelope_step<V, T.isa>(m[1], e0, attack, release);
    const V e2 = envelope_step<V, T.isa>(m[2], e1, attack, release);
    env = envelope_step<V, T.isa>(m[3], e2, attack, release);
    side4 env_l, env_r;
    if constexpr (sizeof(V) == sizeof(stereo)) {
        side4_from_pairs(e0, e1, e2, env, env_l, env_r);
    } else {
        // {left 0, left 1, right 0, right 1} and the same of 2 and 3.
        const side4 first = __builtin_shufflevector(e0, e1, 0, 4, 1, 5);
        const side4 second = __builtin_shufflevector(e2, env, 0, 4, 1, 5);
        env_l = __builtin_shufflevector(first, second, 0, 1, 4, 5);
        env_r = __builtin_shufflevector(first, second, 2, 3, 6, 7);
    }
    // Without input filters the mix forms the sends itself.
    echoed_sides<side4> e{};
    e.norm_l = normalised(wet.left, env_l);
    e.norm_r = normalised(wet.right, env_r);
    return e;
}

// The mixes of one sample (V = float) or of four consecutive ones
// (V = side4), with the gains from place `i` in the handoff on: the outputs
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
    const auto gain = [&](float resting, const float* handed) __attribute__((always_inline)) {
        return T.settled ? lanes_splat<V>(resting) : take(handed + i);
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
    const stretch_handoff<N>& handoff = s.handoff;
    line_inputs<V> to_lines;
    V mixed_l, mixed_r;
    mix_sides<T.ping_pong, T.isa>(x_l, x_r, echoes.norm_l, echoes.norm_r, send_l, send_r,
                                  gain(f.dry_gain, handoff.dry_gain),
                                  gain(f.wet_gain, handoff.wet_gain),
                                  gain(f.send_gain, handoff.send_gain),
                                  gain(f.feedback_gain, handoff.feedback_gain),
                                  gain(f.crossfeed_gain, handoff.crossfeed_gain), to_lines.left,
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
    if constexpr (!T.running) {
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
