// After loud material and then silence, everything that decays (the gain
// smoothers, the modulation depth, the envelopes, the filter histories and
// the echo tail in the lines) reaches exactly 0, without ever passing
// through subnormal numbers, whose arithmetic is many times slower. This
// holds on a thread that never set a floating-point mode itself: run sets
// flush-to-zero for itself and gives the caller's mode back.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dsp/biquad.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "tests/support/session.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace {

using namespace ostrevo;
using ostrevo::test::session;

bool is_subnormal(float v)
{
    return v != 0.0f && std::fabs(v) < FLT_MIN;
}

#if defined(__x86_64__) || defined(__i386__)
constexpr unsigned MXCSR_FTZ = 0x8000u;
constexpr unsigned MXCSR_DAZ = 0x0040u;
unsigned fp_mode() { return _mm_getcsr(); }
void set_fp_mode(unsigned m) { _mm_setcsr(m); }
bool flushes_denormals() { return (fp_mode() & (MXCSR_FTZ | MXCSR_DAZ)) != 0; }
#else
unsigned fp_mode() { return 0; }
void set_fp_mode(unsigned) {}
bool flushes_denormals() { return false; }
#endif

// The decaying values of the record, by name.
struct decaying {
    const char* name;
    float value;
};

std::vector<decaying> decaying_values(const delay_instance& d)
{
    std::vector<decaying> v = {
        {"dry_gain", d.echo.carried.dry_gain},           {"wet_gain", d.echo.carried.wet_gain},
        {"send_gain", d.echo.carried.send_gain},         {"feedback_gain", d.echo.carried.feedback_gain},
        {"crossfeed_gain", d.echo.carried.crossfeed_gain}, {"mod_depth", d.echo.carried.mod.mod_depth},
        {"lfo_phase", d.echo.carried.mod.lfo_phase},         {"env_l", d.echo.carried.env[0]},
        {"env_r", d.echo.carried.env[1]},
    };
    const std::pair<const char*, const biquad*> sections[] = {
        {"loop_lp_l", &d.echo.loop_lp_l}, {"loop_lp_r", &d.echo.loop_lp_r}, {"loop_hp_l", &d.echo.loop_hp_l},
        {"loop_hp_r", &d.echo.loop_hp_r}, {"in_lp_l", &d.echo.in_lp_l},     {"in_lp_r", &d.echo.in_lp_r},
        {"in_hp_l", &d.echo.in_hp_l},     {"in_hp_r", &d.echo.in_hp_r},
    };
    for (const auto& [name, s] : sections) {
        v.push_back({name, s->x1});
        v.push_back({name, s->x2});
        v.push_back({name, s->y1});
        v.push_back({name, s->y2});
    }
    return v;
}

// Everything else in the record that is a float and must never be
// subnormal either: lengths, targets, steps, caches.
std::vector<float> other_floats(const delay_instance& d)
{
    return {d.echo.carried.delay_l,        d.echo.carried.delay_r,       d.echo.caches.target_delay_l, d.echo.caches.target_delay_r,
            d.echo.caches.dry_target,     d.echo.caches.wet_target,    d.echo.caches.feedback_target, d.echo.caches.crossfeed_target,
            d.echo.carried.mod.lfo_increment,  d.echo.carried.mod.last_mod_rate};
}

struct decay_report {
    bool started_without_flush = false;
    bool mode_restored = true;
    std::string first_subnormal;  // empty: none seen
    uint64_t samples_to_silence = 0;
    uint64_t samples_to_depth_zero = 0;
    std::vector<decaying> left_over;  // values not 0 at the end
    bool lines_clean = true;
    bool lines_zero_where_written = true;  // after the tail has died
};

// Loud, busy material, then silence with every target that can be 0 set to
// 0; per block, each decaying value and each line slot just written is
// checked for subnormals.
// With the loop high-pass on, the tail need not reach 0: flush-to-zero
// removes the tiny numerator of the high-pass near the bottom of the range,
// its recursion alone has a large gain at low frequencies, and with the
// feedback the loop holds a limit cycle of about 1e-37 (normal numbers,
// some 740 dB below full scale). Such values are checked against this
// floor instead of 0.
constexpr float LIMIT_CYCLE_FLOOR = 1e-30f;

bool may_cycle(const std::string& name)
{
    return name == "env_l" || name == "env_r" || name.rfind("loop_", 0) == 0;
}

