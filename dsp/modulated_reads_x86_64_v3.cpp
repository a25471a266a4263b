#include "dsp/modulated_reads.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include "dsp/delay_line.hpp"

namespace ostrevo {

namespace {

// Four consecutive reads of one line: delay_line_position and
// delay_line_read lane by lane, the wraps as selects. A lane whose position
// cannot be brought into the line reads silence (and slot 0 in the
// meantime).
[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline __m128
read4(const float* line, __m256d positions_from, double delay, __m128 offset)
{
    const __m256d length = _mm256_set1_pd(static_cast<double>(DELAY_LINE_LENGTH));
    const __m256d zero = _mm256_setzero_pd();
    __m256d p = _mm256_add_pd(_mm256_sub_pd(_mm256_cvtps_pd(offset), _mm256_set1_pd(delay)),
                              positions_from);
    p = _mm256_blendv_pd(p, _mm256_add_pd(p, length), _mm256_cmp_pd(p, zero, _CMP_LT_OQ));
    p = _mm256_blendv_pd(p, _mm256_sub_pd(p, length), _mm256_cmp_pd(p, length, _CMP_GE_OQ));
    const __m256d inside_wide = _mm256_and_pd(_mm256_cmp_pd(p, zero, _CMP_GE_OQ),
                                              _mm256_cmp_pd(p, length, _CMP_LT_OQ));
    // The four 64-bit lane masks narrowed to 32 bits.
    const __m128 inside = _mm_shuffle_ps(_mm256_castps256_ps128(_mm256_castpd_ps(inside_wide)),
                                         _mm256_extractf128_ps(_mm256_castpd_ps(inside_wide), 1),
                                         _MM_SHUFFLE(2, 0, 2, 0));
    const __m256d safe_p = _mm256_and_pd(p, inside_wide);
    const __m128i index = _mm256_cvttpd_epi32(safe_p);
    const __m128 frac = _mm256_cvtpd_ps(_mm256_sub_pd(safe_p, _mm256_cvtepi32_pd(index)));
    const __m128i at_last = _mm_cmpeq_epi32(index, _mm_set1_epi32(DELAY_LINE_LENGTH - 1));
    __m128 cur, after;
    if (_mm_testz_si128(at_last, at_last) != 0) [[likely]] {
        // Each read's two samples lie side by side: one 8-byte load per
        // read, far cheaper than a gather on many processors.
        const auto pair = [line](int32_t i) {
            return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(line + i)));
        };
        const __m128 pairs01 = _mm_movelh_ps(pair(_mm_cvtsi128_si32(index)),
                                             pair(_mm_extract_epi32(index, 1)));
        const __m128 pairs23 = _mm_movelh_ps(pair(_mm_extract_epi32(index, 2)),
                                             pair(_mm_extract_epi32(index, 3)));
        cur = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
        after = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
    } else {
        // A read at the end of the line interpolates towards slot 0.
        const __m128i next = _mm_andnot_si128(at_last, _mm_add_epi32(index, _mm_set1_epi32(1)));
        cur = _mm_i32gather_ps(line, index, 4);
        after = _mm_i32gather_ps(line, next, 4);
    }
    const __m128 read = _mm_fmadd_ps(frac, _mm_sub_ps(after, cur), cur);
    return _mm_and_ps(read, inside);
}

}  // namespace

[[gnu::target("arch=x86-64-v3")]] void modulated_reads_x86_64_v3(
    const float* line_l, const float* line_r, int32_t write_pos, float delay_l, float delay_r,
    const stereo* offsets, stereo* wet, uint32_t n)
{
    const double wide_delay_l = static_cast<double>(delay_l);
    const double wide_delay_r = static_cast<double>(delay_r);
    const __m256d steps = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    uint32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        // The write indices of the four samples, exact in double.
        const __m256d from = _mm256_add_pd(
            _mm256_set1_pd(static_cast<double>(write_pos + static_cast<int32_t>(j))), steps);
        // {l0 r0 l1 r1}, {l2 r2 l3 r3} into {l0 l1 l2 l3}, {r0 r1 r2 r3}.
        const __m128 first = _mm_loadu_ps(reinterpret_cast<const float*>(offsets + j));
        const __m128 second = _mm_loadu_ps(reinterpret_cast<const float*>(offsets + j + 2));
        const __m128 offset_l = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 offset_r = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 left = read4(line_l, from, wide_delay_l, offset_l);
        const __m128 right = read4(line_r, from, wide_delay_r, offset_r);
        _mm_storeu_ps(reinterpret_cast<float*>(wet + j), _mm_unpacklo_ps(left, right));
        _mm_storeu_ps(reinterpret_cast<float*>(wet + j + 2), _mm_unpackhi_ps(left, right));
    }
    for (; j < n; ++j) {
        const int32_t read_pos = write_pos + static_cast<int32_t>(j);
        // Settled blocks never read slots that a restart counts as cleared.
        wet[j] = stereo{delay_line_read(line_l, read_pos, delay_l, offsets[j][0], false),
                        delay_line_read(line_r, read_pos, delay_r, offsets[j][1], false)};
    }
}

}  // namespace ostrevo

#endif
