// What the host-level tests measure an echo with: where a smoothed delay
// length settles, when the echoes of a fresh activation are at full level,
// the plain setting that makes one impulse come back once per side, and
// the centre and level of an echo in an output.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "dsp/smoothing.hpp"
#include "tests/host/lilv_host.hpp"

namespace ostrevo::host_test {

inline constexpr double RATE = 48000.0;
inline constexpr int FADE = 2400;  // 50 ms
inline constexpr int GUARD = 240;  // 5 ms

// Where a smoothed delay length stops: each sample it moves a thousandth
// of the way toward its target, fused, in single precision.
inline float glide(float from, float target)
{
    const float step = target * DELAY_SMOOTH_SHARE;
    float d = from;
    for (int i = 0; i < 1000000; ++i) {
        const float next = smooth_step(d, DELAY_KEEP, step);
        if (next == d) {
            break;
        }
        d = next;
    }
    return d;
}

// Samples to run after activation (or switching on) before the echoes are at
// full level: the lengths settle, the lines refill past the longest length
// plus the guard, then the fade-in runs.
inline size_t priming_frames(float longest_target)
{
    return static_cast<size_t>(longest_target) + GUARD + FADE + 2000;
}

// A quarter-note echo at 120 bpm on both sides and nothing else: no
// feedback, cross-feed, modulation or filters, dry and wet at 0 dB.
inline void plain(lilv_host& h)
{
    h.set("enable", 1);
    h.set("trails", 0);
    h.set("tempo_source", 0);
    h.set("ping_pong", 0);
    h.set("tempo", 120);
    h.set("tempo_alt", 120);
    h.set("division_l", 3);
    h.set("division_r", 3);
    h.set("feedback", 0);
    h.set("crossfeed", 0);
    h.set("dry_level", 0);
    h.set("wet_level", 0);
    h.set("mod_enable", 0);
    for (const char* f : {"in_lp_enable", "in_hp_enable", "loop_lp_enable", "loop_hp_enable"}) {
        h.set(f, 0);
    }
}

// One echo in a window around its expected centre. With linear
// interpolation an impulse comes back spread over neighbouring samples whose
// sum is its level and whose centroid is the delay.
struct echo {
    double sum = 0;
    double centroid = 0;
    long peak_index = -1;
    float peak = 0;
    float max_abs = 0;
};

inline echo measure(const std::vector<float>& x, double centre, long half_width = 8)
{
    echo e;
    double moment = 0;
    const long c = std::lround(centre);
    for (long t = c - half_width; t <= c + half_width; ++t) {
        const float v = x[static_cast<size_t>(t)];
        e.sum += v;
        moment += v * static_cast<double>(t);
        if (std::fabs(v) > e.max_abs) {
            e.max_abs = std::fabs(v);
            e.peak = v;
            e.peak_index = t;
        }
    }
    e.centroid = e.sum != 0 ? moment / e.sum : 0;
    return e;
}

}  // namespace ostrevo::host_test
