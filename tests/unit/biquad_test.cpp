// The filter section: coefficients, warm-up, cache and Q rule, checked
// against an independent rendering of the design arithmetic and against
// reference figures; and the frequency limit that keeps a section
// stable whatever cutoff a host sends.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "dsp/biquad.hpp"
#include "ports/port_table.hpp"
#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float DENORM_MIN = std::numeric_limits<float>::denorm_min();

enum class response { lowpass, highpass };

struct coefficients {
    float a0, a1, a2, b0, b1, b2;
};

// 2Q as the section forms it: the Q after the range rule, doubled in single
// precision, widened.
double reference_q2(float q)
{
    float used = q;
    if (q <= 0.0f) {
        used = 0.001f;
    } else if (q > 1.4f) {
        used = 1.4f;
    }
    return static_cast<double>(used + used);
}

double reference_w0(double f, double rate)
{
    return static_cast<double>(static_cast<float>(f * 6.283184 / rate));
}

// The design for a frequency that is already inside the usable range.
coefficients reference_design(response kind, double f, float q, double rate)
{
    const double w0 = reference_w0(f, rate);
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    const float alpha = static_cast<float>(s / reference_q2(q));
    coefficients k{};
    k.a0 = alpha + 1.0f;
    k.a1 = static_cast<float>(c * -2.0);
    k.a2 = 1.0f - alpha;
    if (kind == response::lowpass) {
        k.b1 = static_cast<float>(1.0 - c);
        k.b0 = static_cast<float>((1.0 - c) * 0.5);
    } else {
        k.b1 = -static_cast<float>(1.0 + c);
        k.b0 = static_cast<float>((1.0 + c) * 0.5);
    }
    k.b2 = k.b0;
    return k;
}

// The frequency the design is made for: at least 1 Hz, at most 0.49 of the
// rate, in double precision; NaN counts as too low.
double limited_frequency(float freq, double rate)
{
    double f = static_cast<double>(freq);
    if (!(f >= 1.0)) {
        return 1.0;
    }
    return f > 0.49 * rate ? 0.49 * rate : f;
}

// Whether the poles of a0 + a1 z^-1 + a2 z^-2 lie strictly inside the unit
// circle (Jury's conditions). At a cutoff of a few hertz the single-precision
// rounding can put the stated design's pole right on z = 1; such a design is
// marginal, and a section may design such a cutoff a little higher; the
// tests pin the coefficients where the stated design is stable, and require
// a stable design everywhere.
bool strictly_stable(const coefficients& k)
{
    const double a0 = k.a0;
    const double a2 = k.a2;
    return a0 > 0.0 && std::fabs(a2) < a0 && std::fabs(static_cast<double>(k.a1)) < a0 + a2;
}

coefficients coefficients_of(const biquad& s)
{
    return {s.a0, s.a1, s.a2, s.b0, s.b1, s.b2};
}

void expect_same_bits(const coefficients& got, const coefficients& want)
{
    EXPECT_EQ(got.a0, want.a0);
    EXPECT_EQ(got.a1, want.a1);
    EXPECT_EQ(got.a2, want.a2);
    EXPECT_EQ(got.b0, want.b0);
    EXPECT_EQ(got.b1, want.b1);
    EXPECT_EQ(got.b2, want.b2);
}

// The difference equation after the warm-up, in the stated order.
struct reference_history {
    float x1, x2, y1, y2;
};

float reference_step(const coefficients& k, reference_history& h, float x)
{
    float t = h.x1 * k.b1;
    t = std::fma(k.b0, x, t);
    t = std::fma(h.x2, k.b2, t);
    t = t - h.y1 * k.a1;
    t = t - h.y2 * k.a2;
    const float y = t / k.a0;
    h = {x, h.x1, y, h.y1};
    return y;
}

float process(biquad& s, response kind, float x, float freq, float q, double rate)
{
    return kind == response::lowpass ? biquad_lowpass(s, x, freq, q, rate)
                                     : biquad_highpass(s, x, freq, q, rate);
}

