// The free times: a side in milliseconds mode takes its delay target from
// its time in milliseconds, which the tempo leaves where it is; the other
// side keeps its note value. The block update calls the two steps around
// its tempo lengths.
#pragma once

#include <limits>

#include "dsp/delay_capacity.hpp"
#include "dsp/free_time_length.hpp"

namespace ostrevo {

// Ports 34 to 37, in port order. A mode is read as the switches are:
// anything but 0 is milliseconds.
struct free_time_controls {
    float mode_l;
    float mode_r;
    float ms_l;  // milliseconds
    float ms_r;
};

// What the block update keeps of them: the mode and the milliseconds each
// length was formed from, and the length.
struct free_time_cache {
    float last_mode_l;
    float last_mode_r;
    float last_ms_l;
    float last_ms_r;
    float length_l;  // samples, held to the line's capacity
    float length_r;
};

namespace free_time_detail {

// NaN never equals a port value: the next block forms the length again.
inline constexpr float FORGOTTEN = std::numeric_limits<float>::quiet_NaN();

[[gnu::always_inline]] inline void side_target(float mode, float ms, double sample_rate,
                                               uint32_t guard, float& last_mode, float& last_ms,
                                               float& length, float& target)
{
    if (mode != 0.0f) {
        if (ms != last_ms) {
            length = clamp_to_capacity(free_time_samples(ms, sample_rate), guard);
            last_ms = ms;
        }
        target = length;
    }
    last_mode = mode;
}

}  // namespace free_time_detail

// As at activation: both sides on their note values, no length formed.
inline void free_time_restart(free_time_cache& cache)
{
    cache = {0.0f, 0.0f, free_time_detail::FORGOTTEN, free_time_detail::FORGOTTEN, 0.0f, 0.0f};
}

// Before the tempo lengths: a side that has left milliseconds mode has its
// division forgotten, so that its note length is formed again.
[[gnu::always_inline]] inline void free_time_leave(const free_time_controls& f,
                                                   const free_time_cache& cache,
                                                   float& last_division_l, float& last_division_r)
{
    if (f.mode_l == 0.0f && cache.last_mode_l != 0.0f) {
        last_division_l = free_time_detail::FORGOTTEN;
    }
    if (f.mode_r == 0.0f && cache.last_mode_r != 0.0f) {
        last_division_r = free_time_detail::FORGOTTEN;
    }
}

// After the tempo lengths: a side in milliseconds mode takes its free
// length as its target, formed again only when its milliseconds change.
[[gnu::always_inline]] inline void free_time_targets(const free_time_controls& f,
                                                     double sample_rate, uint32_t guard,
                                                     free_time_cache& cache, float& target_l,
                                                     float& target_r)
{
    free_time_detail::side_target(f.mode_l, f.ms_l, sample_rate, guard, cache.last_mode_l,
                                  cache.last_ms_l, cache.length_l, target_l);
    free_time_detail::side_target(f.mode_r, f.ms_r, sample_rate, guard, cache.last_mode_r,
                                  cache.last_ms_r, cache.length_r, target_r);
}

}  // namespace ostrevo
