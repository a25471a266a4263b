// Hosts often write control ports from another thread while run is under
// way. Whatever moment a write falls on, a change is never lost: once the
// port holds its last value, the block after next works with it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "plugin/ports.hpp"
#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

// Runs blocks until a block has run after `done` was seen set.
void run_until_after(test::session& s, const std::atomic<bool>& done, uint32_t frames)
{
    while (!done.load(std::memory_order_acquire)) {
        s.run_constant(frames, 0.25f, -0.25f);
    }
    s.run_constant(frames, 0.25f, -0.25f);
}

TEST(ControlRace, AFilterSwitchedOnAndOffByAnotherThreadEndsOff)
{
    std::mt19937 rng(17);
    int lost = 0;
    int trials = 0;
    for (const uint32_t frames : {1u, 64u}) {
        test::session s;
        // Steady blocks first, so that the shortcut past the update runs.
        for (int block = 0; block < 2000; ++block) {
            s.run_constant(64, 0.25f, -0.25f);
        }
        float& port = s.controls[PORT_IN_LP_ENABLE];
        for (int trial = 0; trial < 1500; ++trial, ++trials) {
            std::atomic<bool> done{false};
            const auto pause = std::chrono::microseconds(rng() % 200);
            const auto gap = std::chrono::nanoseconds(rng() % 1500);
            std::thread writer([&port, &done, pause, gap] {
                std::this_thread::sleep_for(pause);
                std::atomic_ref<float>(port).store(1.0f, std::memory_order_relaxed);
                // Within a block's time, off again.
                const auto until = std::chrono::steady_clock::now() + gap;
                while (std::chrono::steady_clock::now() < until) {
                }
                std::atomic_ref<float>(port).store(0.0f, std::memory_order_relaxed);
                done.store(true, std::memory_order_release);
            });
            run_until_after(s, done, frames);
            writer.join();
            s.run_constant(frames, 0.25f, -0.25f);
            // Off, the section is never called: its history stands still.
            const float history = s.state().echo.in_lp_l.x1;
            for (int block = 0; block < 8; ++block) {
                s.run_constant(frames, 0.5f, -0.5f);
            }
            lost += s.state().echo.in_lp_l.x1 != history ? 1 : 0;
        }
    }
    EXPECT_EQ(lost, 0) << "of " << trials << " trials";
}

}  // namespace
}  // namespace ostrevo
