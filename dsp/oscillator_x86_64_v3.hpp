// Four samples of the modulation oscillator at once, for a processor of
// x86-64-v3 on which sine4 matches libm's sinf: the ticks one after the other,
// as they carry the phase and the depth on, then the sines and the offsets
// of all four in vector registers.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "dsp/oscillator.hpp"
#include "dsp/oscillator_block.hpp"
#include "dsp/sine_x86_64_v3.hpp"
#include "dsp/stereo.hpp"

namespace ostrevo {

struct four_ticks {
    __m128 phase;  // before each tick's advance
    __m128 depth;  // ms
    __m128 latched;  // the invert setting in force for each
    bool sine_in_range;  // every phase in the range of sine4
};

// The tick of modulation_tick_advance without its idle and rate tests, for
// an oscillator that stays active and whose increment stands. With the depth
// resting, each tick leaves it as it is.
template <bool depth_resting>
[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline four_ticks
ticks_while_active(modulation_state& m, float depth_step, float invert)
{
    // Unrolled, so the lanes are put together in registers: a vector load
    // of four scalar stores would wait for them to retire.
    float phase[4], depth[4], latched[4];
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; ++k) {
        if constexpr (!depth_resting) {
            m.mod_depth = smooth_step(m.mod_depth, SMOOTH_KEEP, depth_step);
        }
        depth[k] = m.mod_depth;
    }
    // A phase that starts at 0 or above and grows (float sums of a
    // non-negative step never shrink) wraps nowhere in the four ticks if it
    // is still below 2 pi after the last: one test stands for four.
    const float increment = m.lfo_increment;
    phase[0] = m.lfo_phase;
    phase[1] = phase[0] + increment;
    phase[2] = phase[1] + increment;
    phase[3] = phase[2] + increment;
    const float after = phase[3] + increment;
    if (phase[0] >= 0.0f && increment >= 0.0f && static_cast<double>(after) < LFO_TWO_PI)
        [[likely]] {
        m.lfo_phase = after;
        // Below 2 pi the phases are in the sine's range if the first is.
        constexpr float SINE_RANGE_START = 0x1p-12f;
        return {_mm_setr_ps(phase[0], phase[1], phase[2], phase[3]),
                _mm_setr_ps(depth[0], depth[1], depth[2], depth[3]),
                _mm_set1_ps(m.mod_invert_latched), phase[0] >= SINE_RANGE_START};
    }
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; ++k) {
        phase[k] = m.lfo_phase;
        lfo_phase_advance(m, invert);
        latched[k] = m.mod_invert_latched;
    }
    const __m128 phases = _mm_setr_ps(phase[0], phase[1], phase[2], phase[3]);
    return {phases, _mm_setr_ps(depth[0], depth[1], depth[2], depth[3]),
            _mm_setr_ps(latched[0], latched[1], latched[2], latched[3]),
            sine_in_vector_range(phases)};
}

// depth_seconds * sample_rate for a depth that stands.
[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline __m256d
oscillator_resting_scale(const modulation_state& m, const oscillator_controls& c)
{
    return _mm256_mul_pd(_mm256_set1_pd(static_cast<double>(m.mod_depth * SECONDS_PER_MS)),
                         _mm256_set1_pd(c.sample_rate));
}

// The offsets of four samples into `out`, as four calls of
// modulation_advance give them. `depth_resting`: the depth's next step gives
// it back unchanged and it is above 0, and `resting_scale` is its scale.
// Whatever the fast path cannot take (a new rate, a depth falling to 0, a
// phase outside the vector range) goes sample by sample.
template <bool depth_resting>
[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline void
oscillator_group_x86_64_v3(modulation_state& m, const oscillator_controls& c, __m256d resting_scale,
                           stereo* out)
{
    const modulation_state before = m;
    const bool increment_stands = c.rate == m.last_mod_rate;
    const four_ticks t = ticks_while_active<depth_resting>(m, c.depth_step, c.invert);
    const bool active =
        depth_resting ||
        _mm_movemask_ps(_mm_cmp_ps(t.depth, _mm_setzero_ps(), _CMP_GT_OQ)) == 0xf;
    if (!increment_stands || !active || !t.sine_in_range) [[unlikely]] {
        m = before;
        oscillator_block_libm(m, c, out, 4);
        return;
    }
    __m256d scale = resting_scale;
    if constexpr (!depth_resting) {
        scale = _mm256_mul_pd(_mm256_cvtps_pd(_mm_mul_ps(t.depth, _mm_set1_ps(SECONDS_PER_MS))),
                              _mm256_set1_pd(c.sample_rate));
    }
    // depth_seconds * sample_rate * sine, each lane as the scalar.
    const __m128 left = _mm256_cvtpd_ps(_mm256_mul_pd(scale, _mm256_cvtps_pd(sine4(t.phase))));
    const __m128 negate = _mm_and_ps(_mm_cmp_ps(t.latched, _mm_setzero_ps(), _CMP_NEQ_UQ),
                                     _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)));
    const __m128 right = _mm_xor_ps(left, negate);
    _mm_storeu_ps(reinterpret_cast<float*>(out), _mm_unpacklo_ps(left, right));
    _mm_storeu_ps(reinterpret_cast<float*>(out + 2), _mm_unpackhi_ps(left, right));
}

// Whether the depth stands for good: its next step gives it back unchanged.
[[gnu::always_inline]] inline bool oscillator_depth_resting(const modulation_state& m,
                                                             const oscillator_controls& c)
{
    return smoother_resting(m.mod_depth, SMOOTH_KEEP, c.depth_step) && m.mod_depth > 0.0f;
}

}  // namespace ostrevo

#endif
