// The delay lines and their modulated read: the write index, the
// interpolated read, the smoothed lengths and the oscillator.
#include <gtest/gtest.h>

#include "dsp/smoothing.hpp"
#include "dsp/oscillator.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "dsp/delay_line.hpp"
#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "tests/support/session.hpp"

namespace {

using ostrevo::DELAY_LINE_LENGTH;
using ostrevo::delay_line_read;
using ostrevo::delay_lines_write;
using ostrevo::modulation_advance;
using ostrevo::modulation_state;
using ostrevo::SECONDS_PER_MS;
using ostrevo::SMOOTH_KEEP;
using ostrevo::SMOOTH_SHARE;
using ostrevo::smooth_step;
using ostrevo::test::session;

constexpr int32_t LAST_SLOT = DELAY_LINE_LENGTH - 1;
constexpr double RATE = 48000.0;
constexpr double TWO_PI = 6.283185307179586;
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_F = std::numeric_limits<float>::infinity();

// A line of exactly the ring's size on the heap, so AddressSanitizer sees
// any index past either end.
std::vector<float> make_line()
{
    return std::vector<float>(static_cast<size_t>(DELAY_LINE_LENGTH), 0.0f);
}

// Distinct, non-trivial contents for every slot.
std::vector<float> make_patterned_line()
{
    std::vector<float> line = make_line();
    uint32_t state = 12345u;
    for (float& v : line) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) * (1.0f / 16777216.0f) - 0.5f;
    }
    return line;
}

float lfo_per_hz(double rate)
{
    return static_cast<float>(TWO_PI / static_cast<double>(static_cast<float>(rate)));
}

// ---------------------------------------------------------------------------
// Writing

TEST(DelayLineWrite, StoresAtWritePosAndWrapsAfterLastSlot)
{
    std::vector<float> l = make_line();
    std::vector<float> r = make_line();
    int32_t write_pos = LAST_SLOT - 1;
    bool fresh = true;

    delay_lines_write(l.data(), r.data(), write_pos, fresh, 1.5f, -2.5f);
    EXPECT_EQ(write_pos, LAST_SLOT);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(l[LAST_SLOT - 1], 1.5f);
    EXPECT_EQ(r[LAST_SLOT - 1], -2.5f);

    delay_lines_write(l.data(), r.data(), write_pos, fresh, 3.0f, 4.0f);
    EXPECT_EQ(write_pos, 0);
    EXPECT_FALSE(fresh) << "gone round: every slot written since the restart";
    EXPECT_EQ(l[LAST_SLOT], 3.0f);
    EXPECT_EQ(r[LAST_SLOT], 4.0f);
    EXPECT_EQ(l[0], 0.0f);

    fresh = true;
    delay_lines_write(l.data(), r.data(), write_pos, fresh, 5.0f, 6.0f);
    EXPECT_EQ(write_pos, 1);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(l[0], 5.0f);
    EXPECT_EQ(r[0], 6.0f);
    EXPECT_EQ(l[1], 0.0f);
}

TEST(DelayLineWrite, NonFiniteValueIsStoredAsZero)
{
    for (const float bad : {NAN_F, INF_F, -INF_F}) {
        std::vector<float> l = make_line();
        std::vector<float> r = make_line();
        l[10] = 9.0f;
        r[10] = 9.0f;
        int32_t write_pos = 10;
        bool fresh = false;
        delay_lines_write(l.data(), r.data(), write_pos, fresh, bad, 0.25f);
        EXPECT_EQ(l[10], 0.0f) << bad;
        EXPECT_EQ(r[10], 0.25f) << bad;
        write_pos = 10;
        delay_lines_write(l.data(), r.data(), write_pos, fresh, -0.75f, bad);
        EXPECT_EQ(l[10], -0.75f) << bad;
        EXPECT_EQ(r[10], 0.0f) << bad;
        EXPECT_EQ(write_pos, 11);
    }
}

