// The floating-point mode: run processes under flush-to-zero with
// denormals-are-zero, round to nearest and no traps, whatever mode its
// caller is in, and hands the caller's mode back bit for bit; nothing else
// touches the mode, and the results do not depend on it.
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/time/time.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <thread>
#include <vector>

#include "dsp/smoothing.hpp"
#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "plugin/inline_display.hpp"
#include "ports/port_table.hpp"
#include "tests/support/session.hpp"
#include "tests/support/urid_map.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define OSTREVO_HAVE_MXCSR 1
#endif

namespace ostrevo {
namespace {

using test::session;

#if OSTREVO_HAVE_MXCSR

// MXCSR fields.
constexpr unsigned FLAGS = 0x003Fu;  // sticky exception flags
constexpr unsigned DAZ = 0x0040u;
constexpr unsigned MASKS = 0x1F80u;  // all six exceptions masked
constexpr unsigned ROUND_DOWN = 0x2000u;
constexpr unsigned ROUND_UP = 0x4000u;
constexpr unsigned ROUND_TOWARD_ZERO = 0x6000u;
constexpr unsigned FTZ = 0x8000u;
// What a fresh process starts with: nearest, all masked, no flush.
constexpr unsigned PROCESS_DEFAULT = MASKS;

// Modes a caller might be in, unusual ones above all.
const unsigned CALLER_MODES[] = {
    PROCESS_DEFAULT,
    PROCESS_DEFAULT | 0x21u,  // invalid and inexact flags already raised
    MASKS | ROUND_TOWARD_ZERO,
    MASKS | ROUND_TOWARD_ZERO | FLAGS,
    MASKS | ROUND_UP | 0x10u,
    MASKS | ROUND_DOWN | FTZ | DAZ,
    (MASKS & ~0x0200u) | ROUND_TOWARD_ZERO,  // divide-by-zero unmasked
};

// Only the mode changes between setting the caller's mode and reading it
// back: no arithmetic of the test's own may raise a flag in between.
[[gnu::noinline]] unsigned run_in_mode(unsigned mode, const LV2_Descriptor* d, LV2_Handle h,
                                       uint32_t n)
{
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mode);
    d->run(h, n);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    return after;
}

// A session whose every stage (filters, modulation, feedback, cross-feed,
// normaliser) does arithmetic, fed noise through fixed buffers.
class busy_session {
public:
    explicit busy_session(uint32_t n) : host(48000.0), in_l(n), in_r(n), out_l(n), out_r(n)
    {
        host.controls[PORT_TEMPO] = 480.0f;
        host.controls[PORT_DIVISION_L] = 12.0f;
        host.controls[PORT_DIVISION_R] = 13.0f;
        host.controls[PORT_FEEDBACK] = 80.0f;
        host.controls[PORT_CROSSFEED] = 30.0f;
        host.controls[PORT_MOD_ENABLE] = 1.0f;
        host.controls[PORT_MOD_INVERT] = 1.0f;
        host.controls[PORT_IN_LP_ENABLE] = 1.0f;
        host.controls[PORT_IN_HP_ENABLE] = 1.0f;
        host.controls[PORT_LOOP_LP_ENABLE] = 1.0f;
        host.controls[PORT_LOOP_HP_ENABLE] = 1.0f;
        uint32_t state = 99;
        for (uint32_t k = 0; k < n; ++k) {
            state = state * 1664525u + 1013904223u;
            in_l[k] = static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
            in_r[k] = -0.5f * in_l[k];
        }
        const LV2_Descriptor* d = host.descriptor();
        d->connect_port(host.handle(), PORT_IN_L, in_l.data());
        d->connect_port(host.handle(), PORT_IN_R, in_r.data());
        d->connect_port(host.handle(), PORT_OUT_L, out_l.data());
        d->connect_port(host.handle(), PORT_OUT_R, out_r.data());
    }
    unsigned run(unsigned mode)
    {
        return run_in_mode(mode, host.descriptor(), host.handle(),
                           static_cast<uint32_t>(in_l.size()));
    }

