// The sine of four phases at once, for a processor of x86-64-v3, exactly as
// libm's sinf gives each of them.
//
// It follows, operation for operation, the sinf that glibc picks on such
// processors: the nearest multiple of pi/2 comes off in double, and a
// short sine or cosine polynomial, fused where that sinf fuses, gives the
// result. Only phases from 2^-12 to 120 radians either way take the vector
// path; sine_in_vector_range tells them apart, and the rest go to libm.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

namespace ostrevo {

namespace sine_x86_64_v3_detail {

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

// The top twelve bits of a float but its sign (exponent and three bits of
// the mantissa): the library tells its ranges apart by them.
constexpr int ABSTOP_TINY = 0x397;  // below 2^-12: sin x is x
constexpr int ABSTOP_REDUCIBLE = 0x42e;  // below 120

[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline __m256d splat(double v)
{
    return _mm256_set1_pd(v);
}

}  // namespace sine_x86_64_v3_detail

[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline bool sine_in_vector_range(__m128 y)
{
    using namespace sine_x86_64_v3_detail;
    const __m128i top =
        _mm_and_si128(_mm_srli_epi32(_mm_castps_si128(y), 20), _mm_set1_epi32(0x7ff));
    const __m128i outside =
        _mm_or_si128(_mm_cmpgt_epi32(_mm_set1_epi32(ABSTOP_TINY + 1), top),
                     _mm_cmpgt_epi32(top, _mm_set1_epi32(ABSTOP_REDUCIBLE)));
    return _mm_testz_si128(outside, outside) != 0;
}

// Four phases, each in the vector range.
[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline __m128 sine4(__m128 y)
{
    using namespace sine_x86_64_v3_detail;
    const __m256d x = _mm256_cvtps_pd(y);

    // The nearest multiple n of pi/2 comes off, and the quadrant n mod 4
    // picks the polynomial and the sign. Below 0.75, where the library
    // skips the reduction, n is 0 and the phase comes back unchanged.
    const __m256d r = _mm256_mul_pd(x, splat(HALF_PI_INVERSE_SCALED));
    const __m128i quadrant = _mm_srai_epi32(
        _mm_add_epi32(_mm256_cvttpd_epi32(r), _mm_set1_epi32(0x800000)), 24);
    const __m256d u = _mm256_fnmadd_pd(_mm256_cvtepi32_pd(quadrant), splat(HALF_PI), x);

    const __m256d u2 = _mm256_mul_pd(u, u);
    const auto sine = [&]() __attribute__((always_inline, target("arch=x86-64-v3"))) {
        const __m256d u3 = _mm256_mul_pd(u2, u);
        const __m256d tail = _mm256_fmadd_pd(u2, splat(S3), splat(S2));
        const __m256d u7 = _mm256_mul_pd(u2, u3);
        const __m256d head = _mm256_fmadd_pd(u3, splat(S1), u);
        return _mm256_fmadd_pd(tail, u7, head);
    };
    const auto cosine = [&]() __attribute__((always_inline, target("arch=x86-64-v3"))) {
        const __m256d u4 = _mm256_mul_pd(u2, u2);
        const __m256d head = _mm256_fmadd_pd(u2, splat(C1), splat(C0));
        const __m256d tail = _mm256_fmadd_pd(u2, splat(C4), splat(C3));
        const __m256d u6 = _mm256_mul_pd(u2, u4);
        const __m256d mid = _mm256_fmadd_pd(u4, splat(C2), head);
        return _mm256_fmadd_pd(tail, u6, mid);
    };

    // Odd quadrants take the cosine. Four phases of a slow oscillator lie
    // in one quadrant nearly always, and then one polynomial does.
    const int odd = _mm_movemask_ps(_mm_castsi128_ps(_mm_slli_epi32(quadrant, 31)));
    __m256d polynomial;
    if (odd == 0) {
        polynomial = sine();
    } else if (odd == 0xf) {
        polynomial = cosine();
    } else {
        const __m128i odd_lanes = _mm_srai_epi32(_mm_slli_epi32(quadrant, 31), 31);
        const __m256d wide_odd_lanes = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(odd_lanes));
        polynomial = _mm256_blendv_pd(sine(), cosine(), wide_odd_lanes);
    }
    // Quadrants 2 and 3 are negated: in each polynomial, and in the rounding
    // to float, exactly.
    const __m128i negate = _mm_slli_epi32(_mm_and_si128(quadrant, _mm_set1_epi32(2)), 30);
    return _mm_xor_ps(_mm256_cvtpd_ps(polynomial), _mm_castsi128_ps(negate));
}

}  // namespace ostrevo

#endif