// ---------------------------------------------------------------------------
// Reading

struct interpolation_case {
    int32_t write_pos;
    float delay;
    float offset;
    int32_t cur;   // slot of the sample before the position
    int32_t next;  // the slot after it, around the ring
    float frac;
};

// Positions worked out by hand: p = offset - delay + write_pos, one wrap.
const interpolation_case INTERPOLATION_CASES[] = {
    // p = -0.25 wraps to 768999.75: last slot and slot 0.
    {0, 0.25f, 0.0f, LAST_SLOT, 0, 0.75f},
    {100, 10.5f, 0.0f, 89, 90, 0.5f},
    {5, 0.0f, -0.375f, 4, 5, 0.625f},
    {1000, 500.0f, 2.5f, 502, 503, 0.5f},
    {24240, 23999.3359375f, 0.0f, 240, 241, 0.6640625f},
    // 767999.78125 has no single-precision value: the position is a double.
    {768000, 0.25f, 0.03125f, 767999, 768000, 0.78125f},
    {LAST_SLOT, 0.0f, 0.5f, LAST_SLOT, 0, 0.5f},
    // 769010.25 wraps down to 10.25.
    {768990, 0.0f, 20.25f, 10, 11, 0.25f},
    // The extremes that one wrap still brings into the line.
    {0, 769000.0f, 0.0f, 0, 1, 0.0f},
    {LAST_SLOT, 0.0f, 769000.9375f, LAST_SLOT, 0, 0.9375f},
};

TEST(DelayLineRead, InterpolatesBetweenTheTwoNeighbours)
{
    const std::vector<float> line = make_patterned_line();
    for (const interpolation_case& c : INTERPOLATION_CASES) {
        const float cur = line[static_cast<size_t>(c.cur)];
        const float next = line[static_cast<size_t>(c.next)];
        const float expected = std::fma(c.frac, next - cur, cur);
        EXPECT_EQ(delay_line_read(line.data(), c.write_pos, c.delay, c.offset, false), expected)
            << "write_pos " << c.write_pos << " delay " << c.delay << " offset " << c.offset;

        // Restarted lines: a slot at or past write_pos, not written since,
        // reads as 0, each of the two on its own, in the same fused step.
        const float fresh_cur = c.cur >= c.write_pos ? 0.0f : cur;
        const float fresh_next = c.next >= c.write_pos ? 0.0f : next;
        const float expected_fresh = std::fma(c.frac, fresh_next - fresh_cur, fresh_cur);
        EXPECT_EQ(delay_line_read(line.data(), c.write_pos, c.delay, c.offset, true),
                  expected_fresh)
            << "fresh lines, write_pos " << c.write_pos << " delay " << c.delay << " offset "
            << c.offset;
    }
}

TEST(DelayLineRead, LastSlotBlendsIntoFirstWithOneFusedStep)
{
    std::vector<float> line = make_line();
    const float cur = 0.101f;
    const float next = -0.0137f;
    line[LAST_SLOT] = cur;
    line[0] = next;
    const float fused = std::fma(0.75f, next - cur, cur);
    const float product = 0.75f * (next - cur);
    // These contents tell a fused step from a rounded product plus a sum.
    ASSERT_NE(fused, product + cur);
    EXPECT_EQ(delay_line_read(line.data(), 0, 0.25f, 0.0f, false), fused);
}

