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
//
// Stage 1 is in flow_stage_reads.hpp; the filters' working copy in
// flow_filters.hpp and the arithmetic the stages share in
// flow_sample_math.hpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "dsp/biquad_pair.hpp"
#include "dsp/biquad_quad.hpp"
#include "dsp/lanes.hpp"
#include "dsp/stereo.hpp"
#include "engine/flow_filters.hpp"
#include "engine/flow_handoff.hpp"
#include "engine/flow_sample_math.hpp"
#include "engine/flow_stage_reads.hpp"
#include "engine/flow_traits.hpp"

namespace ostrevo {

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

// Stage 4 in passes: the writes of one sample or of four to their slots.
template <class V, uint32_t N>
[[gnu::always_inline]] inline void write_slots(const flow_stretch<N>& s, uint32_t j,
                                               line_inputs<V> to_lines)
{
    if constexpr (sizeof(V) == sizeof(float)) {
        s.slot_l[j] = lanes_finite_or_zero(to_lines.left);
        s.slot_r[j] = lanes_finite_or_zero(to_lines.right);
    } else {
        side4_store(s.slot_l + j, lanes_finite_or_zero(to_lines.left));
        side4_store(s.slot_r + j, lanes_finite_or_zero(to_lines.right));
    }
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
    } else {
        write_slots(s, j, to_lines);
    }
}

}  // namespace ostrevo
