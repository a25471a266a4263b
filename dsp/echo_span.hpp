// What the pictures of the echo train show of it: how long the echoes take
// to fade, and the span of time to draw.
#pragma once

#include "dsp/echo_decay.hpp"
#include "dsp/echo_train.hpp"

namespace ostrevo {

inline constexpr double ECHO_SPAN_LONGEST_SECONDS = 16.0;

// The train the pictures draw: a full-scale centred source, every echo down
// to -80 dB within the longest span, its levels those of a tone at the
// frequency that fades slowest (echo_decay_compute's), filters included,
// which `out.levels_freq` names (0 when no loop filter is on: the levels
// of the pass band).
void echo_train_for_picture(const echo_controls& controls, const echo_filters& filters,
                            double sample_rate, echo_train& out);

// When the last echo of the drawn train within 60 dB of the loudest one
// sounds: what the span must show. (How fast the echoes fade for good, at
// the frequency that lasts longest, is echo_decay_compute's.)
struct echo_fade {
    bool endless;  // they are still that loud where the train was cut off
    double seconds;
};
echo_fade echo_train_fade(const echo_train& t, double sample_rate);

// A round span in seconds that shows the fade and at least two repeats of
// each side.
double echo_train_span(const echo_train& t, double sample_rate);

}  // namespace ostrevo