TEST(DelayLineRead, WholeNumberPositionReturnsTheStoredSample)
{
    const std::vector<float> line = make_patterned_line();
    uint32_t state = 777u;
    for (int n = 0; n < 2000; ++n) {
        state = state * 1664525u + 1013904223u;
        const auto write_pos = static_cast<int32_t>(state % static_cast<uint32_t>(DELAY_LINE_LENGTH));
        const auto delay = static_cast<float>((state >> 7) % 700000u);
        const auto offset = static_cast<float>(static_cast<int32_t>((state >> 3) % 481u) - 240);
        int64_t slot = static_cast<int64_t>(write_pos) - static_cast<int64_t>(delay) +
                       static_cast<int64_t>(offset);
        slot = (slot % DELAY_LINE_LENGTH + DELAY_LINE_LENGTH) % DELAY_LINE_LENGTH;
        ASSERT_EQ(delay_line_read(line.data(), write_pos, delay, offset, false),
                  line[static_cast<size_t>(slot)])
            << "write_pos " << write_pos << " delay " << delay << " offset " << offset;
    }
    // The last slot, whose neighbour is slot 0.
    EXPECT_EQ(delay_line_read(line.data(), LAST_SLOT, 0.0f, 0.0f, false), line[LAST_SLOT]);
}

TEST(DelayLineRead, ZeroDelayReadsTheSampleStoredOneRingAgo)
{
    std::vector<float> l = make_line();
    std::vector<float> r = make_line();
    int32_t write_pos = 0;
    bool fresh = true;
    for (int32_t k = 0; k < DELAY_LINE_LENGTH; ++k) {
        delay_lines_write(l.data(), r.data(), write_pos, fresh, static_cast<float>(k) + 0.5f,
                          -static_cast<float>(k));
    }
    ASSERT_EQ(write_pos, 0);
    ASSERT_FALSE(fresh);
    // Second lap: the read of a sample comes before its write, so delay 0
    // still finds the value of the first lap at each slot.
    for (int32_t k = 0; k < DELAY_LINE_LENGTH; ++k) {
        const float left = delay_line_read(l.data(), write_pos, 0.0f, 0.0f, fresh);
        const float right = delay_line_read(r.data(), write_pos, 0.0f, 0.0f, fresh);
        if (left != static_cast<float>(k) + 0.5f || right != -static_cast<float>(k)) {
            FAIL() << "sample " << k << ": read " << left << ", " << right;
        }
        delay_lines_write(l.data(), r.data(), write_pos, fresh, 7.0f, 7.0f);
    }
}

// ---------------------------------------------------------------------------
// Positions no wrap step can bring into the line

struct wild_position {
    int32_t write_pos;
    float delay;
    float offset;
};

const wild_position WILD_POSITIONS[] = {
    {0, 1e9f, 0.0f},
    {LAST_SLOT, -1e9f, 0.0f},
    {100, 0.0f, NAN_F},
    {100, 0.0f, INF_F},
    {100, 0.0f, -INF_F},
    {100, NAN_F, 0.0f},
    {100, INF_F, 0.0f},
    {100, -INF_F, 0.0f},
    {100, INF_F, INF_F},
    {0, -2.88e9f, 120.0f},
    // Just outside the range one wrap covers: -769000.5 and 1538000.
    {0, 769000.5f, 0.0f},
    {LAST_SLOT, 0.0f, 769001.0f},
    {0, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()},
};

TEST(DelayLineRead, PositionOutsideTheRingReadsSilence)
{
    // Every slot holds 1, so any read that lands in the line shows.
    std::vector<float> line(static_cast<size_t>(DELAY_LINE_LENGTH), 1.0f);
    for (const wild_position& c : WILD_POSITIONS) {
        EXPECT_EQ(delay_line_read(line.data(), c.write_pos, c.delay, c.offset, false), 0.0f)
            << "write_pos " << c.write_pos << " delay " << c.delay << " offset " << c.offset;
    }
}

// ---------------------------------------------------------------------------
// Smoothed lengths, through a real instance at 48000 Hz, division 3

// Runs one sample at a time, checking that both lengths move monotonically
// toward `target` without passing it; returns when n samples have run.
void run_watching_lengths(session& s, int n, float target, bool rising)
{
    for (int k = 0; k < n; ++k) {
        const float before_l = s.state().echo.carried.delay_l;
        const float before_r = s.state().echo.carried.delay_r;
        s.run_constant(1);
        const float l = s.state().echo.carried.delay_l;
        const float r = s.state().echo.carried.delay_r;
        if (rising) {
            ASSERT_TRUE(l >= before_l && l <= target) << "sample " << k << ": " << l;
            ASSERT_TRUE(r >= before_r && r <= target) << "sample " << k << ": " << r;
        } else {
            ASSERT_TRUE(l <= before_l && l >= target) << "sample " << k << ": " << l;
            ASSERT_TRUE(r <= before_r && r >= target) << "sample " << k << ": " << r;
        }
    }
}