decay_report loud_then_silence(double rate, bool loop_hp)
{
    decay_report r;
    r.started_without_flush = !flushes_denormals();
    session s(rate);
    auto& c = s.controls;
    c[PORT_TEMPO] = 240.0f;
    c[PORT_DIVISION_L] = 13.0f;  // short echoes: the tail dies within seconds
    c[PORT_DIVISION_R] = 10.0f;
    // A loop gain of at most 0.8 (feedback plus cross-feed) and filters
    // without a resonant peak: the tail decays rather than sustains.
    c[PORT_FEEDBACK] = 55.0f;
    c[PORT_CROSSFEED] = 25.0f;
    c[PORT_WET_LEVEL] = 6.0f;
    c[PORT_MOD_ENABLE] = 1.0f;
    c[PORT_MOD_DEPTH_MS] = 5.0f;
    c[PORT_MOD_RATE] = 3.0f;
    c[PORT_IN_LP_ENABLE] = 1.0f;
    c[PORT_IN_HP_ENABLE] = 1.0f;
    c[PORT_LOOP_LP_ENABLE] = 1.0f;
    c[PORT_LOOP_HP_ENABLE] = loop_hp ? 1.0f : 0.0f;
    c[PORT_IN_LP_Q] = 1.4f;  // outside the loop, resonance is harmless

    const uint32_t n = 1024;
    std::vector<float> l(n), rr(n), ol(n), or_(n);
    uint32_t state = 1;
    const auto loud_blocks = static_cast<uint32_t>(rate * 2.0 / n);
    bool tail_gone = false;
    auto run_block = [&](bool loud) {
        for (uint32_t k = 0; k < n; ++k) {
            state = state * 1664525u + 1013904223u;
            const float v = static_cast<float>(state >> 9) * (1.0f / 4194304.0f) - 1.0f;
            l[k] = loud ? v : 0.0f;
            rr[k] = loud ? -v : 0.0f;
        }
        const int32_t from = s.state().echo.carried.write_pos;
        // Read right before the call: the compiler may move the test's own
        // arithmetic, with the flags it raises, across the reads.
        const unsigned caller_mode = fp_mode();
        s.run(l.data(), rr.data(), ol.data(), or_.data(), n);
        r.mode_restored = r.mode_restored && fp_mode() == caller_mode;
        const delay_instance& d = s.state();
        for (const decaying& v : decaying_values(d)) {
            if (is_subnormal(v.value) && r.first_subnormal.empty()) {
                r.first_subnormal = v.name;
            }
        }
        for (float v : other_floats(d)) {
            if (is_subnormal(v) && r.first_subnormal.empty()) {
                r.first_subnormal = "a length, target or cache";
            }
        }
        for (uint32_t k = 0; k < n; ++k) {
            const int32_t at = (from + static_cast<int32_t>(k)) % DELAY_LINE_LENGTH;
            if (is_subnormal(d.echo.line_l[at]) || is_subnormal(d.echo.line_r[at])) {
                r.lines_clean = false;
            }
            // Once the tail is gone, the lines are written with exact zeros.
            if (tail_gone && (d.echo.line_l[at] != 0.0f || d.echo.line_r[at] != 0.0f)) {
                r.lines_zero_where_written = false;
            }
            if (is_subnormal(ol[k]) || is_subnormal(or_[k])) {
                r.first_subnormal = "an output sample";
            }
        }
    };

    for (uint32_t b = 0; b < loud_blocks; ++b) {
        run_block(true);
    }
    // Silence, the modulation off, no new input into the lines (trails): the
    // echoes ring out through feedback and cross-feed.
    c[PORT_MOD_ENABLE] = 0.0f;
    c[PORT_ENABLE] = 0.0f;
    c[PORT_TRAILS] = 1.0f;
    c[PORT_DRY_LEVEL] = -97.0f;
    uint64_t silent = 0;
    const uint64_t limit = static_cast<uint64_t>(rate * 120.0);
    auto all_zero = [&] {
        for (const decaying& v : decaying_values(s.state())) {
            const std::string name = v.name;
            if (name == "feedback_gain" || name == "crossfeed_gain" || name == "wet_gain") {
                continue;  // their targets are not 0 yet
            }
            if (loop_hp && may_cycle(name) ? std::fabs(v.value) >= LIMIT_CYCLE_FLOOR
                                           : v.value != 0.0f) {
                return false;
            }
        }
        return true;
    };
    while (silent < limit) {
        run_block(false);
        silent += n;
        if (r.samples_to_depth_zero == 0 && s.state().echo.carried.mod.mod_depth == 0.0f) {
            r.samples_to_depth_zero = silent;
        }
        if (all_zero()) {
            break;
        }
    }
    r.samples_to_silence = silent;
    tail_gone = !loop_hp;
    // Then the remaining gains: feedback, cross-feed and wet to 0.
    c[PORT_FEEDBACK] = 0.0f;
    c[PORT_CROSSFEED] = 0.0f;
    c[PORT_WET_LEVEL] = -97.0f;
    for (int b = 0; b < 20; ++b) {
        run_block(false);
    }
    for (const decaying& v : decaying_values(s.state())) {
        if (loop_hp && may_cycle(v.name) ? std::fabs(v.value) >= LIMIT_CYCLE_FLOOR
                                         : v.value != 0.0f) {
            r.left_over.push_back(v);
        }
    }
    const delay_instance& d = s.state();
    for (int32_t i = 0; i < DELAY_LINE_LENGTH; ++i) {
        if (is_subnormal(d.echo.line_l[i]) || is_subnormal(d.echo.line_r[i])) {
            r.lines_clean = false;
        }
    }
    return r;
}