// Deterministic white noise, uniform in [-1, 1).
class noise {
public:
    explicit noise(uint32_t seed) : state_(seed) {}
    float next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<float>(state_ >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

private:
    uint32_t state_;
};

// --- Reference figures at 48 kHz, 1000 Hz, Q 0.5 ----------------------------

TEST(BiquadDesign, ReferenceFiguresAt1000HzQHalf)
{
    // The arithmetic of this file reproduces the reference intermediates.
    const double w0 = reference_w0(1000.0, 48000.0);
    EXPECT_EQ(static_cast<float>(w0), 0.13089967f);
    EXPECT_EQ(static_cast<float>(std::sin(w0) / reference_q2(0.5f)), 0.13052617f);

    biquad lp{};
    biquad_lowpass(lp, 0.0f, 1000.0f, 0.5f, 48000.0);
    EXPECT_EQ(lp.a0, 1.1305262f);
    EXPECT_EQ(lp.a1, -1.9828898f);
    EXPECT_EQ(lp.a2, 0.8694738f);
    EXPECT_EQ(lp.b0, 0.0042775674f);
    EXPECT_EQ(lp.b1, 0.008555135f);
    EXPECT_EQ(lp.b2, 0.0042775674f);
    expect_same_bits(coefficients_of(lp),
                     reference_design(response::lowpass, 1000.0, 0.5f, 48000.0));

    biquad hp{};
    biquad_highpass(hp, 0.0f, 1000.0f, 0.5f, 48000.0);
    EXPECT_EQ(hp.a0, 1.1305262f);
    EXPECT_EQ(hp.a1, -1.9828898f);
    EXPECT_EQ(hp.a2, 0.8694738f);
    EXPECT_EQ(hp.b0, 0.9957224f);
    EXPECT_EQ(hp.b1, -1.9914448f);
    EXPECT_EQ(hp.b2, 0.9957224f);
    expect_same_bits(coefficients_of(hp),
                     reference_design(response::highpass, 1000.0, 0.5f, 48000.0));
}

// Coefficients across rates, frequencies and both responses equal the
// stated arithmetic bit for bit.
TEST(BiquadDesign, InRangeFrequenciesGiveTheStatedCoefficients)
{
    const double rates[] = {22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0};
    const float freqs[] = {1.0f, 20.0f, 61.7f, 150.0f, 1000.0f, 5000.0f, 10000.0f};
    const float qs[] = {0.0005f, 0.1f, 0.5f, 0.707f, 1.0f, 1.4f};
    for (const double rate : rates) {
        for (const float freq : freqs) {
            for (const float q : qs) {
                for (const response kind : {response::lowpass, response::highpass}) {
                    SCOPED_TRACE(testing::Message() << "rate " << rate << " freq " << freq
                                                    << " q " << q << " hp "
                                                    << (kind == response::highpass));
                    const coefficients want = reference_design(kind, freq, q, rate);
                    biquad s{};
                    process(s, kind, 0.0f, freq, q, rate);
                    if (strictly_stable(want)) {
                        expect_same_bits(coefficients_of(s), want);
                    } else {
                        EXPECT_EQ(freq, 1.0f) << "only the 1 Hz floor may be marginal";
                        EXPECT_TRUE(strictly_stable(coefficients_of(s)));
                    }
                }
            }
        }
    }
    // Just inside the upper limit: used unchanged.
    const float top = static_cast<float>(0.49 * 48000.0);
    biquad s{};
    biquad_lowpass(s, 0.0f, top, 0.707f, 48000.0);
    expect_same_bits(coefficients_of(s), reference_design(response::lowpass, top, 0.707f, 48000.0));
}

// --- Q range rule ---------------------------------------------------------

TEST(BiquadDesign, QRangeRule)
{
    struct q_case {
        float q;
        float q_in_use;
        double q2;
    };
    const q_case cases[] = {
        {0.0f, 0.001f, 0.0020000000949949026},
        {-0.0f, 0.001f, 0.0020000000949949026},
        {-1.0f, 0.001f, 0.0020000000949949026},
        {-INF, 0.001f, 0.0020000000949949026},
        {0.0005f, 0.0005f, static_cast<double>(0.0005f + 0.0005f)},
        {0.001f, 0.001f, 0.0020000000949949026},
        {0.5f, 0.5f, 1.0},
        {1.4f, 1.4f, 2.799999952316284},
        {1.4000001f, 1.4f, 2.799999952316284},
        {2.0f, 1.4f, 2.799999952316284},
        {INF, 1.4f, 2.799999952316284},
    };
    for (const q_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "q " << c.q);
        // The q2 the rule is stated to give is the single-precision 2Q.
        EXPECT_EQ(reference_q2(c.q), c.q2);
        for (const response kind : {response::lowpass, response::highpass}) {
            biquad s{};
            process(s, kind, 0.0f, 1000.0f, c.q, 48000.0);
            // The cache keeps the Q as passed, the design uses the Q in use.
            EXPECT_EQ(std::signbit(s.cached_q), std::signbit(c.q));
            EXPECT_EQ(s.cached_q, c.q);
            expect_same_bits(coefficients_of(s), reference_design(kind, 1000.0, c.q_in_use, 48000.0));
        }
    }
}

