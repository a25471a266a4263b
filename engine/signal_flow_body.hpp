// The per-sample loop, written once and specialised at compile time by the
// switches that hold for a whole block, so that a switched-off filter, the
// routing mode and an idle oscillator cost no test per sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/biquad.hpp"
#include "dsp/biquad_pair.hpp"
#include "dsp/biquad_quad.hpp"
#include "dsp/delay_line.hpp"
#include "dsp/echo_gains.hpp"
#include "dsp/modulated_reads.hpp"
#include "dsp/oscillator_block.hpp"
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
    // Every filter in use is past its warm-up, too, and no read reaches a
    // slot that the lines' restart counts as cleared: a block in which one
    // does goes sample by sample, as a block that is not running.
    FLOW_RUNNING = 1u << 6,
    // Running, and every smoother already on its resting value: nothing
    // moves but the audio and the oscillator. With the oscillator idle as
    // well, each read position steps on by exactly one slot per sample.
    FLOW_SETTLED = 1u << 7,
    FLOW_VARIANTS = 1u << 8,
    // Bypassed with the effect switched off: nothing but the dry path for
    // the whole block, whatever the other switches say.
    FLOW_BYPASS_HOLD = FLOW_VARIANTS,
    // The same with the dry gain already at unity's resting value.
    FLOW_BYPASS_RESTING = FLOW_VARIANTS + 1,
    FLOW_TABLE_SIZE = FLOW_VARIANTS + 2,
};

namespace flow_detail {

constexpr float SMOOTH_KEEP = 0.99f;  // the gains' share kept per sample
constexpr float DELAY_KEEP = 0.999f;  // the delay lengths'
constexpr float BYPASS_DRY_STEP = 0.01f;

}  // namespace flow_detail

// A block can be settled only if it runs throughout.
constexpr unsigned FLOW_SETTLED_NEEDS = FLOW_RUNNING;

// A smoother at a value that its next step gives back unchanged stays
// there for good: the steps round the same way every time.
[[gnu::always_inline]] inline bool smoother_resting(float value, float keep, float step)
{
    return std::fma(value, keep, step) == value;
}

[[gnu::always_inline]] inline bool flow_settled(const delay_instance& self, const block_values& b)
{
    using flow_detail::DELAY_KEEP;
    using flow_detail::SMOOTH_KEEP;
    return smoother_resting(self.crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step) &&
           smoother_resting(self.send_gain, SMOOTH_KEEP, b.send_step) &&
           smoother_resting(self.wet_gain, SMOOTH_KEEP, b.wet_step) &&
           smoother_resting(self.feedback_gain, SMOOTH_KEEP, b.feedback_step) &&
           self.dry_gain * SMOOTH_KEEP + b.dry_step == self.dry_gain &&
           smoother_resting(self.delay_l, DELAY_KEEP, b.delay_step_l) &&
           smoother_resting(self.delay_r, DELAY_KEEP, b.delay_step_r);
}

// The loop is instantiated only for combinations that flow_features can
// give: a settled block is always a running one.
constexpr unsigned flow_canonical(unsigned f)
{
    if (f >= FLOW_BYPASS_HOLD || (f & FLOW_SETTLED_NEEDS) == FLOW_SETTLED_NEEDS) {
        return f;
    }
    return f & ~static_cast<unsigned>(FLOW_SETTLED);
}

