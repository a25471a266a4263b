#include "ui/tap_tempo.hpp"

#include <algorithm>
#include <cmath>

#include "ports/port_table.hpp"

namespace ostrevo::ui {

namespace {

constexpr double MS_PER_MINUTE = 60000.0;

}  // namespace

float tap_tempo_of(double mean_interval_ms)
{
    const port_info& tempo = PORT_TABLE[PORT_TEMPO];
    // Taps at one instant are as fast as it gets.
    const double bpm = mean_interval_ms > 0.0 ? MS_PER_MINUTE / mean_interval_ms : tempo.maximum;
    // Divided by ten, so that 117.6 is the float nearest 117.6.
    const double tenths = std::round(bpm * 10.0) / 10.0;
    return std::clamp(static_cast<float>(tenths), tempo.minimum, tempo.maximum);
}

int taps_counted(const tap_count& count, unsigned long time_ms)
{
    if (count.taps == 0) {
        return 0;
    }
    // Unsigned: a time before the last tap is a long pause too.
    return time_ms - count.times[static_cast<size_t>(count.taps - 1)] > TAP_PAUSE_MS ? 0 : count.taps;
}

bool tap(tap_count& count, unsigned long time_ms, float& tempo)
{
    count.taps = taps_counted(count, time_ms);
    if (count.taps == static_cast<int>(count.times.size())) {
        std::rotate(count.times.begin(), count.times.begin() + 1, count.times.end());
        --count.taps;
    }
    count.times[static_cast<size_t>(count.taps++)] = time_ms;
    if (count.taps < 2) {
        return false;
    }
    const double span = static_cast<double>(count.times[static_cast<size_t>(count.taps - 1)] - count.times[0]);
    tempo = tap_tempo_of(span / (count.taps - 1));
    return true;
}

void beat_restart(beat_light& b, unsigned long time_ms)
{
    b.beats = 0.0;
    b.at_ms = time_ms;
    b.started = true;
}

bool beat_light_on(beat_light& b, unsigned long time_ms, float bpm)
{
    if (!b.started) {
        beat_restart(b, time_ms);
    }
    if (!(bpm > 0.0f) || !std::isfinite(bpm)) {
        b.at_ms = time_ms;
        return false;
    }
    const double beat_ms = MS_PER_MINUTE / bpm;
    // Counted on from the last call, so that a new tempo goes on from
    // where the beat is.
    b.beats = std::fmod(b.beats + static_cast<double>(time_ms - b.at_ms) / beat_ms, 1.0);
    b.at_ms = time_ms;
    return b.beats * beat_ms < std::min(BEAT_LIGHT_MS, beat_ms * 0.5);
}

}  // namespace ostrevo::ui
