// A running stretch in passes: each stage of the per-sample work
// (flow_stages.hpp) for all of the stretch's samples before the next stage.
// The scheduler (flow_scheduler.hpp) chooses the stretches and which of
// these takes each.
#pragma once

#include <cstdint>

#include "dsp/biquad_quad.hpp"
#include "dsp/modulated_reads.hpp"
#include "dsp/oscillator_block.hpp"
#include "engine/flow_handoff.hpp"
#include "engine/flow_stages.hpp"
#include "engine/flow_traits.hpp"

namespace ostrevo {
// In a running block the oscillator advances in every sample and depends
// on nothing else in it, so it runs ahead through the stretch: its sine
// calls then leave the stages free of calls.
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline void oscillator_run_ahead(flow_block& f, flow_stretch<N>& s)
{
    const oscillator_controls controls{f.lfo_increment_per_hz, f.rate, f.b.depth_step,
                                       f.b.mod_rate_in_use, f.b.mod_invert};
    // A copy goes out to the vector build, which is not inlined.
    modulation_state mod = f.mod;
#if defined(__x86_64__)
    if constexpr (T.isa == lane_isa::x86_64_v3) {
        oscillator_block_x86_64_v3(mod, controls, s.handoff.offsets, s.length);
    } else
#endif
    {
        oscillator_block_libm(mod, controls, s.handoff.offsets, s.length);
    }
    f.mod = mod;
}

// The echoes of four samples, then their four mixes, in a stretch without
// filters, so that the mixes (and the reads) fill the time the envelopes'
// chain leaves idle. `walking`: the walking reads are taken here.
template <flow_traits T, bool walking, uint32_t N>
[[gnu::always_inline]] inline void echoes_grouped_pass(flow_block& f, flow_stretch<N>& s)
{
    const uint32_t n = s.length;
    uint32_t j = 0;
    envelope_lanes<T> env = envelope_lanes_from<envelope_lanes<T>>(f.env);
    for (; j + 4 <= n; j += 4) {
        write_lines<T>(f, s, j, mix<T, side4>(f, s, j, j, follow_four<T, walking>(f, s, j, env)));
    }
    f.env = envelope_lanes_pair(env);
    for (; j < n; ++j) {
        // The walking reads hand on in place 0: their stretches may be
        // longer than the handoff (see stretch_length).
        const uint32_t i = walking ? 0 : j;
        if constexpr (walking) {
            read_lines_walking(f, s, j, i);
        }
        const echoed e = filter_and_follow<T, true>(f, s, j, i, true);
        write_lines<T>(f, s, j, normalise_and_mix<T>(f, s, j, i, e, true));
    }
}

// A running stretch, each stage for all of its samples in turn. Fading,
// the reads take their fade in the handoff before the echoes.
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline void stretch_in_passes(flow_block& f, flow_stretch<N>& s,
                                                     bool fading)
{
    read_lines_pass<T>(f, s);
    if (fading) [[unlikely]] {
        if constexpr (T.cursor_reads) {
            read_lines_walking_pass<T>(f, s);
        }
        const fade_progress fade = fade_reads({f.engage, f.fade_pos}, f.fade_length,
                                              f.b.fade_step, s.handoff.wet, s.length);
        f.engage = fade.engage;
        f.fade_pos = fade.fade_pos;
    }
    // Running, the filters in use are past their warm-up and never test it.
    if constexpr (T.lp_quad_possible) {
        s.lp_quad = biquad_quad_join(f.loop_lp, f.in_lp);
    }
    if constexpr (T.hp_quad_possible) {
        s.hp_quad = biquad_quad_join(f.loop_hp, f.in_hp);
    }
    // The echoes carry state from sample to sample, the mixes do not. With
    // filters, whose longer chains keep the processor's queues full on their
    // own, the echoes go as a pass, the mixes as another, four at a time.
    const uint32_t n = s.length;
    uint32_t j = 0;
    if constexpr (T.echoes_grouped && T.cursor_reads) {
        if (fading) [[unlikely]] {
            echoes_grouped_pass<T, false>(f, s);
        } else {
            echoes_grouped_pass<T, true>(f, s);
        }
    } else if constexpr (T.echoes_grouped) {
        echoes_grouped_pass<T, false>(f, s);
    } else {
        if constexpr (T.cursor_reads) {
            if (!fading) [[likely]] {
                read_lines_walking_pass<T>(f, s);
            }
        }
        // Unrolled, so that the filters' histories move on by renaming
        // rather than by register copies.
#pragma GCC unroll 4
        for (j = 0; j < n; ++j) {
            s.handoff.echoes[j] = filter_and_follow<T, true>(f, s, j, j, true);
        }
        for (j = 0; j + 4 <= n; j += 4) {
            write_lines<T>(f, s, j, normalise_and_mix4<T>(f, s, j, s.handoff.echoes + j));
        }
        for (; j < n; ++j) {
            write_lines<T>(f, s, j, normalise_and_mix<T>(f, s, j, j, s.handoff.echoes[j], true));
        }
    }
    if constexpr (T.lp_quad_possible) {
        biquad_quad_split(s.lp_quad, f.loop_lp, f.in_lp);
    }
    if constexpr (T.hp_quad_possible) {
        biquad_quad_split(s.hp_quad, f.loop_hp, f.in_hp);
    }
}

#if defined(__x86_64__)
// A settled stretch with filters and modulated reads, in the vector build.
// The filters' chains leave the processor idle most of each sample: the
// reads of samples a little ahead fill that time, which they cannot when
// they go as a pass of their own before the chains. Where a read of the
// stretch may wrap or leave its line, or a fade meets the reads, it goes in
// passes.
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline void stretch_reading_ahead(flow_block& f, flow_stretch<N>& s,
                                                         bool fading)
{
    constexpr uint32_t READS_AHEAD = 16;  // samples
    const uint32_t n = s.length;
    stretch_handoff<N>& h = s.handoff;
    if (n < READS_AHEAD || fading ||
        !modulated_reads_inside_x86_64_v3(f.write_pos, f.delay_l, f.delay_r, h.offsets, n)) {
        stretch_in_passes<T>(f, s, fading);
        return;
    }
    const double delay_l = static_cast<double>(f.delay_l);
    const double delay_r = static_cast<double>(f.delay_r);
    uint32_t read = 0;
    const auto read4 = [&]() __attribute__((always_inline)) {
        modulated_reads4_inside(f.line_l, f.line_r, f.write_pos + static_cast<int32_t>(read),
                                delay_l, delay_r, h.offsets + read, h.wet + read);
        read += 4;
    };
    while (read < READS_AHEAD) {
        read4();
    }
    if constexpr (T.lp_quad_possible) {
        s.lp_quad = biquad_quad_join(f.loop_lp, f.in_lp);
    }
    if constexpr (T.hp_quad_possible) {
        s.hp_quad = biquad_quad_join(f.loop_hp, f.in_hp);
    }
    uint32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        if (read + 4 <= n) {
            read4();
        } else if (read < n) {
            // The last few, one by one, before the echoes reach them.
            modulated_reads_x86_64_v3(f.line_l, f.line_r,
                                      f.write_pos + static_cast<int32_t>(read), f.delay_l,
                                      f.delay_r, h.offsets + read, h.wet + read, n - read);
            read = n;
        }
#pragma GCC unroll 4
        for (uint32_t k = j; k < j + 4; ++k) {
            h.echoes[k] = filter_and_follow<T, true>(f, s, k, k, true);
        }
    }
    for (; j < n; ++j) {
        h.echoes[j] = filter_and_follow<T, true>(f, s, j, j, true);
    }
    for (j = 0; j + 4 <= n; j += 4) {
        write_lines<T>(f, s, j, normalise_and_mix4<T>(f, s, j, h.echoes + j));
    }
    for (; j < n; ++j) {
        write_lines<T>(f, s, j, normalise_and_mix<T>(f, s, j, j, h.echoes[j], true));
    }
    if constexpr (T.lp_quad_possible) {
        biquad_quad_split(s.lp_quad, f.loop_lp, f.in_lp);
    }
    if constexpr (T.hp_quad_possible) {
        biquad_quad_split(s.hp_quad, f.loop_hp, f.in_hp);
    }
}
#endif

