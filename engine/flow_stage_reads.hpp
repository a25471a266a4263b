// Stage 1 of the loop (flow_stages.hpp): the smoothers, the oscillator and
// the engagement move on, and the lines are read, for one sample, four
// walking samples or a whole stretch, with a fading stretch's factors
// after its reads; or the dry path alone finishes the sample.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/delay_line.hpp"
#include "dsp/echo_gains.hpp"
#include "dsp/lanes.hpp"
#include "dsp/modulated_reads.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/smoothing.hpp"
#include "dsp/stereo.hpp"
#include "engine/engagement.hpp"
#include "engine/flow_filters.hpp"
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

// The reads of `count` samples, each times its factor
// (first + sign * j) * fade_step: two samples' pairs to a vector.
[[gnu::always_inline]] inline void fade_ramp(stereo* wet, uint32_t count, int32_t first,
                                             int32_t sign, float fade_step)
{
    using int4 = int32_t __attribute__((vector_size(16)));
    const side4 step = lanes_splat<side4>(fade_step);
    int4 positions{first, first, first + sign, first + sign};
    const int4 advance{2 * sign, 2 * sign, 2 * sign, 2 * sign};
    uint32_t j = 0;
    for (; j + 2 <= count; j += 2) {
        const side4 factors = __builtin_convertvector(positions, side4) * step;
        float* pairs = reinterpret_cast<float*>(wet + j);
        side4_store(pairs, side4_load(pairs) * factors);
        positions += advance;
    }
    for (; j < count; ++j) {
        wet[j] = wet[j] * (static_cast<float>(first + sign * static_cast<int32_t>(j)) * fade_step);
    }
}

// A fading stretch in passes, after its reads: each read times its
// sample's fade factor, as the engagement's steps give them. A fade-in
// gives (fade_pos + j) * fade_step until it completes, and 1 from there on
// (x * 1 is x); a fade-out (fade_pos - 1 - j) * fade_step, and then, past
// its last faded sample, which a stretch in passes never reaches, 0. The
// factors come out of the same integers as in engagement_step, so that a
// loop with no dependence from sample to sample gives them alike, two
// samples at a time. The engagement depends on nothing that the reads do.
// Out of line, as the rare case it is, with nothing of the block's working
// copy but its fade.
[[gnu::noinline]] inline fade_progress fade_reads(fade_progress fade, int32_t fade_length,
                                                  float fade_step, stereo* wet, uint32_t n)
{
    if (fade.engage == ENGAGE_FADE_IN) {
        const int32_t left = fade_length > fade.fade_pos ? fade_length - fade.fade_pos : 0;
        const uint32_t faded = std::min(n, static_cast<uint32_t>(left));
        fade_ramp(wet, faded, fade.fade_pos, 1, fade_step);
        fade.fade_pos += static_cast<int32_t>(faded);
        if (faded < n) {
            fade.engage = ENGAGE_RUNNING;
        }
    } else if (fade.engage == ENGAGE_FADE_OUT) {
        const uint32_t faded = std::min(n, static_cast<uint32_t>(std::max(fade.fade_pos, 0)));
        fade_ramp(wet, faded, fade.fade_pos - 1, -1, fade_step);
        fade.fade_pos -= static_cast<int32_t>(faded);
        if (faded < n) {
            fade.engage = ENGAGE_BYPASSED;
            for (uint32_t j = faded; j < n; ++j) {
                wet[j] = wet[j] * 0.0f;
            }
        }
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

}  // namespace ostrevo
