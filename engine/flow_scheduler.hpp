// The fast per-sample loop: one template for every variant, specialised at
// compile time by the switches that hold for a whole block (flow_traits),
// so that a switched-off filter, the routing mode and an idle oscillator
// cost no test per sample. It must give exactly what the plain flow
// (plain_flow.hpp) gives, bit for bit; the tests and the fuzzer hold it to
// that. It only schedules: the work of a sample is in flow_stages.hpp.
//
// A block goes in stretches (flow_stretch). A running stretch takes each
// stage for all of its samples before the next stage (in passes): first
// the reads, then, without filters, the echoes and mixes of four samples
// at a time, or, with filters, the echoes as one pass and the mixes as
// another (flow_passes.hpp). Any other block takes its priming in passes
// as far as it surely lasts (flow_primed), and the rest sample by sample,
// every stage in turn.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dsp/biquad_pair.hpp"
#include "dsp/delay_line.hpp"
#include "dsp/smoothing.hpp"
#include "engine/block_audio.hpp"
#include "engine/block_values.hpp"
#include "engine/echo_state.hpp"
#include "engine/engagement.hpp"
#include "engine/flow_handoff.hpp"
#include "engine/flow_passes.hpp"
#include "engine/flow_stages.hpp"
#include "engine/flow_traits.hpp"

