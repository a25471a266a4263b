// What one stage of the per-sample work hands to the next: the working
// copy of a block, the stretch under way and its handoff. The work itself
// is in the stages (flow_stages.hpp).
#pragma once

#include <cstdint>

#include "dsp/biquad_pair.hpp"
#include "dsp/biquad_quad.hpp"
#include "dsp/delay_line.hpp"
#include "dsp/lanes.hpp"
#include "dsp/oscillator.hpp"
#include "dsp/stereo.hpp"
#include "engine/block_values.hpp"
#include "engine/echo_state.hpp"
#include "engine/flow_traits.hpp"

namespace ostrevo {

// The block's state in locals: the carried record copied whole from the
// echo state before the first sample and back after the last, so that the compiler need not
// reload any of it after every store to an output buffer or a line, which
// might otherwise alias it. None of it may have its address passed to a
// function that is not inlined: the record would then stay in memory.
struct flow_block : echo_carried {
    echo_state& echo;  // for the filters' sections, whose coefficients may change
    block_values b;  // a private copy, for the same reason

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

// The reads of four consecutive samples, the run of each side.
struct reads4 {
    side4 left, right;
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
struct stretch_handoff {
    stereo offsets[OSCILLATOR_AHEAD];
    stereo wet[N];  // the reads
    echoed echoes[N];
    float dry_gain[N], wet_gain[N], send_gain[N], feedback_gain[N], crossfeed_gain[N];
};

// One stretch of a block: samples start to start + length, in which no
// index passes the end of a line. Its own fields are scalars, which the
// compiler keeps in registers; the arrays are in the handoff.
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
    stretch_handoff<N>& handoff;
    // Filters of a kind run together, for a stretch in passes.
    biquad_quad lp_quad;
    biquad_quad hp_quad;
};

enum class sample_path {
    bypassed,  // finished by the dry path alone
    unheard,  // the lines are silent in this sample: nothing read, no echo
    heard,
};

}  // namespace ostrevo
