// What one stage of the per-sample work hands to the next: the working
// copy of a block, the stretch under way and its stash, and the arithmetic
// that every variant of a stage shares.
#pragma once

#include <cstdint>

#include "dsp/biquad.hpp"
#include "dsp/biquad_pair.hpp"
#include "dsp/biquad_quad.hpp"
#include "dsp/delay_line.hpp"
#include "dsp/echo_gains.hpp"
#include "dsp/lanes.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/stereo.hpp"
#include "engine/block_values.hpp"
#include "engine/echo_start.hpp"
#include "engine/echo_state.hpp"
#include "engine/flow_traits.hpp"

namespace ostrevo {

// The block's state in locals: loaded from the echo state before the first
// sample and stored back after the last, so that the compiler need not
// reload any of it after every store to an output buffer or a line, which
// might otherwise alias it. None of it may have its address passed to a
// function that is not inlined: the record would then stay in memory.
struct flow_block {
    echo_state& echo;  // for the filters' sections, whose coefficients may change
    block_values b;  // a private copy, for the same reason

    // What the samples carry on.
    float dry_gain;
    float wet_gain;
    float send_gain;
    float feedback_gain;
    float crossfeed_gain;
    float delay_l;  // samples
    float delay_r;
    stereo env;
    int32_t engage;
    int32_t fade_pos;
    int32_t write_pos;
    bool lines_fresh;
    modulation_state mod;
    // The sections of each filter in use, side by side.
    biquad_pair in_lp;
    biquad_pair in_hp;
    biquad_pair loop_lp;
    biquad_pair loop_hp;

    // What stands for the block.
    double rate;  // Hz
    stereo env_attack;
    stereo env_release;
    float lfo_increment_per_hz;
    int32_t fade_length;
    uint32_t modulation_guard;
    const float* in_l;
    const float* in_r;
    float* out_l;
    float* out_r;
    float* line_l;
    float* line_r;
    // Settled, each read walks its line one slot per sample from where the
    // first one falls, at a fraction that stays the same.
    line_cursor cursor_l;
    line_cursor cursor_r;
    stereo frac;
};

// What the echo of one sample hands to its mix, all pairs: the delayed
// signal after the loop filters, the envelope that normalises it, and the
// input bound for the lines.
struct echoed {
    stereo wet;
    stereo env;
    stereo send;
};

// What the mixes of one sample (V = float) or four (V = side4) take from
// their echoes, side by side: the normalised delayed signal and the input
// bound for the lines.
template <class V>
struct echoed_sides {
    V norm_l, norm_r, send_l, send_r;
};

// What the mixes of one sample or of four hand to the lines.
template <class V>
struct line_inputs {
    V left, right;
};

// What the stages of a stretch hand on from sample to sample, in arrays:
// the oscillator's offsets, when it runs ahead; the reads; the gains of each
// sample, one array per gain, where they still move; and, where the echoes
// run as a pass of their own, what they hand on to the mixes.
template <uint32_t N>
struct handoff {
    stereo offsets[OSCILLATOR_AHEAD];
    stereo wet[N];  // the reads
    echoed echoes[N];
    float dry_gain[N], wet_gain[N], send_gain[N], feedback_gain[N], crossfeed_gain[N];
};

// One stretch of a block: samples start to start + length, in which no
// index passes the end of a line. Its own fields are scalars, which the
// compiler keeps in registers; the arrays are in the stash.
template <uint32_t N>
struct flow_stretch {
    uint32_t start;
    uint32_t length;
    // Where the walking reads and the writes of the stretch begin.
    const float* cur_l;
    const float* next_l;
    const float* cur_r;
    const float* next_r;
    float* slot_l;
    float* slot_r;
    handoff<N>& stash;
    // Filters of a kind run together, for a stretch in passes.
    biquad_quad lp_quad;
    biquad_quad hp_quad;
};

enum class sample_path {
    bypassed,  // finished by the dry path alone
    unheard,  // the lines are silent in this sample: nothing read, no echo
    heard,
};

// The input on its way into the filters and the lines: a sample that is not
// finite counts as silence there (the dry path keeps it).
[[gnu::always_inline]] inline stereo sendable(stereo x)
{
    return stereo_select(stereo_finite(x), x, stereo_splat(0.0f));
}

// Envelope followers with a fast attack and a slow release, one per side.
[[gnu::always_inline]] inline void envelope_follow(stereo wet, stereo& env, stereo attack,
                                                   stereo release)
{
    const stereo a = stereo_abs(wet);
    const stereo coefficient = stereo_select(a > env, attack, release);
    env = stereo_fma(env - a, coefficient, a);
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
        if constexpr (T.loop_prepared) {
            prepare_pair<false>(self.loop_lp_l, self.loop_lp_r, f.loop_lp, b.loop_lp, f.rate);
        }
        f.loop_lp = biquad_pair_load(self.loop_lp_l, self.loop_lp_r);
    }
    if constexpr (T.loop_hp_on) {
        if constexpr (T.loop_prepared) {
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
    f.env = stereo{f.echo.env_l, f.echo.env_r};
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

}  // namespace ostrevo