void expect_clean_decay(const decay_report& r, double rate, bool loop_hp)
{
    SCOPED_TRACE(std::to_string(rate) + (loop_hp ? " Hz, loop high-pass on" : " Hz"));
    EXPECT_TRUE(r.started_without_flush) << "the thread already flushed denormals";
    EXPECT_TRUE(r.mode_restored);
    EXPECT_EQ(r.first_subnormal, "") << "subnormal value seen";
    EXPECT_TRUE(r.lines_clean);
    EXPECT_TRUE(r.lines_zero_where_written);
    for (const decaying& v : r.left_over) {
        ADD_FAILURE() << v.name << " still " << v.value;
    }
    // The tail does die: well within the two minutes allowed.
    EXPECT_LT(r.samples_to_silence, static_cast<uint64_t>(rate * 60.0));
    // From a settled 5 ms the depth falls to exactly 0 in fewer than 9000
    // samples (counted here in whole blocks of 1024).
    EXPECT_GT(r.samples_to_depth_zero, 0u);
    EXPECT_LE(r.samples_to_depth_zero, 9216u);
}

TEST(DenormalDecay, ReachesExactZeroOnAFreshThread)
{
    for (const double rate : {48000.0, 96000.0}) {
        decay_report r;
        std::thread t([&] { r = loud_then_silence(rate, false); });
        t.join();
        expect_clean_decay(r, rate, false);
    }
}

// With the loop high-pass the tail may end in the limit cycle described
// above; still nothing is ever subnormal, every other value reaches 0, and
// the cycle stays below the floor.
TEST(DenormalDecay, LoopHighPassTailStaysNormalAndTiny)
{
    decay_report r;
    std::thread t([&] { r = loud_then_silence(48000.0, true); });
    t.join();
    expect_clean_decay(r, 48000.0, true);
}

// The same decay, computed here without flush-to-zero, does pass through
// subnormals: the clean decay above is run's doing, not luck.
TEST(DenormalDecay, WithoutFlushToZeroTheSmootherGoesSubnormal)
{
    std::thread t([] {
        ASSERT_FALSE(flushes_denormals());
        volatile float keep = 0.99f;
        float v = 1.0f;
        bool seen = false;
        for (int i = 0; i < 20000 && v != 0.0f; ++i) {
            v = std::fma(v, keep, 0.0f);
            seen = seen || is_subnormal(v);
        }
        EXPECT_TRUE(seen);
    });
    t.join();
}

// Loading and instantiating set nothing on the calling thread; run sets its
// own mode and gives back the caller's exactly, sticky flags included.
TEST(DenormalDecay, CallerModeIsLeftAlone)
{
#if defined(__x86_64__) || defined(__i386__)
    // Nothing at load time: the processing is linked into this binary, so a
    // load-time initialiser would have run before main.
    EXPECT_EQ(fp_mode() & (MXCSR_FTZ | MXCSR_DAZ), 0u);
    std::thread t([] {
        const unsigned before = fp_mode();
        session s;
        EXPECT_EQ(fp_mode(), before);
        // Round toward zero, every sticky exception flag raised, all traps
        // masked: an odd mode, but the caller's.
        const unsigned odd = (before & ~0x6000u) | 0x6000u | 0x003Fu;
        std::vector<float> in(512, 0.25f), out_l(512), out_r(512);
        set_fp_mode(odd);
        s.run(in.data(), in.data(), out_l.data(), out_r.data(), 512);
        const unsigned after = fp_mode();
        set_fp_mode(before);
        EXPECT_EQ(after, odd);
        // And the odd mode did not change the arithmetic inside.
        session plain;
        std::vector<float> ref_l(512), ref_r(512);
        plain.run(in.data(), in.data(), ref_l.data(), ref_r.data(), 512);
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(out_l[k]), std::bit_cast<uint32_t>(ref_l[k])) << k;
        }
    });
    t.join();
#else
    GTEST_SKIP() << "checked on x86 only";
#endif
}

}  // namespace