// A stretch that stays priming throughout (see priming_samples_left): the
// lines are silent, so nothing is read and no echo is formed. What is left,
// the smoothers and the oscillator, the input filters and the mixes, each
// goes as a pass; the writes go to their slots, and the index moves on
// after them (see flow_primed).
template <flow_traits T, uint32_t N>
[[gnu::always_inline]] inline void stretch_priming(flow_block& f, flow_stretch<N>& s)
{
    static_assert(!T.running && !T.bypass_hold);
    const uint32_t n = s.length;
    if constexpr (T.mod_idle) {
        f.mod.lfo_phase = 0.0f;  // the oscillator waits at 0
    } else {
        oscillator_run_ahead<T>(f, s);  // its offsets go unread
    }
    for (uint32_t j = 0; j < n; ++j) {
        smoothers_advance(f, s.handoff, j, f.b.send_step);
    }
    const echoed* e = s.handoff.echoes;
    if constexpr (T.input_filtered) {
        for (uint32_t j = 0; j < n; ++j) {
            s.handoff.echoes[j] = filter_and_follow<T, false>(f, s, j, j, false);
        }
    }
    // Silence needs no normalising: the echoes are 0 (without input filters
    // the mix forms the sends itself).
    uint32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        echoed_sides<side4> silent{};
        if constexpr (T.input_filtered) {
            side4_from_pairs(e[j].send, e[j + 1].send, e[j + 2].send, e[j + 3].send,
                             silent.send_l, silent.send_r);
        }
        write_slots(s, j, mix<T, side4>(f, s, j, j, silent));
    }
    for (; j < n; ++j) {
        echoed_sides<float> silent{};
        if constexpr (T.input_filtered) {
            silent.send_l = e[j].send[0];
            silent.send_r = e[j].send[1];
        }
        write_slots(s, j, mix<T, float>(f, s, j, j, silent));
    }
}

}  // namespace ostrevo