// --- Warm-up --------------------------------------------------------------

TEST(BiquadWarmup, FirstThreeCallsReturnExactlyZero)
{
    const float inputs[][3] = {
        {1.0f, 1.0f, 1.0f}, {-5.0f, 3.0f, 1e30f}, {0.25f, -0.25f, 0.5f}, {INF, -INF, NaN}};
    for (const auto& in : inputs) {
        for (const response kind : {response::lowpass, response::highpass}) {
            biquad s{};
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(process(s, kind, in[k], 1000.0f, 0.5f, 48000.0), 0.0f) << "call " << k;
                EXPECT_EQ(s.warmup, static_cast<uint32_t>(k + 1));
            }
        }
    }
}

// The warm-up leaves the history as if the output had equalled the input;
// the first input leaves no trace.
TEST(BiquadWarmup, SecondAndThirdInputsFormTheHistory)
{
    biquad a{};
    biquad b{};
    biquad_lowpass(a, 0.75f, 1000.0f, 0.5f, 48000.0);
    biquad_lowpass(b, -123.0f, 1000.0f, 0.5f, 48000.0);
    for (biquad* s : {&a, &b}) {
        biquad_lowpass(*s, 0.2f, 1000.0f, 0.5f, 48000.0);
        biquad_lowpass(*s, -0.4f, 1000.0f, 0.5f, 48000.0);
        EXPECT_EQ(s->x1, -0.4f);
        EXPECT_EQ(s->y1, -0.4f);
        EXPECT_EQ(s->x2, 0.2f);
        EXPECT_EQ(s->y2, 0.2f);
    }
    const coefficients k = reference_design(response::lowpass, 1000.0, 0.5f, 48000.0);
    reference_history h{-0.4f, 0.2f, -0.4f, 0.2f};
    noise n(7);
    for (int i = 0; i < 200; ++i) {
        const float x = n.next();
        const float want = reference_step(k, h, x);
        ASSERT_EQ(biquad_lowpass(a, x, 1000.0f, 0.5f, 48000.0), want) << "sample " << i;
        ASSERT_EQ(biquad_lowpass(b, x, 1000.0f, 0.5f, 48000.0), want) << "sample " << i;
    }
    EXPECT_EQ(a.warmup, 3u);
}

TEST(BiquadWarmup, ImpulseAfterTwoZeros)
{
    const float in[] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    const float worked[] = {0.0f, 0.0f, 0.0f, 1.7615204f, 2.32432f, 2.7219846f};
    biquad s{};
    const coefficients k = reference_design(response::lowpass, 1000.0, 0.5f, 48000.0);
    reference_history h{1.0f, 0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 6; ++i) {
        const float y = biquad_lowpass(s, in[i], 1000.0f, 0.5f, 48000.0);
        EXPECT_EQ(y, worked[i]) << "sample " << i;
        if (i >= 3) {
            EXPECT_EQ(y, reference_step(k, h, in[i])) << "sample " << i;
        }
    }
}

TEST(BiquadWarmup, ConstantInputHasNoStartTransient)
{
    biquad lp{};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(biquad_lowpass(lp, 1.0f, 1000.0f, 0.5f, 48000.0), 0.0f);
    }
    for (int i = 3; i < 5000; ++i) {
        ASSERT_EQ(biquad_lowpass(lp, 1.0f, 1000.0f, 0.5f, 48000.0), 1.0f) << "sample " << i;
    }

    // Other constants: equal up to the last place.
    for (const float c : {0.3f, -0.77f, 12.5f}) {
        biquad s{};
        for (int i = 0; i < 3; ++i) {
            biquad_lowpass(s, c, 1000.0f, 0.5f, 48000.0);
        }
        for (int i = 3; i < 2000; ++i) {
            ASSERT_NEAR(biquad_lowpass(s, c, 1000.0f, 0.5f, 48000.0), c, 4e-7f * std::fabs(c))
                << "constant " << c << " sample " << i;
        }
    }

    const float worked_hp[] = {0.0f, 0.0f, 0.0f, 0.98486525f, 0.9583196f, 0.9233997f};
    biquad hp{};
    float y = 0.0f;
    for (int i = 0; i < 6; ++i) {
        y = biquad_highpass(hp, 1.0f, 1000.0f, 0.5f, 48000.0);
        EXPECT_EQ(y, worked_hp[i]) << "sample " << i;
    }
    // Decaying toward 0 (strictly, until the tail is subnormal).
    for (int i = 6; i < 2000; ++i) {
        const float next = biquad_highpass(hp, 1.0f, 1000.0f, 0.5f, 48000.0);
        if (y > 1e-30f) {
            ASSERT_LT(next, y) << "sample " << i;
        }
        ASSERT_GE(next, 0.0f) << "sample " << i;
        y = next;
    }
    EXPECT_LT(y, 1e-6f);
}

