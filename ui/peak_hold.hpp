// The peak hold line of a level meter: the highest reading stays for a
// while, then falls back toward the readings; a higher reading holds anew.
// Free of any window system and on a clock the caller gives.
#pragma once

#include <cstdint>

namespace ostrevo::ui {

inline constexpr unsigned long PEAK_HOLD_MS = 1500;
inline constexpr double PEAK_FALL_DB_PER_S = 20.0;
inline constexpr float PEAK_FLOOR_DB = -90.0f;  // the meters' silence

struct peak_hold {
    float held_db = PEAK_FLOOR_DB;
    unsigned long since_ms = 0;  // when it was reached
};

// The line as it stands at `now_ms`: the held peak for PEAK_HOLD_MS, then
// falling at PEAK_FALL_DB_PER_S down to the floor.
float peak_hold_shown(const peak_hold& h, unsigned long now_ms);

// A reading at `now_ms`, in dB: one at or above the line holds anew; NaN
// is dropped.
void peak_hold_reading(peak_hold& h, float db, unsigned long now_ms);

}  // namespace ostrevo::ui