TEST(DelayLengths, RiseFromZeroAndSettleJustBelowTheTarget)
{
    session s;
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s.state().echo.carried.delay_l, 0.0f);
    run_watching_lengths(s, 20000, 24000.0f, true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(s.state().echo.carried.delay_l, 23999.3359375f);
    EXPECT_EQ(s.state().echo.carried.delay_r, 23999.3359375f);
    s.run_constant(5000);
    EXPECT_EQ(s.state().echo.carried.delay_l, 23999.3359375f);
    EXPECT_EQ(s.state().echo.carried.delay_r, 23999.3359375f);
}

TEST(DelayLengths, TempoChangeFrom80To120SettlesAboveTheNewTarget)
{
    session s;
    ASSERT_TRUE(s.ok());
    s.controls[ostrevo::PORT_TEMPO] = 80.0f;
    run_watching_lengths(s, 20000, 36000.0f, true);
    ASSERT_FALSE(HasFatalFailure());
    s.run_constant(10000);
    EXPECT_EQ(s.state().echo.carried.delay_l, 35998.51171875f);
    EXPECT_EQ(s.state().echo.carried.delay_r, 35998.51171875f);

    s.controls[ostrevo::PORT_TEMPO] = 120.0f;
    run_watching_lengths(s, 20000, 24000.0f, false);
    ASSERT_FALSE(HasFatalFailure());
    s.run_constant(10000);
    EXPECT_EQ(s.state().echo.carried.delay_l, 24001.287109375f);
    EXPECT_EQ(s.state().echo.carried.delay_r, 24001.287109375f);
}

// ---------------------------------------------------------------------------
// The modulation oscillator

TEST(Modulation, FirstModulatedSampleTakesTheSineOfPhaseZero)
{
    const float per_hz = lfo_per_hz(RATE);
    const float depth_step = 2.0f * SMOOTH_SHARE;
    modulation_state m{};
    const auto first = modulation_advance(m, per_hz, RATE, depth_step, 0.5f, 1.0f);
    EXPECT_EQ(first.left, 0.0f);
    EXPECT_EQ(first.right, 0.0f);
    EXPECT_EQ(m.mod_depth, depth_step);
    EXPECT_EQ(m.lfo_increment, 0.5f * per_hz);
    EXPECT_EQ(m.lfo_phase, 0.5f * per_hz);
    EXPECT_EQ(m.last_mod_rate, 0.5f);

    // The second sample takes the sine of the phase the first one left.
    const float phase = m.lfo_phase;
    const float depth = smooth_step(depth_step, SMOOTH_KEEP, depth_step);
    const auto second = modulation_advance(m, per_hz, RATE, depth_step, 0.5f, 1.0f);
    const auto expected = static_cast<float>(static_cast<double>(depth * SECONDS_PER_MS) * RATE *
                                             static_cast<double>(sinf(phase)));
    EXPECT_GT(expected, 0.0f);
    EXPECT_EQ(second.left, expected);
    // No wrap yet, so the invert value has not been taken over.
    EXPECT_EQ(second.right, expected);
    EXPECT_EQ(m.mod_invert_latched, 0.0f);
}

