#include "dsp/oscillator_block.hpp"
#include "dsp/sine_block.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

namespace ostrevo {

namespace {

// The reduction's constants: 2/pi scaled by 2^24 (the quadrant is rounded
// with integer arithmetic) and pi/2.
constexpr double HALF_PI_INVERSE_SCALED = 0x1.45f306dc9c883p+23;
constexpr double HALF_PI = 0x1.921fb54442d18p+0;
// sin x ~ x + s1 x^3 + (s2 + s3 x^2) x^7 on [-pi/4, pi/4].
constexpr double S1 = -0x1.555545995a603p-3;
constexpr double S2 = 0x1.1107605230bc4p-7;
constexpr double S3 = -0x1.994eb3774cf24p-13;
// cos x ~ (c0 + c1 x^2) + c2 x^4 + (c3 + c4 x^2) x^6.
constexpr double C0 = 1.0;
constexpr double C1 = -0x1.ffffffd0c621cp-2;
constexpr double C2 = 0x1.55553e1068f19p-5;
constexpr double C3 = -0x1.6c087e89a359dp-10;
constexpr double C4 = 0x1.99343027bf8c3p-16;

// The top twelve bits of a float but its sign: exponent and three bits of
// the mantissa, which is how the ranges below are told apart.
constexpr int ABSTOP_TINY = 0x397;  // below 2^-12: sin x is x
constexpr int ABSTOP_REDUCIBLE = 0x42e;  // below 120

[[gnu::target("arch=x86-64-v3")]] inline __m256d splat(double v)
{
    return _mm256_set1_pd(v);
}

[[gnu::target("arch=x86-64-v3")]] inline __m128 sine4(__m128 y)
{
    const __m128i top =
        _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(y), 20), _mm_set1_epi32(0x7ff));
    const __m256d x = _mm256_cvtps_pd(y);

    // The nearest multiple n of pi/2 comes off, and the quadrant n mod 4
    // picks the polynomial and the sign.
    const __m256d r = _mm256_mul_pd(x, splat(HALF_PI_INVERSE_SCALED));
    const __m128i n = _mm_srai_epi32(
        _mm_add_epi32(_mm256_cvttpd_epi32(r), _mm_set1_epi32(0x800000)), 24);
    const __m256d reduced = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(n), splat(HALF_PI), x);

    // Below 0.75 (where the library skips the reduction) n is 0 and the
    // reduction gives the phase back unchanged.
    const __m256d u = reduced;
    const __m128i quadrant = n;

    const __m256d u2 = _mm256_mul_pd(u, u);
    // Sine polynomial.
    const __m256d u3 = _mm256_mul_pd(u2, u);
    const __m256d s_tail = _mm256_fmadd_pd(u2, splat(S3), splat(S2));
    const __m256d u7 = _mm256_mul_pd(u2, u3);
    const __m256d s_head = _mm256_fmadd_pd(u3, splat(S1), u);
    const __m256d sine = _mm256_fmadd_pd(s_tail, u7, s_head);
    // Cosine polynomial.
    const __m256d u4 = _mm256_mul_pd(u2, u2);
    const __m256d c_head = _mm256_fmadd_pd(u2, splat(C1), splat(C0));
    const __m256d c_tail = _mm256_fmadd_pd(u2, splat(C4), splat(C3));
    const __m256d u6 = _mm256_mul_pd(u2, u4);
    const __m256d c_mid = _mm256_fmadd_pd(u4, splat(C2), c_head);
    const __m256d cosine = _mm256_fmadd_pd(c_tail, u6, c_mid);

    // Odd quadrants take the cosine; quadrants 2 and 3 are negated, which
    // in each polynomial is exact.
    const __m256i quadrant_wide = _mm256_cvtepi32_epi64(quadrant);
    const __m256d odd = _mm256_castsi256_pd(_mm256_sub_epi64(
        _mm256_setzero_si256(), _mm256_and_si256(quadrant_wide, _mm256_set1_epi64x(1))));
    const __m256d negate = _mm256_castsi256_pd(
        _mm256_slli_epi64(_mm256_and_si256(quadrant_wide, _mm256_set1_epi64x(2)), 62));
    const __m256d result = _mm256_xor_pd(_mm256_blendv_pd(sine, cosine, odd), negate);

    // Below 2^-12 the phase itself is its sine.
    const __m128i tiny = _mm_cmpgt_epi32(_mm_set1_epi32(ABSTOP_TINY + 1), top);
    return _mm_blendv_ps(_mm256_cvtpd_ps(result), y, _mm_castsi128_ps(tiny));
}

