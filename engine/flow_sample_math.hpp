// The arithmetic of one sample that the stages of the loop share
// (flow_stages.hpp): what is sent on, the envelope followers, the
// normaliser and the mixes, for one sample or four side by side.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/echo_gains.hpp"
#include "dsp/lanes.hpp"
#include "dsp/stereo.hpp"
#include "engine/flow_handoff.hpp"
#include "engine/flow_traits.hpp"

namespace ostrevo {

// The input on its way into the filters and the lines: a sample that is not
// finite counts as silence there (the dry path keeps it).
[[gnu::always_inline]] inline stereo sendable(stereo x)
{
    return stereo_select(stereo_finite(x), x, stereo_splat(0.0f));
}

// Envelope followers with a fast attack and a slow release, one per side,
// one step from the magnitude of the sample (V = stereo, or side4 with the
// pair in the low lanes)...
template <class V, lane_isa isa = lane_isa::baseline>
[[gnu::always_inline]] inline V envelope_step(V magnitude, V env, V attack, V release)
{
    const V coefficient = magnitude > env ? attack : release;
    return lanes_fma<V, isa>(env - magnitude, coefficient, magnitude);
}

// ...or from the sample.
[[gnu::always_inline]] inline void envelope_follow(stereo wet, stereo& env, stereo attack,
                                                   stereo release)
{
    env = envelope_step(stereo_abs(wet), env, attack, release);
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

}  // namespace ostrevo
