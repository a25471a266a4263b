#include "dsp/echo_train.hpp"

#include <algorithm>

#include "dsp/control_rules.hpp"
#include "dsp/delay_capacity.hpp"
#include "dsp/echo_gains.hpp"
#include "dsp/free_time_length.hpp"
#include "dsp/tempo_length.hpp"

namespace ostrevo {

namespace {

// Copies of one impulse that arrive on one side within half a sample of
// each other add up as one echo.
constexpr double SAME_TIME = 0.5;

struct arrival {
    double time;
    float gain;  // of the line signal, before the wet level
    echo_side side;
};

// A min-heap on time.
bool later(const arrival& a, const arrival& b)
{
    return a.time > b.time;
}

float side_delay(const echo_train& t, echo_side side)
{
    return side == echo_side::left ? t.delay_l : t.delay_r;
}

echo_side other(echo_side side)
{
    return side == echo_side::left ? echo_side::right : echo_side::left;
}

}  // namespace

echo_delays echo_delays_of(const echo_controls& c, double sample_rate)
{
    const auto guard = static_cast<uint32_t>(modulation_guard_samples(sample_rate));
    // The length the block update forms for the side's mode.
    const auto side = [&](float mode, float ms, float division) {
        return clamp_to_capacity(mode != 0.0f ? free_time_samples(ms, sample_rate)
                                              : tempo_delay_samples(division_index(division),
                                                                    sample_rate, c.tempo_in_use),
                                 guard);
    };
    return {side(c.time_mode_l, c.time_ms_l, c.division_l),
            side(c.time_mode_r, c.time_ms_r, c.division_r)};
}

echo_routing echo_routing_of(const echo_controls& c)
{
    return {c.ping_pong != 0.0f ? 0.0f : percent_rule(c.feedback), percent_rule(c.crossfeed)};
}

void echo_train_compute(const echo_controls& c, double sample_rate, float source,
                        double horizon, float floor_gain, echo_train& out,
                        const path_gains& filters)
{
    out.count = 0;
    out.levels_freq = 0.0;
    const echo_delays delays = echo_delays_of(c, sample_rate);
    out.delay_l = delays.left;
    out.delay_r = delays.right;
    out.wet_gain = level_rule(c.wet_level);
    out.ceiling_gain = NORMALISER_CEILING * out.wet_gain;

    const bool ping_pong = c.ping_pong != 0.0f;
    const echo_routing routing = echo_routing_of(c);
    const float feedback = routing.feedback;
    const float crossfeed = routing.crossfeed;
    const auto input_gain = static_cast<float>(filters.input);
    const auto loop_gain = static_cast<float>(filters.loop);
    // A delay that is not a positive finite length makes no train to show.
    if (!(out.delay_l >= 1.0f) || !(out.delay_r >= 1.0f)) {
        return;
    }
    source *= input_gain;

    // Each arrival leaves at most two, so this many are ever pending.
    std::array<arrival, ECHO_TRAIN_CAPACITY + 2> pending;
    std::size_t n = 0;
    auto push = [&](double time, float gain, echo_side side) {
        if (gain > floor_gain && time <= horizon && n < pending.size()) {
            pending[n++] = {time, gain, side};
            std::push_heap(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n), later);
        }
    };
    auto pop = [&]() {
        std::pop_heap(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n), later);
        return pending[--n];
    };

    if (ping_pong) {
        push(out.delay_l, MONO_SUM_GAIN * (source + source), echo_side::left);
    } else {
        push(out.delay_l, source, echo_side::left);
        push(out.delay_r, source, echo_side::right);
    }

    while (n > 0 && out.count < ECHO_TRAIN_CAPACITY) {
        const arrival first = pop();
        // Everything that lands with it, on either side, joins it.
        float gain[2] = {0.0f, 0.0f};
        gain[static_cast<int>(first.side)] = first.gain;
        while (n > 0 && pending[0].time - first.time < SAME_TIME) {
            const arrival a = pop();
            gain[static_cast<int>(a.side)] += a.gain;
        }
        // What a line returns passes the loop filters before anything else.
        gain[0] *= loop_gain;
        gain[1] *= loop_gain;
        for (const echo_side side : {echo_side::left, echo_side::right}) {
            const float g = gain[static_cast<int>(side)];
            if (g == 0.0f || out.count >= ECHO_TRAIN_CAPACITY) {
                continue;
            }
            const bool held = g > NORMALISER_CEILING;
            const float line = held ? NORMALISER_CEILING : g;
            out.echoes[out.count++] = {first.time, line * out.wet_gain, side, held};
            // Back into its own line, and across into the other one.
            push(first.time + side_delay(out, side), line * feedback, side);
            push(first.time + side_delay(out, other(side)), line * crossfeed, other(side));
        }
    }
}

}  // namespace ostrevo
