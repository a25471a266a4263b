// What a variant of the loop knows at compile time, all of it derived here
// from the block's feature bits (see flow_features) and the instruction set
// of the build, as one record of named switches.
#pragma once

#include <cstdint>

#include "dsp/lanes.hpp"
#include "engine/flow_features.hpp"

namespace ostrevo {

// Samples that a stretch takes at most (but for walking reads without
// filters, which hand nothing on through the handoff): the handoff of a
// stretch that runs in passes holds this many samples' reads, gains and
// echoes.
inline constexpr uint32_t STRETCH_LENGTH = 128;  // samples
// How far the oscillator may run ahead of the rest of the loop.
inline constexpr uint32_t OSCILLATOR_AHEAD = 128;  // samples

struct flow_traits {
    lane_isa isa;  // the build: x86-64-v3 may use the packed fused multiply-add

    // The filters in use.
    bool in_lp_on;
    bool in_hp_on;
    bool loop_lp_on;
    bool loop_hp_on;
    bool input_filtered;  // either input filter
    bool ping_pong;

    bool mod_idle;  // the oscillator rests for the whole block
    // Running throughout, or fading with every sample heard: no priming and
    // no bypass, a fade factor that only a fading stretch applies (after its
    // reads, see stretch_in_passes), and no sample changes the write index
    // but by one step. So
    // one cache check before the loop stands for all the loop filters' calls
    // (as it does for the input filters' in any block not held in bypass),
    // and a stretch may take each stage of its samples' work for all
    // of them before the next stage (in passes).
    bool running;
    bool bypass_hold;  // the dry path alone, the whole block
    bool settled;  // see engine/README.md

    // Settled with the oscillator idle, each read walks its line one slot
    // per sample.
    bool cursor_reads;
    // Running and modulated: the oscillator runs through a stretch before
    // the rest of its samples.
    bool oscillator_ahead;
    // Without filters, a stretch takes the echoes of four samples, then
    // their mixes four at a time; with filters, the echoes as one pass and
    // the mixes as another.
    bool echoes_grouped;
    // The settled modulated reads, four at a time in vector registers.
    bool modulated_reads_in_vectors;
    // Both filters of a kind in use, past their warm-up: in passes the
    // loop's and the input's run as one quad. The high-pass quad takes its
    // input straight from the low-pass quad or, with no low-pass in use,
    // from memory, as the low-pass quad does: a quad is never put together
    // from pairs in registers.
    bool lp_quad_possible;
    bool hp_quad_possible;

    // The samples a stretch's handoff holds.
    uint32_t handoff_length;
};

constexpr flow_traits flow_traits_of(unsigned f, lane_isa isa)
{
    flow_traits t{};
    t.isa = isa;
    t.bypass_hold = f >= FLOW_BYPASS_HOLD;
    t.in_lp_on = (f & FLOW_IN_LP) != 0 && !t.bypass_hold;
    t.in_hp_on = (f & FLOW_IN_HP) != 0 && !t.bypass_hold;
    t.loop_lp_on = (f & FLOW_LOOP_LP) != 0 && !t.bypass_hold;
    t.loop_hp_on = (f & FLOW_LOOP_HP) != 0 && !t.bypass_hold;
    t.input_filtered = t.in_lp_on || t.in_hp_on;
    t.ping_pong = (f & FLOW_PING_PONG) != 0;
    t.mod_idle = (f & FLOW_MOD_IDLE) != 0;
    t.running = (f & FLOW_RUNNING) != 0 && !t.bypass_hold;
    t.settled = t.bypass_hold ? f == FLOW_BYPASS_RESTING : (f & FLOW_SETTLED) != 0;
    t.cursor_reads = t.settled && t.mod_idle && !t.bypass_hold;
    t.oscillator_ahead = t.running && !t.mod_idle;
    t.echoes_grouped = !t.input_filtered && !t.loop_lp_on && !t.loop_hp_on;
#if defined(__x86_64__)
    t.modulated_reads_in_vectors = t.settled && t.oscillator_ahead && isa == lane_isa::x86_64_v3;
#else
    t.modulated_reads_in_vectors = false;
#endif
    t.lp_quad_possible = t.running && t.loop_lp_on && t.in_lp_on;
    t.hp_quad_possible = t.running && t.loop_hp_on && t.in_hp_on &&
                         (t.lp_quad_possible || (!t.loop_lp_on && !t.in_lp_on));
    t.handoff_length = t.running ? STRETCH_LENGTH : 1;
    return t;
}

// What a priming in passes knows of a variant that is not running: the same
// without the loop filters, which do not run while the lines are silent.
constexpr flow_traits priming_traits(flow_traits t)
{
    t.loop_lp_on = false;
    t.loop_hp_on = false;
    t.echoes_grouped = !t.input_filtered;
    t.lp_quad_possible = false;
    t.hp_quad_possible = false;
    return t;
}

}  // namespace ostrevo