[[gnu::target("arch=x86-64-v3")]] inline bool reducible(__m128 y)
{
    const __m128i top =
        _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(y), 20), _mm_set1_epi32(0x7ff));
    const __m128i beyond = _mm_cmpgt_epi32(top, _mm_set1_epi32(ABSTOP_REDUCIBLE));
    return _mm_testz_si128(beyond, beyond) != 0;
}

}  // namespace

[[gnu::target("arch=x86-64-v3")]] void sine_block_v3(const float* phase, float* sine, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 y = _mm_loadu_ps(phase + i);
        if (reducible(y)) [[likely]] {
            _mm_storeu_ps(sine + i, sine4(y));
        } else {
            sine_block_libm(phase + i, sine + i, 4);
        }
    }
    if (i < n) {
        // The last few through a padded group of four.
        float in[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float out[4];
        std::memcpy(in, phase + i, (n - i) * sizeof(float));
        sine_block_v3(in, out, 4);
        std::memcpy(sine + i, out, (n - i) * sizeof(float));
    }
}

// Four ticks of an oscillator that stays active, whose increment stands
// for the run: the tick of modulation_tick_advance without its idle and
// rate tests. With the depth resting, each tick leaves it as it is.
struct four_ticks {
    __m128 phase;
    __m128 depth;
    __m128 latched;  // the invert setting in force for each
};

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
            m.mod_depth = std::fma(m.mod_depth, 0.99f, depth_step);
        }
        phase[k] = m.lfo_phase;
        m.lfo_phase = m.lfo_phase + m.lfo_increment;
        const double wide_phase = static_cast<double>(m.lfo_phase);
        if (wide_phase >= LFO_TWO_PI) [[unlikely]] {
            m.lfo_phase = static_cast<float>(wide_phase - LFO_TWO_PI);
            m.mod_invert_latched = invert;
        } else if (m.lfo_phase < 0.0f) [[unlikely]] {
            m.lfo_phase = static_cast<float>(wide_phase + LFO_TWO_PI);
            m.mod_invert_latched = invert;
        }
        depth[k] = m.mod_depth;
        latched[k] = m.mod_invert_latched;
    }
    return {_mm_setr_ps(phase[0], phase[1], phase[2], phase[3]),
            _mm_setr_ps(depth[0], depth[1], depth[2], depth[3]),
            _mm_setr_ps(latched[0], latched[1], latched[2], latched[3])};
}

