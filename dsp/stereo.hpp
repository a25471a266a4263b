// A left/right pair of samples as one two-lane vector. The two sides of the
// echo run the same arithmetic side by side; every lane rounds exactly as
// the scalar operation would, so a pair is a shorthand, not an
// approximation.
#pragma once

#include <cmath>
#include <cstdint>

namespace ostrevo {

using stereo = float __attribute__((vector_size(8)));  // {left, right}
using stereo_mask = int32_t __attribute__((vector_size(8)));

[[gnu::always_inline]] inline stereo stereo_splat(float v)
{
    return stereo{v, v};
}

// One fused multiply-add per lane (a * b + c, one rounding each).
[[gnu::always_inline]] inline stereo stereo_fma(stereo a, stereo b, stereo c)
{
    return stereo{std::fma(a[0], b[0], c[0]), std::fma(a[1], b[1], c[1])};
}

[[gnu::always_inline]] inline stereo stereo_abs(stereo v)
{
    return reinterpret_cast<stereo>(reinterpret_cast<stereo_mask>(v) & 0x7fffffff);
}

// Each lane where the mask is set takes a, the others b.
[[gnu::always_inline]] inline stereo stereo_select(stereo_mask mask, stereo a, stereo b)
{
    return mask ? a : b;
}

[[gnu::always_inline]] inline stereo_mask stereo_finite(stereo v)
{
    constexpr float LARGEST = 3.40282347e+38f;
    return stereo_abs(v) <= stereo_splat(LARGEST);  // false for inf and NaN
}

[[gnu::always_inline]] inline stereo stereo_swap(stereo v)
{
    return stereo{v[1], v[0]};
}

// Two consecutive samples' pairs as one vector: {left, right, next left,
// next right}. The operations below serve both widths, pair by pair.
using stereo2 = float __attribute__((vector_size(16)));

template <class V>
[[gnu::always_inline]] inline V lanes_splat(float v)
{
    if constexpr (sizeof(V) == sizeof(stereo)) {
        return V{v, v};
    } else {
        return V{v, v, v, v};
    }
}

template <class V>
[[gnu::always_inline]] inline V lanes_fma(V a, V b, V c)
{
    if constexpr (sizeof(V) == sizeof(stereo)) {
        return stereo_fma(a, b, c);
    } else {
        return V{std::fma(a[0], b[0], c[0]), std::fma(a[1], b[1], c[1]),
                 std::fma(a[2], b[2], c[2]), std::fma(a[3], b[3], c[3])};
    }
}

// Left and right exchanged within each sample.
template <class V>
[[gnu::always_inline]] inline V lanes_swap(V v)
{
    if constexpr (sizeof(V) == sizeof(stereo)) {
        return __builtin_shufflevector(v, v, 1, 0);
    } else {
        return __builtin_shufflevector(v, v, 1, 0, 3, 2);
    }
}

// The left lanes of `left`, the right lanes of `right`.
template <class V>
[[gnu::always_inline]] inline V lanes_left_right(V left, V right)
{
    if constexpr (sizeof(V) == sizeof(stereo)) {
        return __builtin_shufflevector(left, right, 0, 3);
    } else {
        return __builtin_shufflevector(left, right, 0, 5, 2, 7);
    }
}

// Each lane that is not finite replaced by 0.
template <class V>
[[gnu::always_inline]] inline V lanes_finite_or_zero(V v)
{
    constexpr float LARGEST = 3.40282347e+38f;
    using mask = decltype(v < v);
    const V magnitude = reinterpret_cast<V>(reinterpret_cast<mask>(v) & 0x7fffffff);
    return magnitude <= lanes_splat<V>(LARGEST) ? v : lanes_splat<V>(0.0f);
}

}  // namespace ostrevo
