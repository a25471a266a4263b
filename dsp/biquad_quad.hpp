// Two filter pairs of the same kind, run side by side as the four lanes of
// one vector: {first left, first right, second left, second right}. The
// loop's low-pass and the input's low-pass are independent of each other
// within a sample, so one vector carries both, and every lane computes
// exactly what biquad_filter computes for its own section.
//
// Only sections past their warm-up run as a quad; a quad lives for one
// stretch of samples and goes back into its pairs after it.
#pragma once

#include "dsp/biquad.hpp"
#include "dsp/biquad_pair.hpp"
#include "dsp/lanes.hpp"

namespace ostrevo {

struct biquad_quad {
    side4 a0, a1, a2, b0, b1, b2;
    side4 x1, x2, y1, y2;
};

// A pair in the low lanes and a pair in the high lanes, once per stretch.
[[gnu::always_inline]] inline biquad_quad biquad_quad_join(const biquad_pair& low,
                                                           const biquad_pair& high)
{
    // Element by element: through memory, two narrow stores and a wide
    // load, the load waits for the stores to leave, at the head of the
    // filters' chains.
    const auto join = [](const stereo& l, const stereo& h) {
        return side4{l[0], l[1], h[0], h[1]};
    };
    return {join(low.a0, high.a0), join(low.a1, high.a1), join(low.a2, high.a2),
            join(low.b0, high.b0), join(low.b1, high.b1), join(low.b2, high.b2),
            join(low.x1, high.x1), join(low.x2, high.x2), join(low.y1, high.y1),
            join(low.y2, high.y2)};
}

// The history goes back into the pairs; their coefficients never changed.
[[gnu::always_inline]] inline void biquad_quad_split(const biquad_quad& q, biquad_pair& low,
                                                     biquad_pair& high)
{
    low.x1 = side4_low(q.x1);
    low.x2 = side4_low(q.x2);
    low.y1 = side4_low(q.y1);
    low.y2 = side4_low(q.y2);
    high.x1 = side4_high(q.x1);
    high.x2 = side4_high(q.x2);
    high.y1 = side4_high(q.y1);
    high.y2 = side4_high(q.y2);
}

// One sample per lane through the difference equation, as biquad_filter
// past its warm-up.
template <lane_isa isa>
[[gnu::always_inline]] inline side4 biquad_quad_filter(biquad_quad& q, side4 x)
{
    const side4 y = biquad_equation<side4, isa>(x, q.x1, q.x2, q.y1, q.y2, q.b0, q.b1, q.b2, q.a0,
                                                q.a1, q.a2);
    q.x2 = q.x1;
    q.x1 = x;
    q.y2 = q.y1;
    q.y1 = y;
    return y;
}

}  // namespace ostrevo
