/*
 * Computes the echo train for a picture and picks how many seconds of it to show. The train is
 * filled with the filter gains at the frequency that fades slowest; its echo gains then give the
 * fade time, which together with the longer delay selects one of a fixed set of spans.
 */
#include "dsp/echo_span.hpp"

#include <algorithm>
#include <cmath>

namespace ostrevo {

namespace {

constexpr float PICTURE_FLOOR_GAIN = 1e-4f;  // -80 dB
constexpr double FADE_DB = 60.0;
// Must ascend: echo_train_span returns the first entry that is long enough.
constexpr double SPANS[] = {1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0, 12.0, ECHO_SPAN_LONGEST_SECONDS};

}  // namespace

void echo_train_for_picture(const echo_controls& controls, const echo_filters& filters,
                            double rate, echo_train& out)
{
    const double freq = echo_decay_compute(controls, filters, rate).freq;
    const path_gains gains = freq > 0.0 ? echo_filter_gains(filters, freq, rate) : path_gains{};
    echo_train_compute(controls, rate, 1.0f, ECHO_SPAN_LONGEST_SECONDS * rate, PICTURE_FLOOR_GAIN,
                       out, gains);
    out.levels_freq = freq;
}

echo_fade echo_train_fade(const echo_train& t, double rate)
{
    float loudest = 0.0f;
    for (uint32_t i = 0; i < t.count; ++i) {
        loudest = std::max(loudest, t.echoes[i].gain);
    }
    // 60 dB down is a thousandth of the loudest gain; an empty train gives 0 seconds and is not
    // endless.
    const double threshold = loudest * std::pow(10.0, -FADE_DB / 20.0);
    double last = 0.0;
    for (uint32_t i = 0; i < t.count; ++i) {
        if (t.echoes[i].gain >= threshold) {
            last = t.echoes[i].time / rate;
        }
    }
    // Still loud within one repeat of where the train was cut off (by the
    // span or by the capacity).
    const double cut = t.count == ECHO_TRAIN_CAPACITY ? t.echoes[t.count - 1].time / rate
                                                      : ECHO_SPAN_LONGEST_SECONDS;
    const double longest = std::max(t.delay_l, t.delay_r) / rate;
    const bool endless = t.count > 0 && last > cut - longest - 1e-9;
    return {endless, last};
}

double echo_train_span(const echo_train& t, double rate)
{
    const double longest = std::max(t.delay_l, t.delay_r) / rate;
    const echo_fade fade = echo_train_fade(t, rate);
    // A fade of 2.5 s with a longest delay of 0.5 s wants max(2.75, 1.1) = 2.75 s, which selects
    // the 3 s span.
    double wanted = fade.endless ? 4.0 * longest : std::max(fade.seconds * 1.1, 2.2 * longest);
    wanted = std::max(wanted, 1.0);
    for (const double s : SPANS) {
        if (s >= wanted) {
            return s;
        }
    }
    return ECHO_SPAN_LONGEST_SECONDS;
}

}  // namespace ostrevo
