/*
 * Stores only the peak and its time and works out the fall on demand, so a reading is compared
 * with the line as it stands now, not with the old peak.
 */
#include "ui/peak_hold.hpp"

#include <algorithm>
#include <cmath>

namespace ostrevo::ui {

float peak_hold_shown(const peak_hold& h, unsigned long now_ms)
{
    const unsigned long held = now_ms - h.since_ms;
    if (held <= PEAK_HOLD_MS) {
        return h.held_db;
    }
    // A peak of -6 dB seen 2000 ms later is 500 ms past the hold: 10 dB fallen, so -16.
    const double fallen = PEAK_FALL_DB_PER_S * static_cast<double>(held - PEAK_HOLD_MS) / 1000.0;
    return static_cast<float>(std::max(static_cast<double>(h.held_db) - fallen,
                                       static_cast<double>(PEAK_FLOOR_DB)));
}

void peak_hold_reading(peak_hold& h, float db, unsigned long now_ms)
{
    if (std::isnan(db)) {
        return;
    }
    if (db >= peak_hold_shown(h, now_ms)) {
        h.held_db = db;
        h.since_ms = now_ms;
    }
}

}  // namespace ostrevo::ui