namespace ostrevo {

// The block's working copy, with one cache check before the loop for each
// filter where it stands for all the block's samples.
template <flow_traits T>
[[gnu::always_inline]] inline flow_block flow_block_load(echo_state& self, const block_values& b,
                                                         const block_audio& audio)
{
    const echo_constants& c = self.constants;
    flow_block f{{self.carried},
                 self,
                 b,
                 {},
                 {},
                 {},
                 {},
                 c.sample_rate,
                 stereo_splat(c.env_attack),
                 stereo_splat(c.env_release),
                 c.lfo_increment_per_hz,
                 c.fade_length,
                 c.modulation_guard,
                 audio.in_l,
                 audio.in_r,
                 audio.out_l,
                 audio.out_r,
                 self.line_l,
                 self.line_r,
                 {},
                 {},
                 {}};
    flow_filters_load<T>(f);
    if constexpr (T.cursor_reads) {
        f.cursor_l = delay_line_cursor(f.write_pos, f.delay_l);
        f.cursor_r = delay_line_cursor(f.write_pos, f.delay_r);
    }
    f.frac = stereo{f.cursor_l.frac, f.cursor_r.frac};
    return f;
}

template <flow_traits T>
[[gnu::always_inline]] inline void flow_block_store(const flow_block& f, echo_state& self)
{
    self.carried = f;
    if constexpr (T.in_lp_on) {
        biquad_pair_store(f.in_lp, self.in_lp_l, self.in_lp_r);
    }
    if constexpr (T.in_hp_on) {
        biquad_pair_store(f.in_hp, self.in_hp_l, self.in_hp_r);
    }
    if constexpr (T.loop_lp_on) {
        biquad_pair_store(f.loop_lp, self.loop_lp_l, self.loop_lp_r);
    }
    if constexpr (T.loop_hp_on) {
        biquad_pair_store(f.loop_hp, self.loop_hp_l, self.loop_hp_r);
    }
}

// After a stretch in passes, whose writes went to their slots: the write
// index moves on past them.
[[gnu::always_inline]] inline void write_index_skip(flow_block& f, uint32_t length)
{
    f.write_pos = delay_line_skip(f.write_pos, length);
    if (f.write_pos == 0) {
        f.lines_fresh = false;  // gone round: every slot is new
    }
}

// Whether the lines are read in the engagement as it stands.
[[gnu::always_inline]] inline bool engagement_heard(const flow_block& f)
{
    return f.engage == ENGAGE_FADE_IN || f.engage == ENGAGE_RUNNING ||
           f.engage == ENGAGE_FADE_OUT;
}

// How many of the samples left the next stretch takes: where the walking
// reads stay inside the lines, or where the reads of the stretch cannot
// reach its own writes.
template <flow_traits T>
[[gnu::always_inline]] inline uint32_t stretch_length(const flow_block& f, uint32_t left,
                                                      bool fading)
{
    uint32_t length = left;
    if constexpr (T.cursor_reads) {
        length = delay_lines_stretch(length, f.write_pos, f.cursor_l, f.cursor_r);
        // Grouped, the walking reads hand nothing on through the handoff but
        // in the last few samples, at its start: the stretch may run on for
        // as far as the lines allow. Fading, they all go through it.
        if (!T.echoes_grouped || fading) {
            length = std::min(length, STRETCH_LENGTH);
        }
        length = delay_lines_reach(length, f.write_pos, f.cursor_l, f.cursor_r);
    } else if constexpr (T.running) {
        length = std::min({length, STRETCH_LENGTH, delay_line_room(f.write_pos)});
        const block_caches& c = f.echo.caches;
        length = delay_lines_moving_reach(length, f.delay_l, c.target_delay_l, f.delay_r,
                                          c.target_delay_r, f.modulation_guard);
    }
    if constexpr (T.oscillator_ahead) {
        length = std::min(length, OSCILLATOR_AHEAD);
    }
    if constexpr (!T.running && !T.bypass_hold) {
        // Heard on fresh lines: until the reads cannot reach the cleared
        // slots (the rest of the block may then run in passes).
        if (engagement_heard(f) && f.lines_fresh) [[unlikely]] {
            const block_caches& c = f.echo.caches;
            length = delay_lines_clear_within(
                length, f.write_pos, f.delay_l, c.target_delay_l, f.delay_r, c.target_delay_r,
                f.modulation_guard,
                delay_lengths_resting(f.delay_l, f.delay_r, f.b.delay_step_l, f.b.delay_step_r));
        }
    }
    return length;
}

// Whether the reads of fresh lines may still reach the slots that their
// restart cleared, as a block's features would tell.
[[gnu::always_inline]] inline bool reads_may_reach_cleared(const flow_block& f)
{
    const block_caches& c = f.echo.caches;
    return delay_lines_may_read_cleared(
        f.lines_fresh, f.write_pos, f.delay_l, c.target_delay_l, f.delay_r, c.target_delay_r,
        f.modulation_guard,
        delay_lengths_resting(f.delay_l, f.delay_r, f.b.delay_step_l, f.b.delay_step_r));
}

// A stretch of a block that is not running may take its priming in passes
// as far as it surely stays priming: its length, else 0. With both lengths
// standing still the priming's end is known to the sample; while they
// glide, it lies past the guard and the least they may come to.
[[gnu::always_inline]] inline uint32_t priming_stretch_length(const flow_block& f, uint32_t left)
{
    if (f.engage != ENGAGE_PRIMING) {
        return 0;
    }
    const block_caches& c = f.echo.caches;
    const double last =
        delay_lengths_resting(f.delay_l, f.delay_r, f.b.delay_step_l, f.b.delay_step_r)
            ? priming_last_position(f.modulation_guard, f.delay_l, f.delay_r)
            : static_cast<double>(f.modulation_guard) +
                  delay_lengths_span(f.delay_l, c.target_delay_l, f.delay_r, c.target_delay_r,
                                     false)
                      .nearest;
    const uint32_t length = std::min({left, STRETCH_LENGTH, delay_line_room(f.write_pos)});
    return priming_samples_left(length, f.write_pos, last);
}

// The first samples of a block that is not running, for as long as they
// surely stay priming, in passes (stretch_priming), and the store-back of
// what they advanced. Gives the samples done, which may be none. The loop
// filters do not run in it, so each build keeps one of these for the four
// variants that differ only in them (priming_traits).
template <flow_traits T>
[[gnu::always_inline]] inline uint32_t flow_primed(echo_state& self, const block_values& block,
                                                   const block_audio& audio, uint32_t n)
{
    flow_block f = flow_block_load<T>(self, block, audio);
    stretch_handoff<STRETCH_LENGTH> handoff;
    uint32_t start = 0;
    while (start < n) {
        const uint32_t length = priming_stretch_length(f, n - start);
        if (length == 0) {
            break;
        }
        // Nothing is read: the reads' starts go unused.
        flow_stretch<STRETCH_LENGTH> s{start,
                                       length,
                                       f.line_l,
                                       f.line_l,
                                       f.line_r,
                                       f.line_r,
                                       f.line_l + f.write_pos,
                                       f.line_r + f.write_pos,
                                       handoff,
                                       {},
                                       {}};
        stretch_priming<T>(f, s);
        start += length;
        write_index_skip(f, length);
    }
    flow_block_store<T>(f, self);
    return start;
}

// Any other stretch, every stage of a sample before the next sample. It
// ends early, after the sample in which the engagement moves on, the loop
// filters finish their warm-up or, heard, the reads can no longer reach the
// slots the lines' restart cleared: the rest of the block may then run in
// passes or in the bypass hold. Gives the samples done.
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline uint32_t stretch_sample_by_sample(flow_block& f, flow_stretch<N>& s)
{
    const bool loop_cold = (T.loop_lp_on && !biquad_pair_warm(f.loop_lp)) ||
                           (T.loop_hp_on && !biquad_pair_warm(f.loop_hp));
    for (uint32_t j = 0; j < s.length; ++j) {
        const int32_t engage = f.engage;
        const sample_path path = read_lines<T>(f, s, j, 0);
        if (path != sample_path::bypassed) {
            const bool heard = path == sample_path::heard;
            const echoed e = filter_and_follow<T, false>(f, s, j, 0, heard);
            write_lines<T>(f, s, j, normalise_and_mix<T>(f, s, j, 0, e, heard));
        }
        if constexpr (!T.bypass_hold) {
            const bool moved_on = f.engage != engage;
            const bool warmed = loop_cold && (!T.loop_lp_on || biquad_pair_warm(f.loop_lp)) &&
                                (!T.loop_hp_on || biquad_pair_warm(f.loop_hp));
            if (moved_on || warmed) [[unlikely]] {
                return j + 1;
            }
        }
    }
    return s.length;
}

// The n samples of a block, or its first ones (see the stretches), and the
// store-back of what they advanced. Gives the samples done.
template <flow_traits T>
[[gnu::always_inline]] inline uint32_t flow_scheduled(echo_state& self, const block_values& block,
                                                      const block_audio& audio, uint32_t n)
{
    flow_block f = flow_block_load<T>(self, block, audio);
    if constexpr (T.running) {
        // A fade-out runs in passes to its last faded sample; the sample
        // that leaves for the bypass goes sample by sample.
        if (f.engage == ENGAGE_FADE_OUT) [[unlikely]] {
            n = std::min(n, static_cast<uint32_t>(f.fade_pos));
        }
    }
    stretch_handoff<T.handoff_length> handoff;
    for (uint32_t start = 0; start < n;) {
        const bool fading = T.running && f.engage != ENGAGE_RUNNING;
        flow_stretch<T.handoff_length> s{start,
                                         stretch_length<T>(f, n - start, fading),
                                         f.line_l + f.cursor_l.index,
                                         f.line_l + f.cursor_l.next,
                                         f.line_r + f.cursor_r.index,
                                         f.line_r + f.cursor_r.next,
                                         f.line_l + f.write_pos,
                                         f.line_r + f.write_pos,
                                         handoff,
                                         {},
                                         {}};
        if constexpr (T.oscillator_ahead) {
            oscillator_run_ahead<T>(f, s);
        }

#if defined(__x86_64__)
        if constexpr (T.modulated_reads_in_vectors && !T.echoes_grouped) {
            stretch_reading_ahead<T>(f, s, fading);
        } else
#endif
        if constexpr (T.running) {
            stretch_in_passes<T>(f, s, fading);
        } else {
            // Sample by sample, a stretch is the rest of the block, or as
            // far as a faster variant may not yet take over.
            start += stretch_sample_by_sample<T>(f, s);
            // Heard on fresh lines, the samples whose reads may still reach
            // the cleared slots go on here (see stretch_length).
            if (start < n && engagement_heard(f) && reads_may_reach_cleared(f)) {
                continue;
            }
            n = start;
            break;
        }

        start += s.length;
        if constexpr (T.cursor_reads) {
            delay_line_cursor_skip(f.cursor_l, s.length);
            delay_line_cursor_skip(f.cursor_r, s.length);
        }
        if constexpr (T.running) {
            write_index_skip(f, s.length);
        }
    }
    flow_block_store<T>(f, self);
    return n;
}

}  // namespace ostrevo
