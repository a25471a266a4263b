// Four float lanes (side4) and the operations that serve a single value, a
// pair and four lanes alike: the work that carries no state from one sample
// to the next runs on four consecutive samples of one side at a time, and
// two pairs side by side make one quad of filters. Every lane rounds
// exactly as the scalar operation would.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/stereo.hpp"

namespace ostrevo {

// Four lanes: four consecutive samples of one side, for the work that does
// not carry state from one sample to the next, or two pairs side by side.
// The operations below serve a single value (V = float), a pair
// (V = stereo) and four lanes alike, lane by lane.
using side4 = float __attribute__((vector_size(16)));

template <class V>
[[gnu::always_inline]] inline V lanes_splat(float v)
{
    if constexpr (sizeof(V) == sizeof(float)) {
        return v;
    } else if constexpr (sizeof(V) == sizeof(stereo)) {
        return V{v, v};
    } else {
        return V{v, v, v, v};
    }
}

// How a build fuses four lanes: one by one through std::fma, or, in the
// x86-64-v3 build, whose processors have it, with the packed instruction,
// which rounds every lane exactly so. It is asked for by name because the
// compiler packs four std::fma calls only now and then.
enum class lane_isa { baseline, x86_64_v3 };

template <class V, lane_isa isa = lane_isa::baseline>
[[gnu::always_inline]] inline V lanes_fma(V a, V b, V c)
{
    if constexpr (sizeof(V) == sizeof(float)) {
        return std::fma(a, b, c);
    } else if constexpr (sizeof(V) == sizeof(stereo)) {
        return stereo_fma(a, b, c);
    } else if constexpr (isa == lane_isa::x86_64_v3) {
        asm("vfmadd213ps %2, %1, %0" : "+x"(a) : "x"(b), "xm"(c));
        return a;
    } else {
        return V{std::fma(a[0], b[0], c[0]), std::fma(a[1], b[1], c[1]),
                 std::fma(a[2], b[2], c[2]), std::fma(a[3], b[3], c[3])};
    }
}

// The magnitude of each lane: its sign bit cleared.
[[gnu::always_inline]] inline side4 lanes_abs(side4 v)
{
    using mask = decltype(v < v);
    return reinterpret_cast<side4>(reinterpret_cast<mask>(v) & 0x7fffffff);
}

// Each lane that is not finite replaced by 0.
template <class V>
[[gnu::always_inline]] inline V lanes_finite_or_zero(V v)
{
    constexpr float LARGEST = 3.40282347e+38f;
    if constexpr (sizeof(V) == sizeof(float)) {
        return std::fabs(v) <= LARGEST ? v : 0.0f;
    } else {
        using mask = decltype(v < v);
        const V magnitude = reinterpret_cast<V>(reinterpret_cast<mask>(v) & 0x7fffffff);
        return magnitude <= lanes_splat<V>(LARGEST) ? v : lanes_splat<V>(0.0f);
    }
}

// Four 32-bit lanes of bits, for tests of four values at once.
using lane_bits = uint32_t __attribute__((vector_size(16)));

// Whether any bit of any lane is set: two 64-bit halves, one test.
[[gnu::always_inline]] inline bool lanes_any_set(lane_bits v)
{
    uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// A run of four from memory and back, wherever it lies.
[[gnu::always_inline]] inline side4 side4_load(const float* p)
{
    side4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void side4_store(float* p, side4 v)
{
    std::memcpy(p, &v, sizeof v);
}

// Four consecutive {left, right} pairs taken apart into the run of each
// side, and put back together.
[[gnu::always_inline]] inline void side4_from_pairs(stereo p0, stereo p1, stereo p2, stereo p3,
                                                    side4& left, side4& right)
{
    // Element by element: a shuffle of two pairs compiles to a register
    // move in an encoding that valgrind cannot run.
    const side4 first{p0[0], p0[1], p1[0], p1[1]};
    const side4 second{p2[0], p2[1], p3[0], p3[1]};
    left = __builtin_shufflevector(first, second, 0, 2, 4, 6);
    right = __builtin_shufflevector(first, second, 1, 3, 5, 7);
}

[[gnu::always_inline]] inline void side4_to_pairs(side4 left, side4 right, stereo* pairs)
{
    const side4 first = __builtin_shufflevector(left, right, 0, 4, 1, 5);
    const side4 second = __builtin_shufflevector(left, right, 2, 6, 3, 7);
    std::memcpy(pairs, &first, sizeof first);
    std::memcpy(pairs + 2, &second, sizeof second);
}

using double2 = double __attribute__((vector_size(16)));

// The pair at `low` in memory in the low lanes, the low lanes of `high`
// in the high ones. Built from memory and whole vectors only: the compiler
// would widen a pair held in a register with an instruction form that
// valgrind cannot run.
[[gnu::always_inline]] inline side4 side4_from_pair_and(const stereo* low, side4 high)
{
    // The pair's eight bytes as one double: a single load that clears the
    // upper lanes.
    double bits;
    std::memcpy(&bits, low, sizeof bits);
    const auto v = reinterpret_cast<side4>(double2{bits, 0.0});
    return __builtin_shufflevector(v, high, 0, 1, 4, 5);
}

// The low and the high pair of four lanes.
[[gnu::always_inline]] inline stereo side4_low(side4 v)
{
    return __builtin_shufflevector(v, v, 0, 1);
}

[[gnu::always_inline]] inline stereo side4_high(side4 v)
{
    return __builtin_shufflevector(v, v, 2, 3);
}

}  // namespace ostrevo