[[gnu::target("arch=x86-64-v3")]] void oscillator_block_v3(modulation_state& m,
                                                           const oscillator_controls& c,
                                                           stereo* offsets, uint32_t n)
{
    // Copies, which no store to the offsets can touch: the phase stays in a
    // register from tick to tick.
    modulation_state state = m;
    const oscillator_controls controls = c;
    uint32_t i = 0;

    // Until an active tick has set the increment for this rate, one sample
    // at a time. (A NaN rate sets the same NaN increment at every tick.)
    bool increment_stands = controls.rate == state.last_mod_rate;
    for (; i < n && !increment_stands; ++i) {
        const modulation_tick t = modulation_tick_advance(
            state, controls.lfo_increment_per_hz, controls.depth_step, controls.rate, controls.invert);
        const modulation_offsets o =
            modulation_tick_offsets(t, t.active ? sinf(t.phase) : 0.0f, controls.sample_rate);
        offsets[i] = stereo{o.left, o.right};
        increment_stands = t.active;
    }

    const __m256d sample_rate = splat(controls.sample_rate);
    const auto groups = [&]<bool depth_resting>()
                            __attribute__((always_inline, target("arch=x86-64-v3"))) {
        // depth_seconds * sample_rate, for a depth that stands.
        const __m256d resting_scale = _mm256_mul_pd(
            _mm256_set1_pd(static_cast<double>(state.mod_depth * 0.001f)), sample_rate);
        for (; i + 4 <= n; i += 4) {
            const modulation_state before = state;
            const four_ticks t =
                ticks_while_active<depth_resting>(state, controls.depth_step, controls.invert);
            // The ticks of a depth that falls to 0, or of phases out of the
            // vector range, go one by one.
            const bool active = depth_resting || _mm_movemask_ps(_mm_cmp_ps(
                                                     t.depth, _mm_setzero_ps(), _CMP_GT_OQ)) == 0xf;
            if (!active || !reducible(t.phase)) [[unlikely]] {
                state = before;
                oscillator_block_libm(state, controls, offsets + i, 4);
                continue;
            }
            __m256d scale = resting_scale;
            if constexpr (!depth_resting) {
                scale = _mm256_mul_pd(_mm256_cvtps_pd(_mm_mul_ps(t.depth, _mm_set1_ps(0.001f))),
                                      sample_rate);
            }
            // depth_seconds * sample_rate * sine, each lane as the scalar.
            const __m128 left =
                _mm256_cvtpd_ps(_mm256_mul_pd(scale, _mm256_cvtps_pd(sine4(t.phase))));
            const __m128 negate = _mm_and_ps(_mm_cmp_ps(t.latched, _mm_setzero_ps(), _CMP_NEQ_UQ),
                                             _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)));
            const __m128 right = _mm_xor_ps(left, negate);
            _mm_storeu_ps(reinterpret_cast<float*>(offsets + i), _mm_unpacklo_ps(left, right));
            _mm_storeu_ps(reinterpret_cast<float*>(offsets + i + 2), _mm_unpackhi_ps(left, right));
        }
    };
    // A depth that its next step gives back unchanged stays for good.
    if (std::fma(state.mod_depth, 0.99f, controls.depth_step) == state.mod_depth &&
        state.mod_depth > 0.0f) {
        groups.template operator()<true>();
    } else {
        groups.template operator()<false>();
    }
    oscillator_block_libm(state, controls, offsets + i, n - i);
    m = state;
}

[[gnu::target("arch=x86-64-v3")]] bool sine_block_v3_matches_libm()
{
    // Every 2^14th float below 2 pi, either sign, and every 2^16th bit
    // pattern of all: some 200 000 sines, about a millisecond.
    constexpr uint32_t TWO_PI_BITS = 0x40c90fdb;
    constexpr uint32_t GROUP = 256;
    float phase[GROUP];
    float vector_sine[GROUP];
    uint32_t filled = 0;
    bool same = true;
    const auto check = [&] {
        sine_block_v3(phase, vector_sine, filled);
        for (uint32_t i = 0; i < filled; ++i) {
            const float libm_sine = sinf(phase[i]);
            same = same && std::memcmp(&libm_sine, &vector_sine[i], sizeof libm_sine) == 0;
        }
        filled = 0;
    };
    const auto add = [&](uint32_t bits) {
        std::memcpy(&phase[filled++], &bits, sizeof bits);
        if (filled == GROUP) {
            check();
        }
    };
    for (uint32_t bits = 0; bits <= TWO_PI_BITS; bits += 1u << 14) {
        add(bits);
        add(bits | 0x80000000u);
    }
    for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 1u << 16) {
        add(static_cast<uint32_t>(bits) | 0x1234u);
    }
    check();
    return same;
}

}  // namespace ostrevo

#endif
