// Note-division lengths: the quoted whole-sample table, the rounding of the
// beat to single precision, and the non-finite tempos passed through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/tempo_length.hpp"

namespace {

using ostrevo::tempo_delay_samples;

constexpr int32_t I32_MIN = std::numeric_limits<int32_t>::min();
constexpr int32_t I32_MAX = std::numeric_limits<int32_t>::max();
constexpr float INF = std::numeric_limits<float>::infinity();

// Every index the table knows and a few it does not.
constexpr int32_t INDICES_TO_PROBE[] = {I32_MIN, -1000, -2, -1, 0, 1, 2,  3,  4,   5,   6,
                                        7,       8,     9,  10, 11, 12, 13, 14, 15, 16, 1000000000,
                                        I32_MAX};

struct whole_sample_case {
    int32_t index;
    float samples;
};

// 120 bpm at 48000 Hz: one beat is 24000 samples and every division lands on
// a whole number of samples.
constexpr whole_sample_case AT_120_BPM_48K[] = {
    {0, 48000.0f},  {1, 32000.0f},  {2, 72000.0f},  {3, 24000.0f},  {4, 16000.0f},
    {5, 36000.0f},  {6, 12000.0f},  {7, 8000.0f},   {8, 18000.0f},  {9, 6000.0f},
    {10, 4000.0f},  {11, 9000.0f},  {12, 3000.0f},  {13, 2000.0f},  {14, 4500.0f},
    {-1, 24000.0f}, {15, 24000.0f}, {16, 24000.0f}, {-2, 24000.0f}, {I32_MIN, 24000.0f},
    {I32_MAX, 24000.0f},
};

TEST(TempoLength, WholeSamplesAt120BpmAnd48kHz)
{
    for (const auto& c : AT_120_BPM_48K) {
        EXPECT_EQ(tempo_delay_samples(c.index, 48000.0, 120.0f), c.samples) << "index " << c.index;
    }
}

TEST(TempoLength, NegativeTempoMirrorsTheTable)
{
    for (const auto& c : AT_120_BPM_48K) {
        EXPECT_EQ(tempo_delay_samples(c.index, 48000.0, -120.0f), -c.samples)
            << "index " << c.index;
    }
}

// Beats per division derived from the note values: the plain value halves
// from a half note down, the triplet is two thirds of it and the dotted
// value one and a half times it. Anything outside the table is one beat.
double beats_of_division(int32_t index)
{
    if (index < 0 || index > 14) {
        return 1.0;
    }
    const double plain = 2.0 / std::ldexp(1.0, index / 3);
    switch (index % 3) {
    case 0: return plain;
    case 1: return plain * 2.0 / 3.0;
    default: return plain * 3.0 / 2.0;
    }
}

// The length as the rule states it: the beat in seconds rounded to single
// precision, widened and multiplied by the rate in double, rounded to single
// precision, then a single-precision product with the nearest float to the
// division's number of beats.
float expected_length(int32_t index, double rate, float tempo)
{
    const float beat_seconds = 60.0f / tempo;
    const auto beat_samples = static_cast<float>(static_cast<double>(beat_seconds) * rate);
    return beat_samples * static_cast<float>(beats_of_division(index));
}

TEST(TempoLength, FollowsTheStatedRoundingsAtOtherTempiAndRates)
{
    const float tempi[] = {40.6f,  1.0f,    33.3f,  60.0f,  87.5f,
                           93.7f, 128.0f, 133.33f, 174.0f, 300.0f};
    const double rates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 8000.0};
    for (const float tempo : tempi) {
        for (const double rate : rates) {
            for (const int32_t index : INDICES_TO_PROBE) {
                EXPECT_EQ(tempo_delay_samples(index, rate, tempo),
                          expected_length(index, rate, tempo))
                    << "tempo " << tempo << " rate " << rate << " index " << index;
            }
        }
    }
}

TEST(TempoLength, BeatIsRoundedToSinglePrecisionBeforeTheRate)
{
    const float got = tempo_delay_samples(3, 44100.0, 40.6f);
    const float beat_seconds = 60.0f / 40.6f;
    EXPECT_EQ(got, static_cast<float>(static_cast<double>(beat_seconds) * 44100.0));
    EXPECT_NEAR(got, 65172.414, 0.001);

    // Keeping the quotient in double would land on a different float.
    const auto double_quotient =
        static_cast<float>(60.0 / static_cast<double>(40.6f) * 44100.0);
    EXPECT_NEAR(double_quotient, 65172.418, 0.001);
    EXPECT_NE(got, double_quotient);
}

TEST(TempoLength, NonFiniteAndSignedZeroTempi)
{
    for (const int32_t index : INDICES_TO_PROBE) {
        EXPECT_EQ(tempo_delay_samples(index, 48000.0, 0.0f), INF) << "index " << index;
        EXPECT_EQ(tempo_delay_samples(index, 48000.0, -0.0f), -INF) << "index " << index;
        EXPECT_TRUE(std::isnan(tempo_delay_samples(index, 48000.0, std::nanf(""))))
            << "index " << index;
        // An infinite tempo is a beat of no length.
        EXPECT_EQ(tempo_delay_samples(index, 48000.0, INF), 0.0f) << "index " << index;
        const float negative = tempo_delay_samples(index, 48000.0, -93.7f);
        EXPECT_LT(negative, 0.0f) << "index " << index;
        EXPECT_EQ(negative, -tempo_delay_samples(index, 48000.0, 93.7f)) << "index " << index;
    }
}

}  // namespace
