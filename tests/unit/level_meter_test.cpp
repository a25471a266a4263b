// The level meters' two parts: the peak scan, exact in every build, and
// the reading in dB.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/block_peak.hpp"
#include "dsp/level_db.hpp"
#include "engine/fp_mode.hpp"

namespace ostrevo {
namespace {

constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// The peak scan: every length, the peak at every place, either sign, and
// values that are not finite above all others.

uint32_t bits_of(float x)
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof(b));
    return b;
}

TEST(BlockPeak, FindsTheLargestMagnitudeAnywhereInTheBlock)
{
    const float peaks[] = {0.5f, -0.75f, 1e-30f, -FLT_MAX, INF, -INF, NOT_A_NUMBER};
    std::vector<float> l(70), r(70);
    for (uint32_t n = 1; n <= 70; ++n) {
        for (uint32_t at = 0; at < n; ++at) {
            for (const float p : peaks) {
                for (uint32_t t = 0; t < n; ++t) {
                    l[t] = (t % 3 == 0 ? -1e-36f : 1e-36f) * static_cast<float>(t % 7);
                    r[t] = -l[t];
                }
                l[at] = p;
                r[n - 1 - at] = -p;
                const uint32_t want = bits_of(std::fabs(p));
                const stereo_peak_bits got = block_peak_bits(l.data(), r.data(), n);
                const quad_peak_bits four = block_peak_bits(r.data(), l.data(), l.data(), r.data(), n);
                ASSERT_EQ(four.first.left, got.right);
                ASSERT_EQ(four.first.right, got.left);
                ASSERT_EQ(four.second.left, got.left);
                ASSERT_EQ(four.second.right, got.right);
                ASSERT_EQ(got.left >= NONFINITE_MAGNITUDE_BITS, !std::isfinite(p)) << n << " " << at;
                if (std::isfinite(p)) {
                    ASSERT_EQ(got.left, want) << n << " " << at << " " << p;
                    ASSERT_EQ(got.right, want) << n << " " << at << " " << p;
                }
#if defined(__x86_64__)
                if (__builtin_cpu_supports("avx2")) {
                    const stereo_peak_bits v3 = block_peak_bits_x86_64_v3(l.data(), r.data(), n);
                    ASSERT_EQ(v3.left, got.left) << n << " " << at;
                    ASSERT_EQ(v3.right, got.right) << n << " " << at;
                    const quad_peak_bits v3_four =
                        block_peak_bits_x86_64_v3(r.data(), l.data(), l.data(), r.data(), n);
                    ASSERT_EQ(v3_four.first.left, got.right);
                    ASSERT_EQ(v3_four.second.right, got.right);
                    ASSERT_EQ(v3_four.second.left, got.left);
                }
#endif
            }
        }
    }
    EXPECT_EQ(block_peak_bits(l.data(), r.data(), 0).left, 0u);
}

// ---------------------------------------------------------------------------
// The reading in dB, in the processing mode, as the plug-in forms it: within
// 1e-5 dB of the exact one over the meters' range, 1e-4 dB above it.

// Each peak in every lane, the other lanes holding the others' peaks.
float level_db_in_lane(uint32_t bits, size_t lane, uint32_t others)
{
    std::array<uint32_t, 4> four{others, others, others, others};
    four[lane] = bits;
    return levels_db_of_bits(four)[lane];
}

double exact_db(float peak)
{
    return 20.0 * std::log10(static_cast<double>(peak));
}

TEST(LevelDb, ReadsTwentyLog10OfThePeakFlooredAtMinus90)
{
    const scoped_processing_fp_mode mode;
    struct db_case {
        float peak;
        float db;  // NaN: 20 log10 of the peak, exactly
    };
    const db_case cases[] = {
        {1.0f, 0.0f},           {0.5f, -6.0206f},      {0.1f, -20.0f},
        {1e-4f, -80.0f},        {3.1622778e-5f, NOT_A_NUMBER}, {3.1622774e-5f, -90.0f},
        {1e-30f, -90.0f},       {1e-40f, -90.0f},      {0.0f, -90.0f},
        {2.0f, NOT_A_NUMBER},   {4.0f, NOT_A_NUMBER},  {0.70710677f, NOT_A_NUMBER},
        {1.9999999f, NOT_A_NUMBER}, {1.4142135f, NOT_A_NUMBER}, {1.4142137f, NOT_A_NUMBER},
        {FLT_MAX, NOT_A_NUMBER}, {INF, 0.0f},           {NOT_A_NUMBER, 0.0f},
    };
    const uint32_t others[] = {0u, bits_of(INF), bits_of(0.7f)};
    for (const db_case& c : cases) {
        SCOPED_TRACE(c.peak);
        const double want = std::isnan(c.db) ? exact_db(c.peak) : static_cast<double>(c.db);
        for (size_t lane = 0; lane < 4; ++lane) {
            for (const uint32_t other : others) {
                EXPECT_NEAR(level_db_in_lane(bits_of(c.peak), lane, other), want, 1e-5);
            }
        }
    }
    // Every 4099th float from the floor to the largest.
    double worst_in_range = 0;
    double worst = 0;
    for (uint64_t b = 0x3804a2b3u;  // 10^(-90 / 20)
         b < NONFINITE_MAGNITUDE_BITS; b += 4099) {
        float x;
        const auto bits = static_cast<uint32_t>(b);
        std::memcpy(&x, &bits, sizeof(x));
        const double error = std::fabs(level_db_in_lane(bits, b % 4, 0u) - exact_db(x));
        double& worst_here = x <= 4.0f ? worst_in_range : worst;  // +12 dB
        worst_here = std::fmax(worst_here, error);
    }
    EXPECT_LT(worst_in_range, 1e-5);
    EXPECT_LT(worst, 1e-4);
    std::printf("[measured] largest departure from 20 log10: %.2e dB to +12 dB, %.2e above\n",
                worst_in_range, worst);
}

}  // namespace
}  // namespace ostrevo