TEST(Modulation, IncrementIsRecomputedOnlyWhenTheRateChanges)
{
    const float per_hz = lfo_per_hz(RATE);
    // A stale increment that no rate would give shows whether it is kept.
    modulation_state m{2.0f, 0.5f, 0.0f, 0.001f, 1.0f};
    modulation_advance(m, per_hz, RATE, 0.02f, 0.5f, 0.0f);
    EXPECT_EQ(m.lfo_increment, 0.001f);
    EXPECT_EQ(m.lfo_phase, 1.0f + 0.001f);

    float phase = m.lfo_phase;
    modulation_advance(m, per_hz, RATE, 0.02f, 0.75f, 0.0f);
    EXPECT_EQ(m.lfo_increment, 0.75f * per_hz);
    EXPECT_EQ(m.lfo_phase, phase + 0.75f * per_hz);
    EXPECT_EQ(m.last_mod_rate, 0.75f);

    // Same rate again: a different per-Hz step must not be used.
    modulation_advance(m, per_hz * 2.0f, RATE, 0.02f, 0.75f, 0.0f);
    EXPECT_EQ(m.lfo_increment, 0.75f * per_hz);

    // Idle: nothing of the rate cache moves, the phase waits at 0.
    m.mod_depth = 0.0f;
    const auto idle = modulation_advance(m, per_hz, RATE, 0.0f, 2.0f, 1.0f);
    EXPECT_EQ(idle.left, 0.0f);
    EXPECT_EQ(idle.right, 0.0f);
    EXPECT_EQ(m.lfo_phase, 0.0f);
    EXPECT_EQ(m.lfo_increment, 0.75f * per_hz);
    EXPECT_EQ(m.last_mod_rate, 0.75f);
    EXPECT_EQ(m.mod_invert_latched, 0.0f);
}

TEST(Modulation, InvertValueTakesEffectOnlyAtAPhaseWrap)
{
    // A fast oscillator (0.1 rad per sample) wraps every 63 samples or so.
    const float per_hz = 0.1f;
    modulation_state m{2.0f, 1.0f, 0.0f, 0.1f, 3.0f};
    bool latched = false;
    int wraps = 0;
    int flipped_samples = 0;
    for (int k = 0; k < 200; ++k) {
        // Ask for inversion from the start, and for none again once the
        // first wrap has passed.
        const float invert = wraps == 0 ? 1.0f : 0.0f;
        const float before = m.lfo_phase;
        const auto o = modulation_advance(m, per_hz, RATE, 0.02f, 1.0f, invert);
        const bool wrapped = m.lfo_phase < before;
        if (wrapped) {
            ++wraps;
            latched = invert != 0.0f;
        }
        ASSERT_NE(o.left, 0.0f) << k;
        ASSERT_EQ(o.right, latched ? -o.left : o.left) << "sample " << k;
        ASSERT_EQ(m.mod_invert_latched != 0.0f, latched) << "sample " << k;
        flipped_samples += latched ? 1 : 0;
        if (wraps == 2) {
            break;
        }
    }
    EXPECT_EQ(wraps, 2);
    // Between the two wraps the right side ran inverted for a whole cycle.
    EXPECT_GT(flipped_samples, 60);
    EXPECT_EQ(m.mod_invert_latched, 0.0f);
}

struct wrap_case {
    float phase;
    float increment;
    bool wraps;
};

const wrap_case WRAP_CASES[] = {
    // The float nearest 2 pi lies above the double 2 pi: it wraps to a
    // small positive phase, where a float subtraction would give 0.
    {6.2831855f, 0.0f, true},
    {6.2831850f, 0.0f, false},  // just below 2 pi
    {6.2f, 0.1f, true},
    {0.0f, 0.0f, false},
    {-0.5f, 0.0f, true},
    {0.05f, -0.1f, true},
};

