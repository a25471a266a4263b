// Instances share nothing: eight of them, each with its own settings and on
// its own thread, all at once, give exactly the output each gives alone.
// And the mixer-strip picture renders on one thread while run runs on
// another.
// CI also runs this under ThreadSanitizer.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "plugin/inline_display.hpp"
#include "ports/port_table.hpp"
#include "tests/support/session.hpp"

namespace {

using namespace ostrevo;
using ostrevo::test::session;

struct setting {
    const char* name;
    double rate;
    std::function<void(std::array<float, PORT_COUNT>&)> configure;
    // A host of another thread may run with its own floating-point mode.
    int rounding = FE_TONEAREST;
};

std::vector<setting> settings()
{
    return {
        {"plain quarter notes", 48000.0, [](auto&) {}},
        {"ping-pong at 44.1 kHz", 44100.0,
         [](auto& c) {
             c[PORT_PING_PONG] = 1.0f;
             c[PORT_CROSSFEED] = 80.0f;
             c[PORT_DIVISION_L] = 8.0f;
         }},
        {"every filter at 96 kHz", 96000.0,
         [](auto& c) {
             c[PORT_FEEDBACK] = 70.0f;
             c[PORT_IN_LP_ENABLE] = 1.0f;
             c[PORT_IN_HP_ENABLE] = 1.0f;
             c[PORT_LOOP_LP_ENABLE] = 1.0f;
             c[PORT_LOOP_HP_ENABLE] = 1.0f;
             c[PORT_LOOP_LP_Q] = 1.4f;
         }},
        {"modulated, inverted", 48000.0,
         [](auto& c) {
             c[PORT_MOD_ENABLE] = 1.0f;
             c[PORT_MOD_INVERT] = 1.0f;
             c[PORT_MOD_DEPTH_MS] = 5.0f;
             c[PORT_MOD_RATE] = 3.0f;
             c[PORT_FEEDBACK] = 40.0f;
             c[PORT_CROSSFEED] = 40.0f;
         }},
        {"short echoes, full feedback", 22050.0,
         [](auto& c) {
             c[PORT_TEMPO] = 300.0f;
             c[PORT_DIVISION_L] = 13.0f;
             c[PORT_DIVISION_R] = 12.0f;
             c[PORT_FEEDBACK] = 100.0f;
             c[PORT_WET_LEVEL] = 12.0f;
         }},
        {"host tempo at 192 kHz, round toward zero outside", 192000.0,
         [](auto& c) {
             c[PORT_TEMPO_SOURCE] = 1.0f;
             c[PORT_TEMPO_ALT] = 97.0f;
             c[PORT_DIVISION_L] = 5.0f;
             c[PORT_DIVISION_R] = 11.0f;
             c[PORT_FEEDBACK] = 55.0f;
         },
         FE_TOWARDZERO},
        {"trails and switching, round upward outside", 32000.0,
         [](auto& c) {
             c[PORT_TRAILS] = 1.0f;
             c[PORT_FEEDBACK] = 80.0f;
             c[PORT_DIVISION_L] = 6.0f;
         },
         FE_UPWARD},
        {"everything at 8 kHz", 8000.0,
         [](auto& c) {
             c[PORT_PING_PONG] = 1.0f;
             c[PORT_CROSSFEED] = 60.0f;
             c[PORT_MOD_ENABLE] = 1.0f;
             c[PORT_IN_LP_ENABLE] = 1.0f;
             c[PORT_LOOP_HP_ENABLE] = 1.0f;
             c[PORT_DRY_LEVEL] = -6.0f;
         }},
    };
}

struct rendering {
    std::vector<float> left, right;
    int rounding_after = -1;
};

// Two seconds of noise and clicks through one instance, with the enable
// switch thrown twice so that the fades and the bypass run too.
rendering render(const setting& st, uint32_t seed)
{
    std::fesetround(st.rounding);
    rendering out;
    {
        session s(st.rate);
        st.configure(s.controls);
        uint32_t state = seed;
        const auto total = static_cast<uint32_t>(st.rate * 2.0);
        std::vector<float> l, r, ol, or_;
        uint32_t block = 0;
        for (uint32_t done = 0; done < total; ++block) {
            const uint32_t n = 1 + (block * 2654435761u) % 2048u;
            l.resize(n);
            r.resize(n);
            ol.resize(n);
            or_.resize(n);
            for (uint32_t k = 0; k < n; ++k) {
                state = state * 1664525u + 1013904223u;
                const float v = static_cast<float>(state >> 9) * (1.0f / 4194304.0f) - 1.0f;
                // Exact in any rounding mode: the test's own arithmetic
                // must not depend on the mode it sets.
                l[k] = (done + k) % 5000 == 0 ? 0.875f : 0.25f * v;
                r[k] = -0.125f * v;
            }
            if (block == 200) {
                s.controls[PORT_ENABLE] = 0.0f;
            }
            if (block == 320) {
                s.controls[PORT_ENABLE] = 1.0f;
            }
            s.run(l.data(), r.data(), ol.data(), or_.data(), n);
            out.left.insert(out.left.end(), ol.begin(), ol.end());
            out.right.insert(out.right.end(), or_.begin(), or_.end());
            done += n;
        }
    }
    out.rounding_after = std::fegetround();
    std::fesetround(FE_TONEAREST);
    return out;
}

size_t first_difference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size()) {
        return 0;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) {
            return i;
        }
    }
    return a.size();
}