// --- Cache ----------------------------------------------------------------

TEST(BiquadCache, ZeroFilledSectionComputesOnFirstCall)
{
    // Even a call that matches the zero cache in frequency and Q: the rate
    // differs from the cached 0.
    // (At 8000 Hz the design at the 1 Hz floor is stable.)
    const coefficients want = reference_design(response::lowpass, 1.0, 0.0f, 8000.0);
    ASSERT_TRUE(strictly_stable(want));
    biquad s{};
    biquad_lowpass(s, 0.0f, 0.0f, 0.0f, 8000.0);
    EXPECT_EQ(s.cached_rate, 8000.0);
    EXPECT_EQ(s.cached_freq, 0.0f);
    EXPECT_EQ(s.cached_q, 0.0f);
    expect_same_bits(coefficients_of(s), want);
}

TEST(BiquadCache, AQOutsideTheRangeIsDesignedOnce)
{
    // A redesign would overwrite the marked coefficient; only a Q that is
    // not a number never matches the cache.
    const float qs[] = {0.0f, -0.0f, -1.0f, 1e-35f, 1.5f, 1e30f, INF, -INF, NaN};
    for (const float q : qs) {
        for (const response kind : {response::lowpass, response::highpass}) {
            SCOPED_TRACE(testing::Message() << "q " << q);
            biquad s{};
            process(s, kind, 0.25f, 1000.0f, q, 48000.0);
            const coefficients designed = coefficients_of(s);
            s.a0 = 1234.5f;
            process(s, kind, 0.25f, 1000.0f, q, 48000.0);
            if (std::isnan(q)) {
                EXPECT_NE(s.a0, 1234.5f);
            } else {
                EXPECT_EQ(s.a0, 1234.5f);
                s.a0 = designed.a0;
                expect_same_bits(coefficients_of(s), designed);
            }
        }
    }
}

TEST(BiquadCache, ResetLeavesASectionThatRunsAsAZeroFilledOne)
{
    // Whatever the first call after the reset passes, even frequency 0 and
    // Q 0 at the rate of the design before, or another rate.
    for (const double rate : {48000.0, 8000.0}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        biquad s{};
        noise n(3);
        for (int i = 0; i < 50; ++i) {
            biquad_lowpass(s, n.next(), 1000.0f, 0.5f, 48000.0);
        }
        const coefficients before = coefficients_of(s);
        biquad_reset(s);
        EXPECT_EQ(s.cached_rate, 48000.0);
        EXPECT_TRUE(std::isnan(s.cached_freq));
        EXPECT_TRUE(std::isnan(s.cached_q));
        EXPECT_EQ(s.x1, 0.0f);
        EXPECT_EQ(s.x2, 0.0f);
        EXPECT_EQ(s.y1, 0.0f);
        EXPECT_EQ(s.y2, 0.0f);
        EXPECT_EQ(s.warmup, 0u);
        expect_same_bits(coefficients_of(s), before);

        biquad fresh{};
        for (int i = 0; i < 23; ++i) {
            const float x = n.next();
            ASSERT_EQ(biquad_lowpass(s, x, 0.0f, 0.0f, rate),
                      biquad_lowpass(fresh, x, 0.0f, 0.0f, rate))
                << "sample " << i;
        }
        expect_same_bits(coefficients_of(s), coefficients_of(fresh));
        EXPECT_EQ(std::memcmp(&s, &fresh, sizeof(biquad)), 0);
        if (rate == 8000.0) {
            // There the design at the 1 Hz floor, Q 0.001, is stable.
            expect_same_bits(coefficients_of(s),
                             reference_design(response::lowpass, 1.0, 0.0f, 8000.0));
        }
    }
}

