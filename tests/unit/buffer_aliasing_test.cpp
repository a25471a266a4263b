// A host may hand the plug-in any of its input buffers as an output buffer:
// in place, crossed, or one mono buffer for both inputs and an output. The
// outputs must be what separate buffers holding the same signals give, in
// every engagement state and every variant of the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ports/port_table.hpp"
#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

// Which of the buffers A, B, C, D each audio port is connected to.
struct layout {
    const char* name;
    int in_l, in_r, out_l, out_r;
    bool mono() const { return in_l == in_r; }
};

const layout LAYOUTS[] = {
    {"in place", 0, 1, 0, 1},
    {"crossed", 0, 1, 1, 0},
    {"mono buffer for both inputs and the left output", 0, 0, 0, 1},
    {"mono buffer for both inputs and the right output", 0, 0, 1, 0},
    {"mono input, separate outputs", 0, 0, 2, 3},
};

// The controls of block `block`: every engagement state in turn, filters,
// ping-pong, modulation and trails coming and going.
void set_controls(std::array<float, PORT_COUNT>& c, int block)
{
    const int phase = block % 240;
    c[PORT_ENABLE] = phase < 150 || phase >= 200 ? 1.0f : 0.0f;
    c[PORT_TRAILS] = block % 480 >= 240 ? 1.0f : 0.0f;
    c[PORT_PING_PONG] = block % 360 >= 300 ? 1.0f : 0.0f;
    c[PORT_MOD_ENABLE] = block % 300 >= 180 ? 1.0f : 0.0f;
    const float filters = block % 200 >= 120 ? 1.0f : 0.0f;
    c[PORT_IN_LP_ENABLE] = filters;
    c[PORT_LOOP_HP_ENABLE] = filters;
    c[PORT_IN_HP_ENABLE] = block % 400 >= 330 ? 1.0f : 0.0f;
    c[PORT_LOOP_LP_ENABLE] = block % 400 >= 330 ? 1.0f : 0.0f;
}

TEST(BufferAliasing, EveryLayoutGivesWhatSeparateBuffersGive)
{
    for (const layout& lay : LAYOUTS) {
        SCOPED_TRACE(lay.name);
        test::session separate(48000.0);
        test::session aliased(48000.0);
        for (test::session* s : {&separate, &aliased}) {
            s->controls[PORT_TEMPO] = 2400.0f;  // echoes within a few blocks
            s->controls[PORT_FEEDBACK] = 60.0f;
            s->controls[PORT_CROSSFEED] = 25.0f;
        }
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
        std::vector<float> in_l, in_r, out_l, out_r;
        std::vector<float> buffer[4];
        int states_seen = 0;
        for (int block = 0; block < 1200; ++block) {
            set_controls(separate.controls, block);
            set_controls(aliased.controls, block);
            const uint32_t n = block % 13 == 0 ? 0 : 1 + static_cast<uint32_t>(rng() % 300);
            in_l.resize(n);
            in_r.resize(n);
            for (uint32_t k = 0; k < n; ++k) {
                in_l[k] = audio(rng);
                in_r[k] = lay.mono() ? in_l[k] : audio(rng);
            }
            out_l.assign(n, 0.0f);
            out_r.assign(n, 0.0f);
            separate.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), n);

            for (auto& b : buffer) {
                b.assign(n + 1, -9.0f);  // never empty, so data() differs
            }
            std::copy(in_l.begin(), in_l.end(), buffer[lay.in_l].begin());
            std::copy(in_r.begin(), in_r.end(), buffer[lay.in_r].begin());
            aliased.run(buffer[lay.in_l].data(), buffer[lay.in_r].data(),
                        buffer[lay.out_l].data(), buffer[lay.out_r].data(), n);
            // Bit for bit, signed zeros included.
            const auto same_bits = [n](const float* a, const float* b) {
                return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
            };
            const bool same = same_bits(buffer[lay.out_l].data(), out_l.data()) &&
                              same_bits(buffer[lay.out_r].data(), out_r.data());
            ASSERT_TRUE(same) << "block " << block << ", state " << separate.state().echo.carried.engage;
            states_seen |= 1 << separate.state().echo.carried.engage;
        }
        // Fade-in, fade-out, bypass, priming and running all came by.
        EXPECT_EQ(states_seen, 0b11111);
    }
}

}  // namespace
}  // namespace ostrevo