    session host;
    std::vector<float> in_l, in_r, out_l, out_r;
};

// Static initialisers of the library have run by now; none may have set a
// mode.
TEST(FpMode, NothingIsSetBeforeTheFirstRun)
{
    EXPECT_EQ(_mm_getcsr() & ~FLAGS, PROCESS_DEFAULT);
}

// The caller gets its exact mode back, flags included: neither the
// processing mode nor the flags the processing raised leak out. And the
// output is the same whatever the caller's mode.
TEST(FpMode, RunRestoresTheCallersExactMode)
{
    constexpr uint32_t N = 6000;  // beyond the priming, so the echoes are heard
    busy_session reference(N);
    const unsigned back = reference.run(PROCESS_DEFAULT);
    EXPECT_EQ(back, PROCESS_DEFAULT);
    for (const unsigned mode : CALLER_MODES) {
        SCOPED_TRACE(testing::Message() << "caller MXCSR 0x" << std::hex << mode);
        busy_session s(N);
        for (int block = 0; block < 3; ++block) {
            EXPECT_EQ(s.run(mode), mode) << "block " << block;
            if (block == 0) {
                EXPECT_EQ(s.out_l, reference.out_l);
                EXPECT_EQ(s.out_r, reference.out_r);
            }
        }
    }
    // The echoes were heard, so the comparison covers the wet path too.
    EXPECT_NE(reference.host.state().echo.carried.engage, ENGAGE_PRIMING);
    EXPECT_GT(reference.host.state().echo.carried.env[0], 0.0f);
}

// With every exception unmasked by the caller, run still raises no trap.
TEST(FpModeDeathTest, RunTrapsNothingWhenTheCallerUnmasksAll)
{
    EXPECT_EXIT(
        {
            busy_session s(2048);
            const unsigned back = s.run(0u);
            std::exit(back == 0u ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// Everything else a run computes: a tempo from the transport, rounded from
// a Double, the level meters, and what the inline display is handed (a
// host that offers its redraw). All of it runs in the one mode, so a
// caller's mode comes back bit for bit and traps nothing, unmasked or not.
class full_host {
public:
    full_host() : audio(512)
    {
        for (uint32_t k = 0; k < audio.size(); ++k) {
            audio[k] = k % 64 == 0 ? 0.3f : 0.0f;  // clicks, and echoes of them
        }
        const LV2_Feature* features[] = {urids.feature(), &queue_feature, nullptr};
        h = d->instantiate(d, 44100.0, "", features);
        for (uint32_t p = 0; p < PORT_COUNT; ++p) {
            ports[p] = PORT_TABLE[p].default_value;
            d->connect_port(h, p, p < PORT_ENABLE ? static_cast<void*>(audio.data()) : &ports[p]);
        }
        ports[PORT_TEMPO_SOURCE] = 1.0f;  // the host's
        forge_position(97.3);
        d->connect_port(h, PORT_TRANSPORT, transport.data());
        d->activate(h);
    }
    ~full_host() { d->cleanup(h); }
    full_host(const full_host&) = delete;
    full_host& operator=(const full_host&) = delete;

    unsigned run(unsigned mode) { return run_in_mode(mode, d, h, 512); }

    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = nullptr;
    std::array<float, PORT_COUNT> ports{};
    std::vector<float> audio;  // the inputs and the outputs

private:
    void forge_position(double bpm)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, urids.map());
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(transport.data()),
                                  transport.size() * sizeof(uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame position;
        lv2_atom_forge_object(&forge, &position, 0, urids(LV2_TIME__Position));
        lv2_atom_forge_key(&forge, urids(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_double(&forge, bpm);
        lv2_atom_forge_pop(&forge, &position);
        lv2_atom_forge_pop(&forge, &sequence);
    }

    test::urid_map urids;
    inline_display_queue_draw queue{nullptr, [](void*) {}};
    LV2_Feature queue_feature{INLINE_DISPLAY_QUEUE_DRAW_URI, &queue};
    std::vector<uint64_t> transport = std::vector<uint64_t>(32, 0);
};

TEST(FpMode, TransportMetersAndDisplayLeaveTheCallersMode)
{
    for (const unsigned mode : CALLER_MODES) {
        SCOPED_TRACE(testing::Message() << "caller MXCSR 0x" << std::hex << mode);
        full_host host;
        for (int block = 0; block < 3; ++block) {
            EXPECT_EQ(host.run(mode), mode) << "block " << block;
        }
        EXPECT_EQ(host.ports[PORT_TEMPO_OUT], 97.3f);
        EXPECT_GT(host.ports[PORT_LEVEL_OUT_L], -20.0f);
    }
    EXPECT_EXIT(
        {
            full_host host;
            unsigned back = 0;
            for (int block = 0; block < 3; ++block) {
                back |= host.run(0u);
            }
            std::exit(back == 0u ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// A product of normal numbers with a subnormal result comes out as 0
// (flush-to-zero), and a subnormal operand counts as 0 even where the
// result would be normal (denormals-are-zero). Seen through the dry path:
// output = dry gain x input, the wet path silent.
TEST(FpMode, RunFlushesSubnormals)
{
    struct flush_case {
        const char* what;
        float dry_db;
        float input;
    };
    const flush_case cases[] = {
        {"subnormal result, gain 0.1", -20.0f, 1.5e-38f},
        {"subnormal operand, gain 4", 12.5f, 1e-38f},
        {"subnormal operand, negative", 12.5f, -3e-39f},
    };
    for (const flush_case& c : cases) {
        SCOPED_TRACE(c.what);
        session host(48000.0);
        ASSERT_TRUE(host.ok());
        host.controls[PORT_DRY_LEVEL] = c.dry_db;
        host.controls[PORT_WET_LEVEL] = -97.0f;
        host.run_constant(3000);  // the dry gain settles
        const float gain = host.state().echo.carried.dry_gain;
        // Without the flush, the same product is not 0.
        const float unflushed = std::fma(gain, c.input, 0.0f);
        ASSERT_NE(unflushed, 0.0f);
        ASSERT_NE(std::fabs(unflushed) < FLT_MIN, std::fabs(c.input) < FLT_MIN);

        host.run_constant(64, c.input, c.input);
        for (size_t k = 0; k < 64; ++k) {
            EXPECT_EQ(host.last_out_l()[k], 0.0f) << "sample " << k;
            EXPECT_EQ(host.last_out_r()[k], 0.0f) << "sample " << k;
        }
        EXPECT_EQ(_mm_getcsr() & ~FLAGS, PROCESS_DEFAULT);
    }
}

// Decaying values fall to exactly 0 under the processing mode. On the
// caller's mode they would come to rest on the smallest subnormal, and the
// modulation phase would never reset.
void decay_to_zero(session& host)
{
    // Switch everything off that holds a value up.
    host.controls[PORT_MOD_ENABLE] = 0.0f;
    host.controls[PORT_DRY_LEVEL] = -97.0f;
    host.controls[PORT_WET_LEVEL] = -97.0f;
    host.controls[PORT_FEEDBACK] = 0.0f;
    host.controls[PORT_CROSSFEED] = 0.0f;
    // From a settled 5 ms the depth needs fewer than 9000 samples.
    for (int block = 0; block < 9000 / 64; ++block) {
        host.run_constant(64);
    }
    host.run_constant(9000 % 64);
    const delay_instance& s = host.state();
    EXPECT_EQ(s.echo.carried.mod.mod_depth, 0.0f);
    EXPECT_EQ(s.echo.carried.mod.lfo_phase, 0.0f);
    EXPECT_EQ(s.echo.carried.dry_gain, 0.0f);
    EXPECT_EQ(s.echo.carried.wet_gain, 0.0f);
    EXPECT_EQ(s.echo.carried.feedback_gain, 0.0f);
    EXPECT_EQ(s.echo.carried.crossfeed_gain, 0.0f);
    // The 100 Hz high-pass rings longer.
    host.run_constant(9000);
    EXPECT_EQ(s.echo.in_lp_l.y1, 0.0f);
    EXPECT_EQ(s.echo.in_lp_l.y2, 0.0f);
    EXPECT_EQ(s.echo.in_hp_r.y1, 0.0f);
    EXPECT_EQ(s.echo.in_hp_r.y2, 0.0f);
}

void settle(session& host)
{
    host.controls[PORT_MOD_ENABLE] = 1.0f;
    host.controls[PORT_MOD_DEPTH_MS] = 5.0f;
    host.controls[PORT_MOD_RATE] = 3.0f;
    host.controls[PORT_DRY_LEVEL] = 12.5f;
    host.controls[PORT_WET_LEVEL] = 12.5f;
    host.controls[PORT_FEEDBACK] = 100.0f;
    host.controls[PORT_CROSSFEED] = 100.0f;
    host.controls[PORT_IN_LP_ENABLE] = 1.0f;
    host.controls[PORT_IN_HP_ENABLE] = 1.0f;
    host.run_constant(4000, 0.9f, -0.9f);
    host.run_constant(4000, -0.7f, 0.8f);
    ASSERT_NEAR(host.state().echo.carried.mod.mod_depth, 5.0f, 1e-4f);
    ASSERT_NE(host.state().echo.in_lp_l.y1, 0.0f);
}

TEST(FpMode, DecayReachesZeroOnTheLoadingThread)
{
    ASSERT_EQ(_mm_getcsr() & ~FLAGS, PROCESS_DEFAULT);
    // The same recurrence in the caller's mode comes to rest above 0.
    float depth = 5.0f;
    for (int i = 0; i < 20000; ++i) {
        depth = smooth_step(depth, SMOOTH_KEEP, 0.0f);
    }
    ASSERT_GT(depth, 0.0f);

    session host(48000.0);
    ASSERT_TRUE(host.ok());
    settle(host);
    decay_to_zero(host);
    EXPECT_EQ(_mm_getcsr() & ~FLAGS, PROCESS_DEFAULT);
}

// As a host runs it: created on one thread, processed on another that never
// chose a mode of its own.
TEST(FpMode, DecayReachesZeroOnAFreshThread)
{
    ASSERT_EQ(_mm_getcsr() & ~FLAGS, PROCESS_DEFAULT);
    session host(48000.0);
    ASSERT_TRUE(host.ok());
    unsigned mode_before = 0;
    unsigned mode_after = 0;
    std::thread audio([&] {
        mode_before = _mm_getcsr() & ~FLAGS;
        settle(host);
        decay_to_zero(host);
        mode_after = _mm_getcsr() & ~FLAGS;
    });
    audio.join();
    EXPECT_EQ(mode_before, PROCESS_DEFAULT);
    EXPECT_EQ(mode_after, PROCESS_DEFAULT);
}

// --- Around run -----------------------------------------------------------

[[gnu::noinline]] unsigned lifecycle_in_mode(unsigned mode, double sr)
{
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mode);
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, sr, "", nullptr);
    if (h != nullptr) {
        static float control = 0.0f;
        d->connect_port(h, PORT_ENABLE, &control);
        d->activate(h);
        d->deactivate(h);
        d->cleanup(h);
    }
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    return after;
}

TEST(FpMode, LifecycleLeavesTheCallersMode)
{
    for (const unsigned mode : CALLER_MODES) {
        for (const double sr : {44100.0, 48000.0, 96000.0, 0.0}) {
            EXPECT_EQ(lifecycle_in_mode(mode, sr) & ~FLAGS, mode & ~FLAGS)
                << "caller MXCSR 0x" << std::hex << mode << std::dec << " at " << sr << " Hz";
        }
    }
}

struct rate_constants {
    int32_t fade_length;
    uint32_t guard;
    float lfo_increment_per_hz;
    float env_attack;
    float env_release;
};

[[gnu::noinline]] void instantiate_in_mode(unsigned mode, double sr, rate_constants& out)
{
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(mode);
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = d->instantiate(d, sr, "", nullptr);
    _mm_setcsr(saved);
    if (h == nullptr) {
        ADD_FAILURE() << "instantiate refused " << sr;
        return;
    }
    const auto& s = *static_cast<const delay_instance*>(h);
    out.fade_length = s.echo.constants.fade_length;
    out.guard = s.echo.constants.modulation_guard;
    out.lfo_increment_per_hz = s.echo.constants.lfo_increment_per_hz;
    out.env_attack = s.echo.constants.env_attack;
    out.env_release = s.echo.constants.env_release;
    d->cleanup(h);
}

// The per-rate constants are the same whatever mode instantiate is called
// in.
TEST(FpMode, InstantiateDoesNotDependOnTheMode)
{
    rate_constants want{};
    rate_constants got{};
    for (double sr = 8000.0; sr <= 200000.0; sr += 997.0) {
        instantiate_in_mode(PROCESS_DEFAULT, sr, want);
        for (const unsigned mode : CALLER_MODES) {
            instantiate_in_mode(mode, sr, got);
            ASSERT_EQ(got.fade_length, want.fade_length) << sr << " Hz, mode 0x" << std::hex << mode;
            ASSERT_EQ(got.guard, want.guard) << sr << " Hz, mode 0x" << std::hex << mode;
            ASSERT_EQ(got.lfo_increment_per_hz, want.lfo_increment_per_hz)
                << sr << " Hz, mode 0x" << std::hex << mode;
            ASSERT_EQ(got.env_attack, want.env_attack) << sr << " Hz, mode 0x" << std::hex << mode;
            ASSERT_EQ(got.env_release, want.env_release)
                << sr << " Hz, mode 0x" << std::hex << mode;
        }
    }
}

#else

TEST(FpMode, NeedsMxcsr)
{
    GTEST_SKIP() << "the mode checks are written for the x86 MXCSR";
}

#endif

}  // namespace
}  // namespace ostrevo