// Only a differing argument recomputes, or the first call after a reset,
// whatever it passes.
TEST(BiquadCache, RecomputesExactlyWhenAnArgumentDiffers)
{
    struct call_case {
        const char* what;
        float freq;
        float q;
        double rate;
        bool reset_before;
        bool recomputes;
    };
    const call_case cases[] = {
        {"same arguments", 1000.0f, 0.5f, 48000.0, false, false},
        {"other frequency", 1000.5f, 0.5f, 48000.0, false, true},
        {"other Q", 1000.0f, 0.51f, 48000.0, false, true},
        {"other rate", 1000.0f, 0.5f, 48000.000001, false, true},
        {"same arguments after a reset", 1000.0f, 0.5f, 48000.0, true, true},
        {"frequency 0 and Q 0 after a reset", 0.0f, 0.0f, 48000.0, true, true},
    };
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.what);
        biquad s{};
        biquad_lowpass(s, 0.1f, 1000.0f, 0.5f, 48000.0);
        s.a0 = 1234.0f;  // a marker that only a new design overwrites
        if (c.reset_before) {
            biquad_reset(s);
        }
        biquad_lowpass(s, 0.1f, c.freq, c.q, c.rate);
        EXPECT_EQ(s.a0 != 1234.0f, c.recomputes);
    }
}

TEST(BiquadCache, FrequencyChangeContinuesWithoutNewWarmup)
{
    biquad s{};
    noise n(11);
    for (int i = 0; i < 100; ++i) {
        biquad_lowpass(s, n.next(), 1000.0f, 0.707f, 48000.0);
    }
    reference_history h{s.x1, s.x2, s.y1, s.y2};
    ASSERT_NE(h.y1, 0.0f);
    const coefficients k2 = reference_design(response::lowpass, 2500.0, 0.707f, 48000.0);
    for (int i = 0; i < 100; ++i) {
        const float x = n.next();
        const float y = biquad_lowpass(s, x, 2500.0f, 0.707f, 48000.0);
        ASSERT_EQ(y, reference_step(k2, h, x)) << "sample " << i;
    }
    EXPECT_EQ(s.warmup, 3u);
    expect_same_bits(coefficients_of(s), k2);
}

// A filter switched off in the engine is not called at all; switched on
// again, its section resumes from the history and count it had.
TEST(BiquadInEngine, SwitchedOffSectionResumesWhereItStopped)
{
    test::session host(48000.0);
    ASSERT_TRUE(host.ok());
    host.controls[PORT_IN_LP_ENABLE] = 1.0f;
    host.controls[PORT_IN_LP_FREQ] = 3000.0f;
    host.controls[PORT_IN_LP_Q] = 0.8f;
    std::vector<float> in_l(256), in_r(256), out_l(256), out_r(256);
    noise n(5);
    for (float& v : in_l) {
        v = n.next();
    }
    for (float& v : in_r) {
        v = n.next();
    }
    host.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), 256);

    const biquad stopped = host.state().echo.in_lp_l;
    ASSERT_EQ(stopped.warmup, 3u);
    host.controls[PORT_IN_LP_ENABLE] = 0.0f;
    host.run(in_r.data(), in_l.data(), out_l.data(), out_r.data(), 256);
    EXPECT_EQ(std::memcmp(&host.state().echo.in_lp_l, &stopped, sizeof(biquad)), 0);

    host.controls[PORT_IN_LP_ENABLE] = 1.0f;
    const float x = 0.625f;
    host.run(&x, &x, out_l.data(), out_r.data(), 1);
    reference_history h{stopped.x1, stopped.x2, stopped.y1, stopped.y2};
    const float want = reference_step(coefficients_of(stopped), h, x);
    EXPECT_EQ(host.state().echo.in_lp_l.y1, want);
    EXPECT_EQ(host.state().echo.in_lp_l.x1, x);
    EXPECT_EQ(host.state().echo.in_lp_l.warmup, 3u);
}

