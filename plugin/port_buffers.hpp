// The port buffers as the host connected them, and the storage behind the
// ones it left unconnected.
#pragma once

#include "engine/block_audio.hpp"
#include "ports/port_table.hpp"
#include "plugin/transport.hpp"
#include "plugin/transport_tempo.hpp"

namespace ostrevo {

// The level meter outputs, in port order; NULL where the host left one
// unconnected, which then costs nothing.
struct level_meter_ports {
    float* in_l;
    float* in_r;
    float* out_l;
    float* out_r;
};

struct port_buffers {
    // The audio ports: the host's buffers of the current block.
    block_audio audio;

    // The control inputs, by port index; the other entries stay unused.
    const float* controls[PORT_COUNT];
    float* tempo_out;
    level_meter_ports meters;

    // The transport port and what it has brought; the control snapshot
    // reads the tempo.
    transport_port transport;
    transport_tempo tempo_from_transport;

    // What a control port that the host leaves unconnected (or connects to
    // NULL) reads: its default. The tempo output then writes here too.
    float unconnected[PORT_COUNT];
};

}  // namespace ostrevo
