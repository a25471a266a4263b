// Setting (g): what a restart costs. A host that switches many instances at
// once (a scene change) sees the slowest block of the restart, not the
// average, so each block is timed on its own: after `activate`, after
// switching Enable off and after switching it on again, each phase a second
// long (through the priming, the fades and the glides to rest), and a
// second of steady blocks to compare with. Each block index keeps its
// fastest time over the repetitions, as the closing table keeps the fastest
// repetition; a phase's figure is its slowest block over the median steady
// block.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "bench/lv2_host.hpp"

namespace ostrevo::bench {

inline constexpr uint32_t RESTART_BLOCK = 64;  // frames
inline constexpr uint32_t RESTART_PHASE_FRAMES = 48000;  // one second at 48 kHz
inline constexpr int RESTART_REPETITIONS = 20;

enum restart_phase { PHASE_ACTIVATE, PHASE_ENABLE_OFF, PHASE_ENABLE_ON, PHASE_STEADY, PHASE_COUNT };

inline constexpr const char* RESTART_PHASE_NAMES[PHASE_STEADY] = {"activate", "enable_off",
                                                                  "enable_on"};

// A clock of cycle resolution: the time-stamp counter, fenced so that the
// block's work neither starts before the first reading nor ends after the
// second. Elsewhere the steady clock's nanoseconds.
inline uint64_t clock_ticks()
{
#if defined(__x86_64__)
    _mm_lfence();
    const uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

struct restart_figures {
    double slowest_over_steady[PHASE_STEADY];
    uint32_t slowest_block[PHASE_STEADY];  // its index in the phase
    double steady_ns_per_frame;
};

class restart_timer {
public:
    explicit restart_timer(host_instance& host)
        : host_(host), blocks_(RESTART_PHASE_FRAMES / RESTART_BLOCK)
    {
        for (std::vector<uint64_t>& b : best_) {
            b.assign(blocks_, std::numeric_limits<uint64_t>::max());
        }
        // The clock's own cost, taken off every block.
        overhead_ = std::numeric_limits<uint64_t>::max();
        for (int i = 0; i < 1000; ++i) {
            const uint64_t t0 = clock_ticks();
            overhead_ = std::min(overhead_, clock_ticks() - t0);
        }
    }

    restart_figures measure(int repetitions)
    {
        const auto wall0 = std::chrono::steady_clock::now();
        const uint64_t ticks0 = clock_ticks();
        for (int r = 0; r < repetitions; ++r) {
            host_.reactivate();
            phase(PHASE_ACTIVATE);
            phase(PHASE_STEADY);
            host_.set_control("enable", 0.0f);
            phase(PHASE_ENABLE_OFF);
            host_.set_control("enable", 1.0f);
            phase(PHASE_ENABLE_ON);
        }
        const double ns_per_tick =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall0)
                .count() /
            static_cast<double>(clock_ticks() - ticks0);

        std::vector<uint64_t> steady = best_[PHASE_STEADY];
        std::nth_element(steady.begin(), steady.begin() + steady.size() / 2, steady.end());
        const auto median = static_cast<double>(steady[steady.size() / 2]);
        restart_figures f{};
        for (int p = 0; p < PHASE_STEADY; ++p) {
            const auto slowest = std::max_element(best_[p].begin(), best_[p].end());
            f.slowest_over_steady[p] = static_cast<double>(*slowest) / median;
            f.slowest_block[p] = static_cast<uint32_t>(slowest - best_[p].begin());
        }
        f.steady_ns_per_frame = median * ns_per_tick / RESTART_BLOCK;
        return f;
    }

    // The fastest time of each block of a phase, in ticks.
    const std::vector<uint64_t>& best(restart_phase p) const { return best_[p]; }

private:
    void phase(restart_phase p)
    {
        std::vector<uint64_t>& best = best_[p];
        for (uint32_t i = 0; i < blocks_; ++i) {
            const uint64_t t0 = clock_ticks();
            host_.run(RESTART_BLOCK);
            const uint64_t t = clock_ticks() - t0;
            best[i] = std::min(best[i], t > overhead_ ? t - overhead_ : 0);
        }
    }

    host_instance& host_;
    uint32_t blocks_;
    uint64_t overhead_;
    std::vector<uint64_t> best_[PHASE_COUNT];
};

}  // namespace ostrevo::bench