// Every filter set to frequency 0 and Q 0 while the instance was inactive,
// after a life at other settings: activated again, it sounds as a fresh
// instance does.
TEST(BiquadInEngine, ReactivatedSectionsDesignAsInAFreshInstance)
{
    const auto render = [](bool lived_before) {
        test::session host(48000.0);
        for (const uint32_t p : {PORT_IN_LP_ENABLE, PORT_IN_HP_ENABLE, PORT_LOOP_LP_ENABLE,
                                 PORT_LOOP_HP_ENABLE}) {
            host.controls[p] = 1.0f;
        }
        host.controls[PORT_FEEDBACK] = 50.0f;
        noise n(8);
        std::vector<float> in_l(4800), in_r(4800), out_l(4800), out_r(4800), heard;
        const auto run = [&] {
            for (size_t k = 0; k < in_l.size(); ++k) {
                in_l[k] = 0.5f * n.next();
                in_r[k] = 0.5f * n.next();
            }
            host.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), 4800);
        };
        if (lived_before) {
            for (int block = 0; block < 10; ++block) {
                run();
            }
            host.deactivate();
        }
        for (const uint32_t p : {PORT_IN_LP_FREQ, PORT_IN_LP_Q, PORT_IN_HP_FREQ, PORT_IN_HP_Q,
                                 PORT_LOOP_LP_FREQ, PORT_LOOP_LP_Q, PORT_LOOP_HP_FREQ,
                                 PORT_LOOP_HP_Q}) {
            host.controls[p] = 0.0f;
        }
        if (lived_before) {
            host.activate();
        }
        n = noise(9);
        for (int block = 0; block < 20; ++block) {
            run();
            heard.insert(heard.end(), out_l.begin(), out_l.end());
            heard.insert(heard.end(), out_r.begin(), out_r.end());
        }
        return heard;
    };
    const std::vector<float> fresh = render(false);
    const std::vector<float> again = render(true);
    ASSERT_EQ(fresh.size(), again.size());
    EXPECT_EQ(std::memcmp(fresh.data(), again.data(), fresh.size() * sizeof(float)), 0);
}

// --- Frequency limit ------------------------------------------------------

struct limit_case {
    double rate;
    float freq;
};

void PrintTo(const limit_case& c, std::ostream* os)
{
    *os << c.freq << " Hz at " << c.rate << " Hz";
}

class BiquadFrequencyLimit : public testing::TestWithParam<limit_case> {};

// A cutoff at or above Nyquist, or at or below 0 Hz, would put the poles
// outside the unit circle; the section designs at 1 Hz or 0.49 of the rate
// instead and stays bounded on full-scale noise. The warm-up takes silence:
// warmed up on noise, a low cutoff starts from a history far from settled
// and rings out a large (but decaying) transient, which does not matter here.
TEST_P(BiquadFrequencyLimit, StaysBoundedAndDesignsAtTheLimit)
{
    const limit_case c = GetParam();
    const double f = limited_frequency(c.freq, c.rate);
    for (const float q : {0.001f, 0.707f, 1.4f}) {
        for (const response kind : {response::lowpass, response::highpass}) {
            SCOPED_TRACE(testing::Message() << "q " << q << " hp " << (kind == response::highpass));
            biquad s{};
            noise n(1234);
            float peak = 0.0f;
            for (int i = 0; i < 3; ++i) {
                process(s, kind, 0.0f, c.freq, q, c.rate);
            }
            for (int i = 0; i < 48000; ++i) {
                const float y = process(s, kind, n.next(), c.freq, q, c.rate);
                ASSERT_TRUE(std::isfinite(y)) << "sample " << i;
                peak = std::fmax(peak, std::fabs(y));
            }
            EXPECT_LT(peak, 16.0f);
            const coefficients want = reference_design(kind, f, q, c.rate);
            if (strictly_stable(want)) {
                expect_same_bits(coefficients_of(s), want);
            }
            EXPECT_TRUE(strictly_stable(coefficients_of(s)));
            // The cache keeps the frequency as passed.
            if (std::isnan(c.freq)) {
                EXPECT_TRUE(std::isnan(s.cached_freq));
            } else {
                EXPECT_EQ(s.cached_freq, c.freq);
            }
        }
    }
}

std::vector<limit_case> limit_cases()
{
    std::vector<limit_case> cases;
    for (const double rate : {22050.0, 32000.0, 48000.0, 192000.0}) {
        const float nyquist = static_cast<float>(rate * 0.5);
        for (const float freq : {20000.0f, nyquist, static_cast<float>(rate * 0.4901),
                                 static_cast<float>(rate), 96000.0f, 1e9f, INF, 0.999f, 0.0f,
                                 -0.0f, -20.0f, -INF, NaN}) {
            cases.push_back({rate, freq});
        }
    }
    return cases;
}

