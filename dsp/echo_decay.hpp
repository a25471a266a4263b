// How fast the echoes fade, frequency by frequency: the loop filters take
// their share on every pass, so a tone near the filters' peak outlasts the
// rest. The pictures name the frequency that fades slowest and the time it
// takes to fall 60 dB.
#pragma once

#include "dsp/echo_train.hpp"

namespace ostrevo {

// One filter section's controls, as the ports hold them.
struct filter_controls {
    float enable;  // switch
    float freq;    // Hz
    float q;
};

struct echo_filters {
    filter_controls in_lp, in_hp;      // on what enters the lines
    filter_controls loop_lp, loop_hp;  // on every pass, inside the loop
};

// What the filters do to a steady tone at `freq`, as magnitudes of the
// designs the processing runs (1 where a path has no filter on).
path_gains echo_filter_gains(const echo_filters& filters, double freq, double sample_rate);


// Lowest and highest frequency the search looks at.
inline constexpr double DECAY_SEARCH_LOW_HZ = 20.0;
inline constexpr double DECAY_SEARCH_HIGH_HZ = 20000.0;

struct echo_decay {
    bool repeats;        // any echo leads to another one
    bool endless;        // at some frequency one pass loses nothing (or gains)
    double seconds;      // to fall 60 dB at the slowest; infinite when endless
    double freq;         // Hz where the echoes last longest (the middle, on a
                         // log scale, of the band that fades alike within
                         // 0.1 % a pass); 0 when no loop filter is on and
                         // every frequency fades alike
    double loop_gain;    // of the loop filters at their peak (1 when off)
    double pass_gain;    // largest growth of one pass, at the peak: the spectral
                         // radius of the 2x2 routing matrix times loop_gain
};

// The slowest fade over DECAY_SEARCH_LOW_HZ to DECAY_SEARCH_HIGH_HZ (below
// Nyquist). The two lines' repeats are added in magnitude, as if always in
// phase: the slowest fade the routing can give. Equal delays fall by the
// pass gain every delay; unequal ones at the rate that the two lines, each
// with its own length, sustain each other (the rate a at which
// diag(e^(a d_l), e^(a d_r)) times the pass matrix has spectral radius 1),
// which is exact without cross-feed (the longer side's own fade) and in
// ping-pong (both lengths per round trip). The read between two samples,
// which takes a little off the highs on each pass by as much as the
// fraction at which the glide of a length came to rest (anywhere within a
// couple of samples of its target), is left out: the fade given is the
// slowest the filters allow, exact at whole-sample lengths. Allocates
// nothing; a few hundred filter evaluations, some 50 us.
echo_decay echo_decay_compute(const echo_controls& controls, const echo_filters& filters,
                              double sample_rate);

}  // namespace ostrevo