TEST(Concurrency, EightInstancesAtOnceMatchEachAlone)
{
    const std::vector<setting> all = settings();
    ASSERT_EQ(all.size(), 8u);

    // Alone, one after the other, on this thread, in round to nearest.
    std::vector<rendering> alone;
    for (size_t i = 0; i < all.size(); ++i) {
        setting plain = all[i];
        plain.rounding = FE_TONEAREST;
        alone.push_back(render(plain, static_cast<uint32_t>(i + 1)));
    }

    for (int round = 0; round < 2; ++round) {
        std::vector<rendering> together(all.size());
        std::latch start(static_cast<std::ptrdiff_t>(all.size()));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < all.size(); ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                together[i] = render(all[i], static_cast<uint32_t>(i + 1));
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(std::string(all[i].name) + ", round " + std::to_string(round));
            ASSERT_FALSE(alone[i].left.empty());
            EXPECT_EQ(first_difference(together[i].left, alone[i].left), alone[i].left.size());
            EXPECT_EQ(first_difference(together[i].right, alone[i].right), alone[i].right.size());
            // The thread's own mode is left as it was.
            EXPECT_EQ(together[i].rounding_after, all[i].rounding);
        }
    }
}

// The settings differ enough that the comparison above means something:
// no two instances give the same output.
TEST(Concurrency, TheEightSettingsSoundDifferent)
{
    const std::vector<setting> all = settings();
    std::vector<rendering> r;
    for (size_t i = 0; i < all.size(); ++i) {
        r.push_back(render(all[i], 1));
    }
    for (size_t i = 0; i < r.size(); ++i) {
        for (size_t j = i + 1; j < r.size(); ++j) {
            EXPECT_NE(first_difference(r[i].left, r[j].left), r[i].left.size()) << i << " " << j;
        }
    }
}

}  // namespace

// The host's GUI thread renders the mixer-strip picture while the audio
// thread runs and the controls move: the two meet only in atomics.
TEST(Concurrency, TheMixerStripPictureRendersWhileTheAudioRuns)
{
    session s(48000.0);
    ASSERT_TRUE(s.ok());
    const auto* display = static_cast<const inline_display_interface*>(
        s.descriptor()->extension_data(INLINE_DISPLAY_INTERFACE_URI));
    ASSERT_NE(display, nullptr);
    std::latch start(2);
    std::thread audio([&] {
        start.arrive_and_wait();
        for (int block = 0; block < 400; ++block) {
            s.controls[PORT_DIVISION_R] = static_cast<float>(block % 15);
            s.controls[PORT_FEEDBACK] = static_cast<float>(block % 100);
            s.run_constant(64, 0.1f, -0.1f);
        }
    });
    int pictures = 0;
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) {
        const inline_display_image* img = display->render(s.handle(), 120, 40);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->width, 120);
        pictures += img->data != nullptr;
    }
    audio.join();
    EXPECT_EQ(pictures, 200);
}