std::string limit_case_name(const testing::TestParamInfo<limit_case>& info)
{
    const limit_case& c = info.param;
    std::string freq;
    if (std::isnan(c.freq)) {
        freq = "nan";
    } else if (std::isinf(c.freq)) {
        freq = c.freq > 0 ? "inf" : "minus_inf";
    } else {
        freq = (std::signbit(c.freq) ? "minus_" : "") +
               std::to_string(static_cast<long long>(std::fabs(c.freq))) + "Hz";
    }
    return "at_" + std::to_string(static_cast<long>(c.rate)) + "_" + freq + "_" +
           std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Rates, BiquadFrequencyLimit, testing::ValuesIn(limit_cases()),
                         limit_case_name);

// The same noise through the design made at the frequency as passed grows
// without bound: the bounded results above are the limit's doing.
TEST(BiquadFrequencyLimitControl, UnlimitedDesignAboveNyquistDiverges)
{
    const coefficients k = reference_design(response::lowpass, 20000.0, 0.707f, 32000.0);
    reference_history h{0.0f, 0.0f, 0.0f, 0.0f};
    noise n(1234);
    bool blew_up = false;
    for (int i = 0; i < 48000 && !blew_up; ++i) {
        const float y = reference_step(k, h, n.next());
        blew_up = !(std::fabs(y) < 1e6f);
    }
    EXPECT_TRUE(blew_up);
}

// --- edges ------------------------------------------------------------------
// Filter sections at the edges of frequency and Q. A section whose
// single-precision denominator has a pole on or outside the unit circle
// turns any input into a growing tail and, in the loop, the outputs into
// inf and NaN; no frequency the ports can hold may design one.

TEST(FilterEdges, EveryFrequencyAndQGivesAStableSection)
{
    const float freqs[] = {NaN, -INF, -1e9f, -1.0f, 0.0f, DENORM_MIN, 0.5f, 1.0f, 2.0f, 5.0f,
                           10.0f, 20.0f, 25.0f, 29.5f, 40.0f, 1000.0f, 20000.0f, 1e9f, FLT_MAX,
                           INF};
    const float qs[] = {-INF, 0.0f, 1e-4f, 0.001f, 0.1f, 0.5f, 0.707f, 1.0f, 1.4f, 2.0f, INF};
    for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0,
                              768000.0}) {
        for (const float f : freqs) {
            for (const float q : qs) {
                biquad lp{};
                biquad hp{};
                biquad_design_lowpass(lp, f, q, rate);
                biquad_design_highpass(hp, f, q, rate);
                EXPECT_TRUE(strictly_stable(coefficients_of(lp)))
                    << "low-pass " << f << " Hz Q " << q << " at " << rate << ": a0 " << lp.a0
                    << " a1 " << lp.a1 << " a2 " << lp.a2;
                EXPECT_TRUE(strictly_stable(coefficients_of(hp)))
                    << "high-pass " << f << " Hz Q " << q << " at " << rate;
            }
        }
    }
}

// Within the ports' ordinary range the design is the one of the cookbook:
// a stable design is never changed.
TEST(FilterEdges, OrdinarySettingsKeepTheirCoefficients)
{
    biquad lp{};
    biquad_design_lowpass(lp, 1000.0f, 0.5f, 48000.0);
    EXPECT_EQ(lp.a0, 1.1305262f);
    EXPECT_EQ(lp.a1, -1.9828898f);
    EXPECT_EQ(lp.a2, 0.8694738f);
    EXPECT_EQ(lp.b0, 0.0042775674f);
    // 20 Hz, the lowest the bundle offers, at the usual rates: the plain
    // design, recomputed here from the cookbook in the same precision.
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        biquad s{};
        biquad_design_lowpass(s, 20.0f, 0.707f, rate);
        const double w0 = static_cast<float>(20.0 * 6.283184 / rate);
        const float alpha = static_cast<float>(std::sin(w0) / static_cast<double>(0.707f + 0.707f));
        EXPECT_EQ(s.a0, alpha + 1.0f) << rate;
        EXPECT_EQ(s.a1, static_cast<float>(std::cos(w0) * -2.0)) << rate;
        EXPECT_EQ(s.a2, 1.0f - alpha) << rate;
    }
}

}  // namespace
}  // namespace ostrevo