TEST(Modulation, PhaseWrapIsFormedInDouble)
{
    ASSERT_GT(static_cast<double>(6.2831855f), TWO_PI);
    ASSERT_LT(static_cast<double>(6.2831850f), TWO_PI);
    for (const wrap_case& c : WRAP_CASES) {
        // The rate equals its cache, so the increment stays as set.
        modulation_state m{2.0f, 1.0f, 0.0f, c.increment, c.phase};
        modulation_advance(m, 0.1f, RATE, 0.02f, 1.0f, 1.0f);
        const float sum = c.phase + c.increment;
        float expected = sum;
        if (static_cast<double>(sum) >= TWO_PI) {
            expected = static_cast<float>(static_cast<double>(sum) - TWO_PI);
        } else if (sum < 0.0f) {
            expected = static_cast<float>(static_cast<double>(sum) + TWO_PI);
        }
        EXPECT_EQ(m.lfo_phase, expected) << "phase " << c.phase << " + " << c.increment;
        EXPECT_EQ(m.mod_invert_latched, c.wraps ? 1.0f : 0.0f) << "phase " << c.phase;
        EXPECT_TRUE(m.lfo_phase >= 0.0f && static_cast<double>(m.lfo_phase) < TWO_PI);
    }
    modulation_state m{2.0f, 1.0f, 0.0f, 0.0f, 6.2831855f};
    modulation_advance(m, 0.1f, RATE, 0.02f, 1.0f, 0.0f);
    EXPECT_GT(m.lfo_phase, 0.0f);
}

TEST(Modulation, DepthDecaysToExactlyZeroUnderTheProcessingMode)
{
    session s;
    ASSERT_TRUE(s.ok());
    s.controls[ostrevo::PORT_MOD_ENABLE] = 1.0f;
    s.controls[ostrevo::PORT_MOD_DEPTH_MS] = 5.0f;
    s.controls[ostrevo::PORT_MOD_RATE] = 0.5f;
    s.run_constant(4000);
    const float settled = s.state().echo.carried.mod.mod_depth;
    s.run_constant(1000);
    ASSERT_EQ(s.state().echo.carried.mod.mod_depth, settled);
    ASSERT_NEAR(settled, 5.0f, 1e-3f);

    // Switched off: the depth decays by 0.99 per sample. With flush-to-zero
    // it leaves the normal range after about ln(depth / FLT_MIN) / -ln 0.99
    // samples and is 0 right there; without, it would stick at a subnormal.
    s.controls[ostrevo::PORT_MOD_ENABLE] = 0.0f;
    int samples = 0;
    while (s.state().echo.carried.mod.mod_depth != 0.0f && samples < 20000) {
        ASSERT_NE(s.state().echo.carried.mod.lfo_phase, 0.0f) << "phase reset before the depth reached 0";
        s.run_constant(1);
        ++samples;
    }
    const double estimate =
        std::log(static_cast<double>(settled) / FLT_MIN) / -std::log(static_cast<double>(SMOOTH_KEEP));
    EXPECT_LT(samples, 9000);
    EXPECT_NEAR(samples, estimate, 3.0);
    EXPECT_EQ(s.state().echo.carried.mod.mod_depth, 0.0f);
    EXPECT_EQ(s.state().echo.carried.mod.lfo_phase, 0.0f);
    s.run_constant(100);
    EXPECT_EQ(s.state().echo.carried.mod.mod_depth, 0.0f);
    EXPECT_EQ(s.state().echo.carried.mod.lfo_phase, 0.0f);
}

// ---------------------------------------------------------------------------
// Whole instances fed settings that lead the read outside the ring

struct block_checker {
    std::vector<float> in_l, in_r, out_l, out_r;
    uint64_t clock = 0;

    // Runs n samples of a non-trivial stereo signal; false on the first
    // output sample that is not a finite number.
    bool run(session& s, uint32_t n)
    {
        in_l.resize(n);
        in_r.resize(n);
        out_l.assign(n, 0.0f);
        out_r.assign(n, 0.0f);
        for (uint32_t k = 0; k < n; ++k, ++clock) {
            in_l[k] = 0.5f * sinf(static_cast<float>(clock % 4800) * 0.013f) + 0.01f;
            in_r[k] = 0.4f * sinf(static_cast<float>(clock % 4410) * 0.021f) - 0.01f;
        }
        s.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), n);
        for (uint32_t k = 0; k < n; ++k) {
            if (!std::isfinite(out_l[k]) || !std::isfinite(out_r[k])) {
                return false;
            }
        }
        return s.state().echo.carried.write_pos >= 0 && s.state().echo.carried.write_pos < DELAY_LINE_LENGTH;
    }

    bool run_blocks(session& s, uint32_t total, uint32_t block)
    {
        for (uint32_t done = 0; done < total; done += block) {
            if (!run(s, block)) {
                return false;
            }
        }
        return true;
    }
};

