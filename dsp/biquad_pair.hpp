// The left and right sections of one filter, run side by side as the two
// lanes of a vector. Each lane computes exactly what biquad_filter computes
// for its own section, in the same order and with the same roundings.
#pragma once

#include <cstdint>

#include "dsp/biquad.hpp"
#include "dsp/stereo.hpp"

namespace ostrevo {

struct biquad_pair {
    stereo a0, a1, a2, b0, b1, b2;
    stereo x1, x2, y1, y2;
    uint32_t warmup_l, warmup_r;
};

// After a redesign of either section: its coefficients into its lane.
[[gnu::always_inline]] inline void biquad_pair_take_coefficients(biquad_pair& p, const biquad& l,
                                                                 const biquad& r)
{
    p.a0 = stereo{l.a0, r.a0};
    p.a1 = stereo{l.a1, r.a1};
    p.a2 = stereo{l.a2, r.a2};
    p.b0 = stereo{l.b0, r.b0};
    p.b1 = stereo{l.b1, r.b1};
    p.b2 = stereo{l.b2, r.b2};
}

[[gnu::always_inline]] inline biquad_pair biquad_pair_load(const biquad& l, const biquad& r)
{
    biquad_pair p;
    biquad_pair_take_coefficients(p, l, r);
    p.x1 = stereo{l.x1, r.x1};
    p.x2 = stereo{l.x2, r.x2};
    p.y1 = stereo{l.y1, r.y1};
    p.y2 = stereo{l.y2, r.y2};
    p.warmup_l = l.warmup;
    p.warmup_r = r.warmup;
    return p;
}

// The history and warm-up count go back into the sections; their
// coefficients and caches are kept there all along.
[[gnu::always_inline]] inline void biquad_pair_store(const biquad_pair& p, biquad& l, biquad& r)
{
    l.x1 = p.x1[0];
    r.x1 = p.x1[1];
    l.x2 = p.x2[0];
    r.x2 = p.x2[1];
    l.y1 = p.y1[0];
    r.y1 = p.y1[1];
    l.y2 = p.y2[0];
    r.y2 = p.y2[1];
    l.warmup = p.warmup_l;
    r.warmup = p.warmup_r;
}

// Past the warm-up: each section has had its three priming calls.
[[gnu::always_inline]] inline bool biquad_pair_warm(const biquad_pair& p)
{
    return p.warmup_l > 2 && p.warmup_r > 2;
}

// One sample per lane through the difference equation, as biquad_filter.
// A caller that knows both sections are past their warm-up says so with
// `may_warm_up` false, and the test is left out.
template <bool may_warm_up = true>
[[gnu::always_inline]] inline stereo biquad_pair_filter(biquad_pair& p, stereo x)
{
    const stereo old_x1 = p.x1;
    const stereo old_x2 = p.x2;
    const stereo old_y1 = p.y1;
    const stereo old_y2 = p.y2;
    p.x1 = x;
    p.x2 = old_x1;
    p.y2 = old_y1;

    stereo y = biquad_equation(x, old_x1, old_x2, old_y1, old_y2, p.b0, p.b1, p.b2, p.a0, p.a1,
                               p.a2);
    p.y1 = y;

    // A lane still warming up returns 0 and keeps its input as the previous
    // output; what the equation gave it is dropped.
    if (may_warm_up && !biquad_pair_warm(p)) [[unlikely]] {
        // Whole-vector selects, not lane stores: the history stays a vector.
        const stereo_mask warming{p.warmup_l <= 2 ? -1 : 0, p.warmup_r <= 2 ? -1 : 0};
        p.y1 = stereo_select(warming, x, y);
        y = stereo_select(warming, stereo_splat(0.0f), y);
        p.warmup_l = p.warmup_l <= 2 ? p.warmup_l + 1 : p.warmup_l;
        p.warmup_r = p.warmup_r <= 2 ? p.warmup_r + 1 : p.warmup_r;
    }
    return y;
}

}  // namespace ostrevo
