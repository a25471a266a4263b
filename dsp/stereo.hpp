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

}  // namespace ostrevo
