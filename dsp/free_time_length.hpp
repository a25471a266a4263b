// Delay length of a free time in milliseconds.
#pragma once

namespace ostrevo {

// The shortest free time: a shorter one, or one that is not a number,
// counts as this.
inline constexpr float FREE_TIME_MIN_MS = 1.0f;
inline constexpr double MS_PER_SECOND = 1000.0;

// Length in samples of `time_ms` at `sample_rate`, formed in double
// precision and rounded once. Nothing holds it to a line's capacity: an
// infinity gives +inf.
inline float free_time_samples(float time_ms, double sample_rate)
{
    const float ms = time_ms >= FREE_TIME_MIN_MS ? time_ms : FREE_TIME_MIN_MS;
    return static_cast<float>(static_cast<double>(ms) * sample_rate / MS_PER_SECOND);
}

}  // namespace ostrevo