[[gnu::always_inline]] inline unsigned flow_features(const delay_instance& self, const block_values& b)
{
    if (self.engage == ENGAGE_BYPASSED && b.enable == 0.0f) {
        using flow_detail::BYPASS_DRY_STEP;
        using flow_detail::SMOOTH_KEEP;
        return self.dry_gain * SMOOTH_KEEP + BYPASS_DRY_STEP == self.dry_gain
                   ? FLOW_BYPASS_RESTING
                   : FLOW_BYPASS_HOLD;
    }
    unsigned f = 0;
    f |= b.in_lp.enable != 0.0f ? FLOW_IN_LP : 0u;
    f |= b.in_hp.enable != 0.0f ? FLOW_IN_HP : 0u;
    f |= b.loop_lp.enable != 0.0f ? FLOW_LOOP_LP : 0u;
    f |= b.loop_hp.enable != 0.0f ? FLOW_LOOP_HP : 0u;
    f |= b.ping_pong != 0.0f ? FLOW_PING_PONG : 0u;
    f |= (self.mod_depth == 0.0f && b.depth_step == 0.0f) ? FLOW_MOD_IDLE : 0u;
    const auto warm = [](const biquad& left, const biquad& right) {
        return left.warmup > 2 && right.warmup > 2;
    };
    const bool filters_warm = ((f & FLOW_IN_LP) == 0 || warm(self.in_lp_l, self.in_lp_r)) &&
                              ((f & FLOW_IN_HP) == 0 || warm(self.in_hp_l, self.in_hp_r)) &&
                              ((f & FLOW_LOOP_LP) == 0 || warm(self.loop_lp_l, self.loop_lp_r)) &&
                              ((f & FLOW_LOOP_HP) == 0 || warm(self.loop_hp_l, self.loop_hp_r));
    const bool reads_cleared =
        delay_lines_may_read_cleared(self.lines_fresh, self.write_pos, self.delay_l,
                                     self.target_delay_l, self.delay_r, self.target_delay_r,
                                     self.guard);
    f |= self.engage == ENGAGE_RUNNING && filters_warm && !reads_cleared ? FLOW_RUNNING : 0u;
    // Settled with an idle oscillator, the reads walk the lines by whole
    // slots, which needs lengths whose read positions come out exact.
    if ((f & FLOW_SETTLED_NEEDS) == FLOW_SETTLED_NEEDS && flow_settled(self, b) &&
        ((f & FLOW_MOD_IDLE) == 0 ||
         (delay_line_cursor_exact(self.delay_l) && delay_line_cursor_exact(self.delay_r)))) {
        f |= FLOW_SETTLED;
    }
    return f;
}

// A block that leaves the instance as the next block finds it: settled, or
// held in bypass with the dry gain at rest. The next block, with the same
// block values, would get the same variant, or (once an idle depth has
// reached 0) one that gives the same output.
constexpr bool flow_steady(unsigned f)
{
    return f == FLOW_BYPASS_RESTING || (f < FLOW_VARIANTS && (f & FLOW_SETTLED) != 0);
}

