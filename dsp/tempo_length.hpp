// Delay length of a note division at a tempo.
#pragma once

#include <cstdint>

namespace ostrevo {

inline constexpr int32_t DIVISION_COUNT = 15;

// Multiples of one beat (a quarter note): for each of the half, quarter,
// eighth, sixteenth and thirty-second note its plain, triplet and dotted
// value. Single-precision constants, the nearest floats to 4/3, 2/3, ...
inline constexpr float DIVISION_BEATS[DIVISION_COUNT] = {
    2.0f,         1.3333334f,  3.0f,       // 1/2, 1/2T, 1/2.
    1.0f,         0.6666667f,  1.5f,       // 1/4, 1/4T, 1/4.
    0.5f,         0.33333334f, 0.75f,      // 1/8, 1/8T, 1/8.
    0.25f,        0.16666667f, 0.375f,     // 1/16, 1/16T, 1/16.
    0.125f,       0.083333336f, 0.1875f,   // 1/32, 1/32T, 1/32.
};

// Length in samples of `division` (any index outside the table counts as
// one beat) at `tempo_bpm`. Nothing is checked: tempo 0 gives +inf, a
// negative tempo a negative length, NaN gives NaN.
inline float tempo_delay_samples(int32_t division, double sample_rate, float tempo_bpm)
{
    // The beat is rounded to single precision before it meets the rate.
    const float beat_seconds = 60.0f / tempo_bpm;
    const float beat_samples = static_cast<float>(static_cast<double>(beat_seconds) * sample_rate);
    if (division < 0 || division >= DIVISION_COUNT) {
        return beat_samples;
    }
    return beat_samples * DIVISION_BEATS[division];
}

}  // namespace ostrevo