TEST(WildPositions, NanRateKeepsTheOutputFinite)
{
    session s;
    ASSERT_TRUE(s.ok());
    s.controls[ostrevo::PORT_MOD_ENABLE] = 1.0f;
    s.controls[ostrevo::PORT_MOD_RATE] = NAN_F;
    s.controls[ostrevo::PORT_FEEDBACK] = 60.0f;
    s.controls[ostrevo::PORT_CROSSFEED] = 30.0f;
    block_checker c;
    EXPECT_TRUE(c.run_blocks(s, 48000, 480));
    // The reads did run, at positions that are not a number.
    EXPECT_EQ(s.state().echo.carried.engage, ostrevo::ENGAGE_RUNNING);
    EXPECT_TRUE(std::isnan(s.state().echo.carried.mod.lfo_phase));
}

TEST(WildPositions, BadTempoKeepsTheOutputFinite)
{
    // Negative (plain and huge lengths), -0 (a length of -inf) and NaN.
    for (const float tempo : {-120.0f, -0.001f, -0.0f, NAN_F, -INF_F}) {
        SCOPED_TRACE(tempo);
        {
            // Set from the start: priming may never end, or end at once.
            session s;
            ASSERT_TRUE(s.ok());
            s.controls[ostrevo::PORT_TEMPO] = tempo;
            s.controls[ostrevo::PORT_FEEDBACK] = 50.0f;
            block_checker c;
            EXPECT_TRUE(c.run_blocks(s, 30000, 500));
        }
        {
            // Changed while the echoes run, so the reads meet the length.
            session s;
            ASSERT_TRUE(s.ok());
            s.controls[ostrevo::PORT_FEEDBACK] = 50.0f;
            s.controls[ostrevo::PORT_CROSSFEED] = 30.0f;
            s.controls[ostrevo::PORT_MOD_ENABLE] = 1.0f;
            block_checker c;
            ASSERT_TRUE(c.run_blocks(s, 30000, 500));
            ASSERT_EQ(s.state().echo.carried.engage, ostrevo::ENGAGE_RUNNING);
            s.controls[ostrevo::PORT_TEMPO] = tempo;
            EXPECT_TRUE(c.run_blocks(s, 48000, 512));
            EXPECT_EQ(s.state().echo.carried.engage, ostrevo::ENGAGE_RUNNING);
        }
    }
}

// ---------------------------------------------------------------------------
// Stretches: how many samples may take their reads before their writes

// The slots that a read at `position` takes, and how many samples before the
// read each was written (0: the slot about to be written, taken first).
struct read_slots {
    int32_t cur;
    int32_t next;
};

read_slots slots_of(int32_t write_pos, float delay, float offset)
{
    const ostrevo::line_position p = ostrevo::delay_line_position(write_pos, delay, offset);
    return {p.index, ostrevo::delay_line_next(p.index)};
}

// True when some sample j < m of a stretch from `write_pos` reads a slot that
// an earlier sample of the same stretch writes.
bool reads_reach_own_writes(int32_t write_pos, uint32_t m, float delay_l, float delay_r,
                            float offset)
{
    for (uint32_t j = 0; j < m; ++j) {
        const int32_t w = (write_pos + static_cast<int32_t>(j)) % DELAY_LINE_LENGTH;
        for (const float delay : {delay_l, delay_r}) {
            for (const float o : {offset, -offset}) {
                const read_slots r = slots_of(w, delay, o);
                for (const int32_t slot : {r.cur, r.next}) {
                    for (uint32_t t = 0; t < j; ++t) {
                        if (slot == (write_pos + static_cast<int32_t>(t)) % DELAY_LINE_LENGTH) {
                            return true;
                        }
                    }
                }
            }
        }
    }
    return false;
}