namespace flow_detail {
constexpr float PRIMING_SEND_STEP = 0.01f;
constexpr uint32_t OSCILLATOR_AHEAD = 128;  // samples
constexpr uint32_t STRETCH_LENGTH = 128;  // samples

// The input on its way into the filters and the lines: a sample that is not
// finite counts as silence there (the dry path keeps it).
[[gnu::always_inline]] inline stereo sendable(stereo x)
{
    return stereo_select(stereo_finite(x), x, stereo_splat(0.0f));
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

// `heard` false: the lines were silent, and silence needs no normalising.
[[gnu::always_inline]] inline echoed_sides<float> echoed_one(const echoed& e, bool heard = true)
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

// What the approaches of N samples hand on to their echoes and mixes: the
// reads, and the gains of each sample one array per gain, where they still
// move; and, where the echoes run as a pass of their own, what they hand on
// to the mixes.
template <uint32_t N>
struct handoff {
    stereo wet[N];  // the reads
    echoed echoes[N];
    float dry_gain[N], wet_gain[N], send_gain[N], feedback_gain[N], crossfeed_gain[N];
};

enum class sample_path {
    bypassed,  // finished by the dry path alone
    unheard,  // the lines are silent in this sample: nothing read, no echo
    heard,
};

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

// A filter's two sections for the block. Unless `prepared`, each call checks
// the coefficients first.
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

}  // namespace flow_detail

// `isa` says whether the build that instantiates the loop may use the
// packed fused multiply-add.
template <unsigned F, lane_isa isa>
[[gnu::always_inline]] inline void signal_flow_body(delay_instance& self,
                                                    const block_values& block, uint32_t n)
{
    using namespace flow_detail;
    constexpr bool in_lp_on = (F & FLOW_IN_LP) != 0 && F < FLOW_BYPASS_HOLD;
    constexpr bool in_hp_on = (F & FLOW_IN_HP) != 0 && F < FLOW_BYPASS_HOLD;
    constexpr bool loop_lp_on = (F & FLOW_LOOP_LP) != 0 && F < FLOW_BYPASS_HOLD;
    constexpr bool loop_hp_on = (F & FLOW_LOOP_HP) != 0 && F < FLOW_BYPASS_HOLD;
    constexpr bool ping_pong = (F & FLOW_PING_PONG) != 0;
    constexpr bool mod_idle = (F & FLOW_MOD_IDLE) != 0;
    constexpr bool running = (F & FLOW_RUNNING) != 0;
    constexpr bool bypass_hold = F >= FLOW_BYPASS_HOLD;
    constexpr bool settled = bypass_hold ? F == FLOW_BYPASS_RESTING : (F & FLOW_SETTLED) != 0;
    // Settled with the oscillator idle, each read walks its line one slot
    // per sample.
    constexpr bool cursor_reads = settled && mod_idle && !bypass_hold;
    // The input filters run in the first sample of every block that is not
    // held in bypass, the loop filters in every sample of a running block:
    // there one cache check before the loop stands for all of them.
    constexpr bool loop_prepared = running;
    constexpr bool oscillator_ahead = running && !mod_idle;
    // Running, no sample changes the engagement or the write index but by
    // one step, so a stretch may take each part of its samples' work for all
    // of them before the next part.
    constexpr bool in_passes = running && !bypass_hold;
    constexpr bool input_filtered = in_lp_on || in_hp_on;
    constexpr bool echoes_grouped = !input_filtered && !loop_lp_on && !loop_hp_on;
#if defined(__x86_64__)
    constexpr bool modulated_reads_in_vectors = settled && oscillator_ahead && isa == lane_isa::fma;
#else
    constexpr bool modulated_reads_in_vectors = false;
#endif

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
    stereo env{self.env_l, self.env_r};
    int32_t engage = self.engage;
    int32_t fade_pos = self.fade_pos;
    int32_t write_pos = self.write_pos;
    bool lines_fresh = self.lines_fresh;
    modulation_state mod{self.mod_depth, self.last_mod_rate, self.mod_invert_latched,
                         self.lfo_increment, self.lfo_phase};

    const double rate = self.sample_rate;
    const stereo env_attack = stereo_splat(self.env_attack);
    const stereo env_release = stereo_splat(self.env_release);
    const float lfo_increment_per_hz = self.lfo_increment_per_hz;
    const int32_t fade_length = self.fade_length;
    const uint32_t guard = self.guard;
    const float* in_l = self.in_l;
    const float* in_r = self.in_r;
    float* out_l = self.out_l;
    float* out_r = self.out_r;
    float* line_l = self.line_l;
    float* line_r = self.line_r;

    // The sections of each filter in use, side by side in locals. Where one
    // cache check before the loop stands for all the block's calls, it is
    // made here; the loop filters of a block that is not running throughout
    // check at each call.
    biquad_pair in_lp{};
    biquad_pair in_hp{};
    biquad_pair loop_lp{};
    biquad_pair loop_hp{};
    if constexpr (in_lp_on) {
        prepare_pair<false>(self.in_lp_l, self.in_lp_r, in_lp, b.in_lp, rate);
        in_lp = biquad_pair_load(self.in_lp_l, self.in_lp_r);
    }
    if constexpr (in_hp_on) {
        prepare_pair<true>(self.in_hp_l, self.in_hp_r, in_hp, b.in_hp, rate);
        in_hp = biquad_pair_load(self.in_hp_l, self.in_hp_r);
    }
    if constexpr (loop_lp_on) {
        if constexpr (loop_prepared) {
            prepare_pair<false>(self.loop_lp_l, self.loop_lp_r, loop_lp, b.loop_lp, rate);
        }
        loop_lp = biquad_pair_load(self.loop_lp_l, self.loop_lp_r);
    }
    if constexpr (loop_hp_on) {
        if constexpr (loop_prepared) {
            prepare_pair<true>(self.loop_hp_l, self.loop_hp_r, loop_hp, b.loop_hp, rate);
        }
        loop_hp = biquad_pair_load(self.loop_hp_l, self.loop_hp_r);
    }

    // Settled, each read walks its line one slot per sample from where the
    // first one falls, and the block runs in stretches in which no index
    // passes the end of a line.
    line_cursor cursor_l{};
    line_cursor cursor_r{};
    if constexpr (cursor_reads) {
        cursor_l = delay_line_cursor(write_pos, delay_l);
        cursor_r = delay_line_cursor(write_pos, delay_r);
    }

    // The fractions of the settled reads, the same for every sample.
    const stereo frac{cursor_l.frac, cursor_r.frac};

    for (uint32_t start = 0; start < n;) {
        uint32_t stretch = n - start;
        if constexpr (cursor_reads) {
            stretch = delay_lines_stretch(stretch, write_pos, cursor_l, cursor_r);
            stretch = delay_lines_reach(std::min(stretch, STRETCH_LENGTH), write_pos, cursor_l,
                                        cursor_r);
        } else if constexpr (in_passes) {
            stretch = std::min({stretch, STRETCH_LENGTH, delay_line_room(write_pos)});
            stretch = delay_lines_moving_reach(stretch, delay_l, self.target_delay_l, delay_r,
                                               self.target_delay_r, guard);
        }
        // In a running block the oscillator advances in every sample and
        // depends on nothing else in it, so it runs ahead through the
        // stretch: its sine calls then leave the loop below free of calls.
        stereo offsets[OSCILLATOR_AHEAD];
        if constexpr (oscillator_ahead) {
            stretch = std::min(stretch, OSCILLATOR_AHEAD);
            const oscillator_controls controls{lfo_increment_per_hz, rate, b.depth_step,
                                               b.mod_rate_in_use, b.mod_invert};
#if defined(__x86_64__)
            if constexpr (isa == lane_isa::fma) {
                oscillator_block_v3(mod, controls, offsets, stretch);
            } else
#endif
            {
                oscillator_block_libm(mod, controls, offsets, stretch);
            }
        }
        const float* cur_l = line_l + cursor_l.index;
        const float* next_l = line_l + cursor_l.next;
        const float* cur_r = line_r + cursor_r.index;
        const float* next_r = line_r + cursor_r.next;
        float* slot_l = line_l + write_pos;
        float* slot_r = line_r + write_pos;

        // A sample in three parts. The approach moves the smoothers, the
        // oscillator and the engagement on and reads the lines; the echo runs
        // the filters and the normaliser, which carry state from one sample
        // to the next; the mix forms the line inputs and the outputs. Running,
        // a stretch whose reads cannot reach its own writes takes the
        // approaches of all its samples first, then the echoes and the mixes
        // (see below).
        constexpr uint32_t stash_length = in_passes ? STRETCH_LENGTH : 1;
        handoff<stash_length> stash;

        // `i` is the sample's place in the stash.
        const auto approach = [&](uint32_t j, uint32_t i) __attribute__((always_inline))
            -> sample_path {
            const uint32_t k = start + j;
            if constexpr (!settled) {
                dry_gain = dry_gain * SMOOTH_KEEP;
            }

            // Bypass: only the dry gain moves, gliding to unity.
            const auto bypass_sample = [&] {
                if constexpr (!settled) {
                    dry_gain = dry_gain + BYPASS_DRY_STEP;
                }
                // Both inputs first: an input buffer may be an output too.
                const float x_l = in_l[k];
                const float x_r = in_r[k];
                out_l[k] = dry_gain * x_l;
                out_r[k] = x_r * dry_gain;
            };
            if constexpr (bypass_hold) {
                bypass_sample();
                return sample_path::bypassed;
            }

            float send_increment = b.send_step;
            if constexpr (!running) {
                if (engage == ENGAGE_BYPASSED) [[unlikely]] {
                    if (b.enable == 0.0f) {
                        bypass_sample();
                        return sample_path::bypassed;
                    }
                    // Switched on: refill the lines from the start.
                    engage = ENGAGE_PRIMING;
                    write_pos = 0;
                    lines_fresh = true;
                    send_increment = PRIMING_SEND_STEP;
                }
            }

            // Settled, every smoother would give back the value it has.
            if constexpr (!settled) {
                crossfeed_gain = std::fma(crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step);
                send_gain = std::fma(send_gain, SMOOTH_KEEP, send_increment);
                wet_gain = std::fma(wet_gain, SMOOTH_KEEP, b.wet_step);
                feedback_gain = std::fma(feedback_gain, SMOOTH_KEEP, b.feedback_step);
                // The dry smoother alone is not fused: x 0.99 above, + step here.
                dry_gain = dry_gain + b.dry_step;
                delay_lengths_smooth(delay_l, delay_r, b.delay_step_l, b.delay_step_r);
                stash.dry_gain[i] = dry_gain;
                stash.wet_gain[i] = wet_gain;
                stash.send_gain[i] = send_gain;
                stash.feedback_gain[i] = feedback_gain;
                stash.crossfeed_gain[i] = crossfeed_gain;
            }

            stereo offset{0.0f, 0.0f};
            if constexpr (mod_idle) {
                mod.lfo_phase = 0.0f;
            } else if constexpr (oscillator_ahead) {
                offset = offsets[j];
            } else {
                const modulation_offsets o = modulation_advance(
                    mod, lfo_increment_per_hz, rate, b.depth_step, b.mod_rate_in_use, b.mod_invert);
                offset = stereo{o.left, o.right};
            }

            wet_path path{true, 1.0f};
            if constexpr (!running) {
                path = engagement_step(engage, fade_pos, fade_length, write_pos, guard, b.fade_step,
                                       delay_l, delay_r);
            }
            if (!path.audible) [[unlikely]] {
                return sample_path::unheard;
            }
            // Read side by side but each with its own branches: the rare
            // wraps are predicted, so no select lengthens the path to the
            // loads. In passes the write index moves on only after the
            // stretch's mixes.
            const int32_t read_pos = in_passes ? write_pos + static_cast<int32_t>(j) : write_pos;
            // A running block never reaches the slots the lines' restart
            // counts as cleared (see flow_features).
            const bool reads_fresh = running ? false : lines_fresh;
            stereo wet{delay_line_read(line_l, read_pos, delay_l, offset[0], reads_fresh),
                       delay_line_read(line_r, read_pos, delay_r, offset[1], reads_fresh)};
            // Running, the factor is 1, and a line sample times 1 is itself.
            if constexpr (!running) {
                wet = wet * path.fade_factor;
            }
            stash.wet[i] = wet;
            return sample_path::heard;
        };

        // Where both the loop's and the input's filter of a kind are in use
        // and past their warm-up, a running stretch runs the two as one quad.
        // The high-pass quad takes its input straight from the low-pass
        // quad or, with no low-pass in use, from memory, as the low-pass
        // quad does: a quad is never put together from pairs in registers.
        constexpr bool lp_quad_possible = in_passes && loop_lp_on && in_lp_on;
        constexpr bool hp_quad_possible =
            in_passes && loop_hp_on && in_hp_on && (lp_quad_possible || (!loop_lp_on && !in_lp_on));
        biquad_quad lp_quad{};
        biquad_quad hp_quad{};

        // `warm`: a running stretch, whose filters in use are past their
        // warm-up and whose samples are all heard.
        const auto echo = [&]<bool warm>(uint32_t j, uint32_t i, bool heard)
            __attribute__((always_inline)) {
            constexpr bool may_warm_up = !warm;
            constexpr bool lp_as_quad = warm && lp_quad_possible;
            constexpr bool hp_as_quad = warm && hp_quad_possible;
            // The input bound for the lines leaves its last filter in a quad.
            constexpr bool send_ends_in_quad = hp_as_quad || (lp_as_quad && !in_hp_on);
            const uint32_t k = start + j;
            // {the read, the input bound for the lines}
            side4 both{};
            stereo send{0.0f, 0.0f};
            if constexpr (input_filtered && !lp_as_quad && !hp_as_quad) {
                send = sendable(stereo{in_l[k], in_r[k]});
            }
            // Silent lines hand on silence, and the envelope as it stands.
            stereo wet{0.0f, 0.0f};
            if (warm || heard) [[likely]] {
                wet = stash.wet[i];
                if constexpr (lp_as_quad || hp_as_quad) {
                    both = side4_from_pair_and(&stash.wet[i],
                                               lanes_finite_or_zero(side4{in_l[k], in_r[k]}));
                }
                if constexpr (lp_as_quad) {
                    both = biquad_quad_filter<isa>(lp_quad, both);
                } else {
                    if constexpr (loop_lp_on) {
                        wet = filter_pair<false, loop_prepared, may_warm_up>(
                            self.loop_lp_l, self.loop_lp_r, loop_lp, wet, b.loop_lp, rate);
                    }
                    if constexpr (in_lp_on) {
                        send = biquad_pair_filter<may_warm_up>(in_lp, send);
                    }
                }
                if constexpr (lp_as_quad && !hp_as_quad) {
                    wet = side4_low(both);
                    send = side4_high(both);
                }
                if constexpr (hp_as_quad) {
                    both = biquad_quad_filter<isa>(hp_quad, both);
                    wet = side4_low(both);
                } else {
                    if constexpr (loop_hp_on) {
                        wet = filter_pair<true, loop_prepared, may_warm_up>(
                            self.loop_hp_l, self.loop_hp_r, loop_hp, wet, b.loop_hp, rate);
                    }
                    if constexpr (in_hp_on) {
                        send = biquad_pair_filter<may_warm_up>(in_hp, send);
                    }
                }
                envelope_follow(wet, env, env_attack, env_release);
            } else {
                // The lines are silent; the input filters run on.
                if constexpr (in_lp_on) {
                    send = biquad_pair_filter<may_warm_up>(in_lp, send);
                }
                if constexpr (in_hp_on) {
                    send = biquad_pair_filter<may_warm_up>(in_hp, send);
                }
            }
            if constexpr (send_ends_in_quad) {
                send = side4_high(both);
            }
            return echoed{wet, env, send};
        };

        // The mixes of one sample (V = float) or of four consecutive ones
        // (V = side4) from their echoes, with the gains from place `i` in
        // the stash on.
        const auto mix = [&]<class V>(uint32_t j, uint32_t i, const echoed_sides<V>& echoes)
            __attribute__((always_inline)) {
            constexpr bool single = sizeof(V) == sizeof(float);
            const uint32_t k = start + j;
            const auto take = [&](const float* p) __attribute__((always_inline)) {
                if constexpr (single) {
                    return *p;
                } else {
                    return side4_load(p);
                }
            };
            // Settled the gains stand still; otherwise each mix takes its
            // own sample's.
            const auto gain = [&](float resting, const float* stashed)
                __attribute__((always_inline)) {
                    return settled ? lanes_splat<V>(resting) : take(stashed + i);
                };
            const V x_l = take(in_l + k);
            const V x_r = take(in_r + k);
            const V norm_l = echoes.norm_l;
            const V norm_r = echoes.norm_r;
            V send_l = echoes.send_l;
            V send_r = echoes.send_r;
            // Without input filters the mix forms the send itself.
            if constexpr (!input_filtered) {
                send_l = lanes_finite_or_zero(x_l);
                send_r = lanes_finite_or_zero(x_r);
            }
            V write_l, write_r, mixed_l, mixed_r;
            mix_sides<ping_pong, isa>(x_l, x_r, norm_l, norm_r, send_l, send_r,
                                      gain(dry_gain, stash.dry_gain), gain(wet_gain, stash.wet_gain),
                                      gain(send_gain, stash.send_gain),
                                      gain(feedback_gain, stash.feedback_gain),
                                      gain(crossfeed_gain, stash.crossfeed_gain), write_l, write_r,
                                      mixed_l, mixed_r);
            if constexpr (!in_passes) {
                out_l[k] = mixed_l;
                out_r[k] = mixed_r;
                delay_lines_write(line_l, line_r, write_pos, lines_fresh, write_l, write_r);
                return;
            }
            // A value bound for a line that is not finite goes in as 0.
            write_l = lanes_finite_or_zero(write_l);
            write_r = lanes_finite_or_zero(write_r);
            if constexpr (single) {
                out_l[k] = mixed_l;
                out_r[k] = mixed_r;
                slot_l[j] = write_l;
                slot_r[j] = write_r;
            } else {
                side4_store(out_l + k, mixed_l);
                side4_store(out_r + k, mixed_r);
                side4_store(slot_l + j, write_l);
                side4_store(slot_r + j, write_r);
            }
        };

        if constexpr (in_passes) {
            // Settled with the oscillator idle, the reads depend on nothing
            // but the lines: they go four at a time, in the loop below.
            const auto read4 = [&](uint32_t j) __attribute__((always_inline)) {
                const auto side = [&](const float* cur, const float* next, float f)
                    __attribute__((always_inline)) {
                        const side4 c = side4_load(cur + j);
                        return lanes_fma<side4, isa>(lanes_splat<side4>(f),
                                                     side4_load(next + j) - c, c);
                    };
                side4_to_pairs(side(cur_l, next_l, frac[0]), side(cur_r, next_r, frac[1]),
                               stash.wet + j);
            };
            if constexpr (cursor_reads) {
                mod.lfo_phase = 0.0f;  // the oscillator waits at 0
            } else if constexpr (modulated_reads_in_vectors) {
                // Settled, the reads are all the approach does; the vector
                // build takes four at a time.
                modulated_reads_v3(line_l, line_r, write_pos, delay_l, delay_r, offsets,
                                   stash.wet, stretch);
            } else {
                for (uint32_t j = 0; j < stretch; ++j) {
                    approach(j, j);
                }
            }
            // Running, the filters in use are past their warm-up and never
            // test it.
            if constexpr (lp_quad_possible) {
                lp_quad = biquad_quad_join(loop_lp, in_lp);
            }
            if constexpr (hp_quad_possible) {
                hp_quad = biquad_quad_join(loop_hp, in_hp);
            }
            // The echoes carry state from sample to sample, the mixes do not.
            // Without filters, four echoes, then their four mixes, so that the
            // mixes (and the reads) fill the time the envelopes' chain leaves
            // idle. The filters' longer chains keep the processor's queues
            // full on their own: there the echoes go as a pass, the mixes as
            // another, four at a time.
            const auto read_one = [&](uint32_t j) __attribute__((always_inline)) {
                stash.wet[j] = delay_lines_interpolate(stereo{cur_l[j], cur_r[j]},
                                                       stereo{next_l[j], next_r[j]}, frac);
            };
            uint32_t j = 0;
            if constexpr (echoes_grouped) {
                for (; j + 4 <= stretch; j += 4) {
                    if constexpr (cursor_reads) {
                        read4(j);
                    }
                    const echoed four[4] = {echo.template operator()<true>(j, j, true),
                                            echo.template operator()<true>(j + 1, j + 1, true),
                                            echo.template operator()<true>(j + 2, j + 2, true),
                                            echo.template operator()<true>(j + 3, j + 3, true)};
                    mix.template operator()<side4>(j, j, echoed_four(four));
                }
                for (; j < stretch; ++j) {
                    if constexpr (cursor_reads) {
                        read_one(j);
                    }
                    mix.template operator()<float>(
                        j, j, echoed_one(echo.template operator()<true>(j, j, true)));
                }
            } else {
                if constexpr (cursor_reads) {
                    for (; j + 4 <= stretch; j += 4) {
                        read4(j);
                    }
                    for (; j < stretch; ++j) {
                        read_one(j);
                    }
                }
                for (j = 0; j < stretch; ++j) {
                    stash.echoes[j] = echo.template operator()<true>(j, j, true);
                }
                for (j = 0; j + 4 <= stretch; j += 4) {
                    mix.template operator()<side4>(j, j, echoed_four(stash.echoes + j));
                }
                for (; j < stretch; ++j) {
                    mix.template operator()<float>(j, j, echoed_one(stash.echoes[j]));
                }
            }
            if constexpr (lp_quad_possible) {
                biquad_quad_split(lp_quad, loop_lp, in_lp);
            }
            if constexpr (hp_quad_possible) {
                biquad_quad_split(hp_quad, loop_hp, in_hp);
            }
        } else {
            for (uint32_t j = 0; j < stretch; ++j) {
                const sample_path path = approach(j, 0);
                if (path != sample_path::bypassed) {
                    const bool heard = path == sample_path::heard;
                    const echoed e = echo.template operator()<false>(j, 0, heard);
                    mix.template operator()<float>(j, 0, echoed_one(e, heard));
                }
            }
        }

        start += stretch;
        if constexpr (cursor_reads) {
            delay_line_cursor_skip(cursor_l, stretch);
            delay_line_cursor_skip(cursor_r, stretch);
        }
        if constexpr (in_passes) {
            write_pos = delay_line_skip(write_pos, stretch);
            if (write_pos == 0) {
                lines_fresh = false;  // gone round: every slot is new
            }
        }
    }

    self.dry_gain = dry_gain;
    self.wet_gain = wet_gain;
    self.send_gain = send_gain;
    self.feedback_gain = feedback_gain;
    self.crossfeed_gain = crossfeed_gain;
    self.delay_l = delay_l;
    self.delay_r = delay_r;
    self.env_l = env[0];
    self.env_r = env[1];
    self.engage = engage;
    self.fade_pos = fade_pos;
    self.write_pos = write_pos;
    self.lines_fresh = lines_fresh;
    self.mod_depth = mod.mod_depth;
    self.last_mod_rate = mod.last_mod_rate;
    self.mod_invert_latched = mod.mod_invert_latched;
    self.lfo_increment = mod.lfo_increment;
    self.lfo_phase = mod.lfo_phase;
    if constexpr (in_lp_on) {
        biquad_pair_store(in_lp, self.in_lp_l, self.in_lp_r);
    }
    if constexpr (in_hp_on) {
        biquad_pair_store(in_hp, self.in_hp_l, self.in_hp_r);
    }
    if constexpr (loop_lp_on) {
        biquad_pair_store(loop_lp, self.loop_lp_l, self.loop_lp_r);
    }
    if constexpr (loop_hp_on) {
        biquad_pair_store(loop_hp, self.loop_hp_l, self.loop_hp_r);
    }
}

}  // namespace ostrevo
