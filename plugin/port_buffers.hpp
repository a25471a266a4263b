// The port buffers as the host connected them, and the storage behind the
// ones it left unconnected.
#pragma once

#include "engine/block_audio.hpp"
#include "plugin/ports.hpp"
#include "plugin/transport.hpp"
#include "plugin/transport_tempo.hpp"

namespace ostrevo {

struct port_buffers {
    // Audio ports 0 to 3: the host's buffers of the current block.
    block_audio audio;

    // Control ports 4 to 32, in index order.
    const float* enable;
    const float* trails;
    const float* tempo_source;
    const float* ping_pong;
    const float* tempo;
    const float* tempo_alt;
    const float* division_l;
    const float* division_r;
    const float* feedback;
    const float* crossfeed;
    const float* dry_level;
    const float* wet_level;
    const float* mod_enable;
    const float* mod_invert;
    const float* mod_depth_ms;
    const float* mod_rate;
    const float* in_lp_enable;
    const float* in_lp_freq;
    const float* in_lp_q;
    const float* in_hp_enable;
    const float* in_hp_freq;
    const float* in_hp_q;
    const float* loop_lp_enable;
    const float* loop_lp_freq;
    const float* loop_lp_q;
    const float* loop_hp_enable;
    const float* loop_hp_freq;
    const float* loop_hp_q;
    float* tempo_out;

    // Port 33 and what it has brought; the control snapshot reads the tempo.
    transport_port transport;
    transport_tempo tempo_from_transport;

    // What a control port that the host leaves unconnected (or connects to
    // NULL) reads: its default. The tempo output then writes here too.
    float unconnected[PORT_CONTROLS_END];
};

}  // namespace ostrevo
