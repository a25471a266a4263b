#include "dsp/modulated_reads.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "dsp/delay_line.hpp"

namespace ostrevo {

namespace {

// Each read's two samples lie side by side: one 8-byte load per read, far
// cheaper than a gather on many processors.
[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline void
neighbours4(const float* line, __m128i index, __m128& cur, __m128& after)
{
    const auto pair = [line](int32_t i) {
        return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(line + i)));
    };
    const __m128 pairs01 =
        _mm_movelh_ps(pair(_mm_cvtsi128_si32(index)), pair(_mm_extract_epi32(index, 1)));
    const __m128 pairs23 =
        _mm_movelh_ps(pair(_mm_extract_epi32(index, 2)), pair(_mm_extract_epi32(index, 3)));
    cur = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
    after = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
}

// The read positions of four consecutive samples, as delay_line_position
// forms them before its wraps.
[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline __m256d
positions4(__m256d positions_from, double delay, __m128 offset)
{
    return _mm256_add_pd(_mm256_sub_pd(_mm256_cvtps_pd(offset), _mm256_set1_pd(delay)),
                         positions_from);
}

// Four consecutive reads of one line: delay_line_position and
// delay_line_read lane by lane, the wraps as selects. A lane whose position
// cannot be brought into the line reads silence (and slot 0 in the
// meantime).
[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline __m128
read4(const float* line, __m256d positions_from, double delay, __m128 offset)
{
    const __m256d length = _mm256_set1_pd(static_cast<double>(DELAY_LINE_LENGTH));
    const __m256d zero = _mm256_setzero_pd();
    __m256d p = positions4(positions_from, delay, offset);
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
        neighbours4(line, index, cur, after);
    } else {
        // A read at the end of the line interpolates towards slot 0.
        const __m128i next = _mm_andnot_si128(at_last, _mm_add_epi32(index, _mm_set1_epi32(1)));
        cur = _mm_i32gather_ps(line, index, 4);
        after = _mm_i32gather_ps(line, next, 4);
    }
    const __m128 read = _mm_fmadd_ps(frac, _mm_sub_ps(after, cur), cur);
    return _mm_and_ps(read, inside);
}

// The reads of four samples at a time, from j = 0 on; returns where the
// groups end.
template <bool inside>
[[gnu::target("arch=x86-64-v3")]] [[gnu::always_inline]] inline uint32_t reads_in_groups(
    const float* line_l, const float* line_r, int32_t write_pos, float delay_l, float delay_r,
    const stereo* offsets, stereo* wet, uint32_t n)
{
    const double wide_delay_l = static_cast<double>(delay_l);
    const double wide_delay_r = static_cast<double>(delay_r);
    const __m256d steps = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    uint32_t j = 0;
    if constexpr (inside) {
        for (; j + 4 <= n; j += 4) {
            modulated_reads4_inside(line_l, line_r, write_pos + static_cast<int32_t>(j),
                                    wide_delay_l, wide_delay_r, offsets + j, wet + j);
        }
        return j;
    }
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
    return j;
}

}  // namespace

// Whether every read of a stretch falls inside its line, short of its last
// slot, so that no position wraps: checked once, from the smallest and the
// largest offset. Each rounding of a position is monotonic, so the positions
// of the stretch lie between those formed from the extremes. An offset or a
// delay that is not a number fails the check.
[[gnu::target("arch=x86-64-v3")]] bool modulated_reads_inside_x86_64_v3(int32_t write_pos,
                                                                       float delay_l,
                                                                       float delay_r,
                                                                       const stereo* offsets,
                                                                       uint32_t n)
{
    const auto* values = reinterpret_cast<const float*>(offsets);
    const uint32_t count = 2 * n;
    __m256 low = _mm256_set1_ps(HUGE_VALF);
    __m256 high = _mm256_set1_ps(-HUGE_VALF);
    __m256 unordered = _mm256_setzero_ps();
    const auto take = [&](__m256 v) __attribute__((always_inline, target("arch=x86-64-v3"))) {
        low = _mm256_min_ps(low, v);
        high = _mm256_max_ps(high, v);
        unordered = _mm256_or_ps(unordered, _mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    };
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        take(_mm256_loadu_ps(values + i));
    }
    for (; i < count; ++i) {
        take(_mm256_set1_ps(values[i]));
    }
    if (_mm256_movemask_ps(unordered) != 0) {
        return false;
    }
    alignas(32) float lows[8], highs[8];
    _mm256_store_ps(lows, low);
    _mm256_store_ps(highs, high);
    const float lowest = *std::min_element(lows, lows + 8);
    const float highest = *std::max_element(highs, highs + 8);
    const auto position = [](float offset, float delay, int32_t write) {
        return (static_cast<double>(offset) - static_cast<double>(delay)) +
               static_cast<double>(write);
    };
    const int32_t last_write = write_pos + static_cast<int32_t>(n) - 1;
    constexpr auto LAST_SLOT = static_cast<double>(DELAY_LINE_LENGTH - 1);
    return position(lowest, delay_l, write_pos) >= 0.0 &&
           position(lowest, delay_r, write_pos) >= 0.0 &&
           position(highest, delay_l, last_write) < LAST_SLOT &&
           position(highest, delay_r, last_write) < LAST_SLOT;
}

[[gnu::target("arch=x86-64-v3")]] void modulated_reads_x86_64_v3(
    const float* line_l, const float* line_r, int32_t write_pos, float delay_l, float delay_r,
    const stereo* offsets, stereo* wet, uint32_t n)
{
    const uint32_t grouped =
        modulated_reads_inside_x86_64_v3(write_pos, delay_l, delay_r, offsets, n)
            ? reads_in_groups<true>(line_l, line_r, write_pos, delay_l, delay_r, offsets, wet, n)
            : reads_in_groups<false>(line_l, line_r, write_pos, delay_l, delay_r, offsets, wet, n);
    for (uint32_t j = grouped; j < n; ++j) {
        const int32_t read_pos = write_pos + static_cast<int32_t>(j);
        // Settled blocks never read slots that a restart counts as cleared.
        wet[j] = stereo{delay_line_read(line_l, read_pos, delay_l, offsets[j][0], false),
                        delay_line_read(line_r, read_pos, delay_r, offsets[j][1], false)};
    }
}

}  // namespace ostrevo

#endif
