// The echoes that one impulse sets off: when each one sounds, on which side,
// and how loud. The plug-in's pictures are drawn from this, with the same
// reading rules and note-length arithmetic that set the sound.
#pragma once

#include <array>
#include <cstdint>

namespace ostrevo {

// The control values that decide the train, as the ports hold them.
struct echo_controls {
    float tempo_in_use;  // bpm
    float division_l;    // note value index, as the port holds it
    float division_r;
    float feedback;      // percent
    float crossfeed;     // percent
    float ping_pong;     // switch
    float wet_level;     // dB
    // The free times: a side whose mode is anything but 0 takes its time
    // in milliseconds, as the processing does; with the mode at 0 the
    // milliseconds are not read.
    float time_mode_l = 0.0f;
    float time_mode_r = 0.0f;
    float time_ms_l = 0.0f;
    float time_ms_r = 0.0f;
};

// The lengths of the two lines, in samples, after the capacity clamp.
struct echo_delays {
    float left;
    float right;
};
echo_delays echo_delays_of(const echo_controls& controls, double sample_rate);

// What one pass does with what a line holds: back into the same line
// (feedback) and across into the other one (cross-feed); ping-pong sends
// every echo across only.
struct echo_routing {
    float feedback;   // linear, the same on both sides
    float crossfeed;  // linear
};
echo_routing echo_routing_of(const echo_controls& controls);

// What the filters do to a steady tone, as magnitudes (1 where a path has
// no filter on).
struct path_gains {
    double input = 1.0;  // once, on the way in
    double loop = 1.0;   // on every pass through a line
};

enum class echo_side : uint8_t { left, right };

struct echo {
    double time;  // samples after the impulse
    float gain;   // at the output, linear, with the wet level
    echo_side side;
    bool held;    // the normaliser holds it at its ceiling
};

inline constexpr uint32_t ECHO_TRAIN_CAPACITY = 512;

struct echo_train {
    std::array<echo, ECHO_TRAIN_CAPACITY> echoes;  // in order of time
    uint32_t count;
    float delay_l;       // samples, after the capacity clamp
    float delay_r;
    float wet_gain;      // linear
    float ceiling_gain;  // the loudest an echo gets at the output, linear
    double levels_freq;  // Hz of the tone whose levels these are; 0: the filters left out
};

// The train of an impulse of height `source` on both inputs (a centred
// source; 1 is full scale), up to `horizon` samples and down to `floor_gain`
// (linear, in the lines, before the wet level).
// Feedback and cross-feed are taken as the plain gains they glide to; the
// normaliser as a ceiling that no echo passes; the filters as their
// magnitudes at one frequency, `filters` (unity leaves them out); the
// modulation is left out. Allocates nothing.
void echo_train_compute(const echo_controls& controls, double sample_rate, float source,
                        double horizon, float floor_gain, echo_train& out,
                        const path_gains& filters = {});

}  // namespace ostrevo