TEST(Stretches, SettledReachStopsBeforeAReadMeetsItsOwnStretchsWrite)
{
    // Delays under a sample, a few samples, and near the whole ring, at
    // write indices in the middle and at the end of the line.
    for (const float delay : {0.0f, 0.25f, 1.0f, 1.5f, 2.0f, 7.75f, 63.0f, 64.5f, 768990.5f,
                              768999.0f}) {
        for (const int32_t write_pos : {0, 1000, LAST_SLOT - 3, LAST_SLOT}) {
            SCOPED_TRACE(testing::Message() << "delay " << delay << " write " << write_pos);
            const ostrevo::line_cursor c = ostrevo::delay_line_cursor(write_pos, delay);
            const uint32_t m = ostrevo::delay_lines_reach(64, write_pos, c, c);
            ASSERT_GE(m, 1u);
            EXPECT_FALSE(reads_reach_own_writes(write_pos, m, delay, delay, 0.0f));
            // Not needlessly short: one more sample would reach (or the cap).
            if (m < 64) {
                EXPECT_TRUE(reads_reach_own_writes(write_pos, m + 1, delay, delay, 0.0f));
            }
        }
    }
}

TEST(Stretches, SettledStretchEndsWhereAnIndexWouldPassTheEnd)
{
    const ostrevo::line_cursor near_end = ostrevo::delay_line_cursor(LAST_SLOT - 10, 5.5f);
    EXPECT_EQ(ostrevo::delay_lines_stretch(64, LAST_SLOT - 10, near_end, near_end), 11u);
    // The read's next slot wraps to 0 before the read's own slot does.
    const ostrevo::line_cursor wrapping = ostrevo::delay_line_cursor(5, 5.5f);
    EXPECT_EQ(wrapping.index, LAST_SLOT);
    EXPECT_EQ(wrapping.next, 0);
    EXPECT_EQ(ostrevo::delay_lines_stretch(64, 5, wrapping, wrapping), 1u);
}

TEST(Stretches, MovingReachLeavesTheGuardAndTheGlideBehind)
{
    constexpr uint32_t GUARD = 240;
    struct reach_case {
        float delay, target;
        uint32_t at_most;  // 0: any length up to the cap is acceptable
    };
    const reach_case cases[] = {
        {24000.0f, 24000.0f, 0},   // far behind: the whole cap
        {300.0f, 300.0f, 52},      // 300 - 240 - margin
        {24000.0f, 250.0f, 2},     // gliding down towards a length inside the guard
        {200.0f, 200.0f, 1},       // the guard alone reaches further
        {NAN_F, 24000.0f, 1},      // not a number
        {-5.0f, -5.0f, 1},         // behind the write: nothing to rely on
        {768990.0f, 768990.0f, 1}, // the modulated reads could come round the ring
    };
    for (const reach_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " -> " << c.target);
        const uint32_t m =
            ostrevo::delay_lines_moving_reach(64, c.delay, c.target, c.delay, c.target, GUARD);
        ASSERT_GE(m, 1u);
        if (c.at_most != 0) {
            EXPECT_LE(m, c.at_most);
        } else {
            EXPECT_EQ(m, 64u);
        }
        // Whatever the length does between the two and whatever the
        // offset, within the guard, no read reaches the stretch's writes.
        if (std::isfinite(c.delay) && c.delay > 0.0f) {
            for (const float d : {c.delay, c.target, 0.5f * (c.delay + c.target)}) {
                EXPECT_FALSE(reads_reach_own_writes(1000, m, d, d, static_cast<float>(GUARD)));
            }
        }
    }
}

}  // namespace
