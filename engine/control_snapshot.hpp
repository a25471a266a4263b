// The control inputs of one run, each read from its port exactly once (by
// plugin/control_ports).
// Hosts may write port buffers from another thread while run is under way;
// everything a run decides comes from this one copy, so the values it acts
// on and the values it remembers are always the same.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "dsp/lanes.hpp"
#include "engine/free_time.hpp"

namespace ostrevo {

// Ports 4 to 31 and 34 to 37, in port order.
struct control_snapshot {
    float enable;
    float trails;
    float tempo_source;
    float ping_pong;
    float tempo;
    float host_tempo;  // the Host Tempo port (tempo_alt), or the transport's tempo
    float division_l;
    float division_r;
    float feedback;
    float crossfeed;
    float dry_level;
    float wet_level;
    float mod_enable;
    float mod_invert;
    float mod_depth_ms;
    float mod_rate;
    float in_lp_enable;
    float in_lp_freq;
    float in_lp_q;
    float in_hp_enable;
    float in_hp_freq;
    float in_hp_q;
    float loop_lp_enable;
    float loop_lp_freq;
    float loop_lp_q;
    float loop_hp_enable;
    float loop_hp_freq;
    float loop_hp_q;
    free_time_controls free_time;
};

inline constexpr uint32_t CONTROL_INPUT_COUNT = 32;
static_assert(sizeof(control_snapshot) == CONTROL_INPUT_COUNT * sizeof(float));

using control_bits = std::array<uint32_t, CONTROL_INPUT_COUNT>;

// The bits of every value, for comparisons in which -0 differs from 0 and
// a NaN equals itself.
inline control_bits control_snapshot_bits(const control_snapshot& c)
{
    return std::bit_cast<control_bits>(c);
}

// Whether any value's bits differ from `kept` (CONTROL_INPUT_COUNT words):
// inline, four values at a time, for the tests that every run makes.
[[gnu::always_inline]] inline bool control_snapshot_differs(const control_snapshot& c,
                                                            const uint32_t* kept)
{
    static_assert(CONTROL_INPUT_COUNT % 4 == 0);
    const auto* now = reinterpret_cast<const unsigned char*>(&c);
    lane_bits differ{};
#pragma GCC unroll 8
    for (uint32_t i = 0; i < CONTROL_INPUT_COUNT; i += 4) {
        lane_bits a, b;
        std::memcpy(&a, now + i * sizeof(float), sizeof a);
        std::memcpy(&b, kept + i, sizeof b);
        differ |= a ^ b;
    }
    return lanes_any_set(differ);
}

}  // namespace ostrevo
