// The filters in the loop's working copy (flow_stages.hpp): their sections
// taken in with one cache check for the block where that stands, their
// restart on leaving the bypass, and one sample through a filter's pair.
#pragma once

#include <cstdint>

#include "dsp/biquad.hpp"
#include "dsp/biquad_pair.hpp"
#include "engine/echo_start.hpp"
#include "engine/flow_handoff.hpp"
#include "engine/flow_traits.hpp"

namespace ostrevo {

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

// The sections of each filter in use into the working copy, each with its
// one cache check for the block where that stands for all its calls.
template <flow_traits T>
[[gnu::always_inline]] inline void flow_filters_load(flow_block& f)
{
    echo_state& self = f.echo;
    const block_values& b = f.b;
    if constexpr (T.in_lp_on) {
        prepare_pair<false>(self.in_lp_l, self.in_lp_r, f.in_lp, b.in_lp, f.rate);
        f.in_lp = biquad_pair_load(self.in_lp_l, self.in_lp_r);
    }
    if constexpr (T.in_hp_on) {
        prepare_pair<true>(self.in_hp_l, self.in_hp_r, f.in_hp, b.in_hp, f.rate);
        f.in_hp = biquad_pair_load(self.in_hp_l, self.in_hp_r);
    }
    // The loop filters of a block that is not running throughout check at
    // each call.
    if constexpr (T.loop_lp_on) {
        if constexpr (T.running) {
            prepare_pair<false>(self.loop_lp_l, self.loop_lp_r, f.loop_lp, b.loop_lp, f.rate);
        }
        f.loop_lp = biquad_pair_load(self.loop_lp_l, self.loop_lp_r);
    }
    if constexpr (T.loop_hp_on) {
        if constexpr (T.running) {
            prepare_pair<true>(self.loop_hp_l, self.loop_hp_r, f.loop_hp, b.loop_hp, f.rate);
        }
        f.loop_hp = biquad_pair_load(self.loop_hp_l, self.loop_hp_r);
    }
}

// Leaving the bypass: the filters and the envelopes restart in the record,
// as at an activation (the plain flow's own restart), and the working copy
// takes them up again, its sections checked anew. A pair's coefficients are
// its sections' all along, so nothing of the pairs need go back first.
template <flow_traits T>
[[gnu::always_inline]] inline void flow_filters_and_envelopes_restart(flow_block& f)
{
    echo_filters_and_envelopes_restart(f.echo);
    f.env = f.echo.carried.env;
    flow_filters_load<T>(f);
}

// A filter's two sections for one sample. Unless `prepared`, each call
// checks the coefficients first.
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

}  // namespace ostrevo
