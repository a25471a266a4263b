// The reads of a stretch in which both delays stand and the oscillator moves
// the read positions: each exactly as delay_line_read gives it.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsp/lanes.hpp"

#include "dsp/stereo.hpp"

namespace ostrevo {

#if defined(__x86_64__)
// Needs a processor of x86-64-v3. Sample j reads behind write index
// write_pos + j, which stays inside the lines for the whole stretch.
void modulated_reads_x86_64_v3(const float* line_l, const float* line_r, int32_t write_pos,
                               float delay_l, float delay_r, const stereo* offsets, stereo* wet,
                               uint32_t n);

// Whether every read of such a stretch falls inside its line, short of its
// last slot, so that no position wraps (see modulated_reads4_inside).
bool modulated_reads_inside_x86_64_v3(int32_t write_pos, float delay_l, float delay_r,
                                      const stereo* offsets, uint32_t n);

using double4 = double __attribute__((vector_size(32)));
using int4 = int32_t __attribute__((vector_size(16)));

// The conversions of four lanes that a read takes, as the x86-64-v3
// instructions do them. GCC splits its own vector conversions into halves
// for the baseline build the loop's templates are written for, so there
// they are asked for by name; clang converts in the build's instructions
// but takes no wide vector into an instruction by name outside it.
namespace x86_64_v3_conversions {
// The wide vectors go by reference: the baseline's conventions for passing
// them by value would differ from the build's (though all is inlined).
#if defined(__clang__)
[[gnu::always_inline]] inline void widen(side4 v, double4& d)
{
    d = __builtin_convertvector(v, double4);
}
[[gnu::always_inline]] inline int4 truncated(const double4& d)
{
    return __builtin_convertvector(d, int4);
}
[[gnu::always_inline]] inline void widen(int4 i, double4& d)
{
    d = __builtin_convertvector(i, double4);
}
[[gnu::always_inline]] inline side4 narrowed(const double4& d)
{
    return __builtin_convertvector(d, side4);
}
#else
[[gnu::always_inline]] inline void widen(side4 v, double4& d)
{
    asm("vcvtps2pd %1, %0" : "=x"(d) : "x"(v));
}
[[gnu::always_inline]] inline int4 truncated(const double4& d)
{
    int4 i;
    asm("vcvttpd2dq %1, %0" : "=x"(i) : "x"(d));
    return i;
}
[[gnu::always_inline]] inline void widen(int4 i, double4& d)
{
    asm("vcvtdq2pd %1, %0" : "=x"(d) : "x"(i));
}
[[gnu::always_inline]] inline side4 narrowed(const double4& d)
{
    side4 v;
    asm("vcvtpd2ps %1, %0" : "=x"(v) : "x"(d));
    return v;
}
#endif
}  // namespace x86_64_v3_conversions

// Four consecutive reads of one line, behind write indices `from`, whose
// positions lie inside the line short of its last slot: delay_line_position
// and delay_line_read lane by lane, with no wrap and no test. For a loop of
// the x86-64-v3 build, which may take them in among its other work.
[[gnu::always_inline]] inline side4 modulated_read4_inside(const float* line,
                                                           const double4& from, double delay,
                                                           side4 offset)
{
    using namespace x86_64_v3_conversions;
    double4 wide_offset, wide_index;
    widen(offset, wide_offset);
    const double4 p = (wide_offset - delay) + from;
    const int4 index = truncated(p);
    widen(index, wide_index);
    const side4 frac = narrowed(p - wide_index);
    // Each read's two samples lie side by side: one 8-byte load per read.
    const auto pair = [line](int32_t i) __attribute__((always_inline)) {
        double bits;
        std::memcpy(&bits, line + i, sizeof bits);
        return bits;
    };
    const auto pairs01 = reinterpret_cast<side4>(double2{pair(index[0]), pair(index[1])});
    const auto pairs23 = reinterpret_cast<side4>(double2{pair(index[2]), pair(index[3])});
    const side4 cur = __builtin_shufflevector(pairs01, pairs23, 0, 2, 4, 6);
    const side4 after = __builtin_shufflevector(pairs01, pairs23, 1, 3, 5, 7);
    return lanes_fma<side4, lane_isa::x86_64_v3>(frac, after - cur, cur);
}

// Samples j to j + 3 of a stretch whose reads all fall inside their lines,
// short of the last slots (see modulated_reads_inside_x86_64_v3): their
// offsets from `offsets`, their reads into `wet`.
[[gnu::always_inline]] inline void modulated_reads4_inside(const float* line_l,
                                                           const float* line_r, int32_t write_pos,
                                                           double delay_l, double delay_r,
                                                           const stereo* offsets, stereo* wet)
{
    // The write indices of the four samples, exact in double.
    const double4 from = static_cast<double>(write_pos) + double4{0.0, 1.0, 2.0, 3.0};
    // {l0 r0 l1 r1}, {l2 r2 l3 r3} into {l0 l1 l2 l3}, {r0 r1 r2 r3}.
    const side4 first = side4_load(reinterpret_cast<const float*>(offsets));
    const side4 second = side4_load(reinterpret_cast<const float*>(offsets + 2));
    const side4 offset_l = __builtin_shufflevector(first, second, 0, 2, 4, 6);
    const side4 offset_r = __builtin_shufflevector(first, second, 1, 3, 5, 7);
    side4_to_pairs(modulated_read4_inside(line_l, from, delay_l, offset_l),
                   modulated_read4_inside(line_r, from, delay_r, offset_r), wet);
}
#endif

}  // namespace ostrevo
