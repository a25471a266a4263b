// Tap tempo as plain arithmetic on the times of the taps, and the light
// that marks each beat of a tempo. Times are in milliseconds of one clock;
// nothing here reads a clock.
#pragma once

#include <array>

namespace ostrevo::ui {

inline constexpr unsigned long TAP_PAUSE_MS = 2000;  // a longer pause starts a new count
inline constexpr int TAP_INTERVALS = 4;              // the tempo is their mean

// The taps of the count under way, oldest first.
struct tap_count {
    std::array<unsigned long, TAP_INTERVALS + 1> times{};
    int taps = 0;
};

// The tempo of a mean interval between taps: to 0.1 bpm, within Tempo's
// range.
float tap_tempo_of(double mean_interval_ms);

// Counts a tap at `time_ms`. From the second tap of a count on, sets
// `tempo` to the tempo of its last intervals and returns true.
bool tap(tap_count& count, unsigned long time_ms, float& tempo);

// The taps of the count under way at `time_ms`: none once the pause is over.
int taps_counted(const tap_count& count, unsigned long time_ms);

// The light is on for the first part of each beat.
inline constexpr double BEAT_LIGHT_MS = 100.0;

struct beat_light {
    double beats = 0.0;         // since the light started, in beats
    unsigned long at_ms = 0;    // when `beats` was counted
    bool started = false;
};

// A beat starts at `time_ms` (a tap).
void beat_restart(beat_light& b, unsigned long time_ms);
// Moves the light on to `time_ms` at `bpm` and says whether it is on; a
// tempo that is not a number of beats per minute leaves it off.
bool beat_light_on(beat_light& b, unsigned long time_ms, float bpm);

}  // namespace ostrevo::ui
