// The steps of one run around the engine's block: the transport's latest
// tempo first, then each control port read once, the inputs' peaks where a
// host shares buffers, the block, the tempo output and the level meters.
// The plug-in's run and the runs it is held to (the plain flow, one build
// of the loop) share them, and differ only in the block.
#pragma once

#include "engine/control_snapshot.hpp"
#include "plugin/control_ports.hpp"
#include "plugin/delay_instance.hpp"
#include "plugin/level_meters.hpp"
#include "plugin/transport.hpp"

namespace ostrevo {

// `engine_block(controls)` runs the engine on the block; returns the
// control values the block ran with.
template <class EngineBlock>
[[gnu::always_inline]] inline control_snapshot instance_run(delay_instance& self, uint32_t n,
                                                            EngineBlock engine_block)
{
    port_buffers& ports = self.ports;
    if (ports.transport.sequence != nullptr) {
        transport_read(ports.transport, ports.tempo_from_transport);
    }
    const control_snapshot controls = control_snapshot_read(ports);
    const input_peaks in_peaks = level_meters_scan_inputs(ports, n);
    engine_block(controls);
    // Every run, so that a host that reconnects or refills the output
    // always reads the tempo the delay targets stand on.
    *ports.tempo_out = self.echo.caches.last_tempo;
    level_meters_write(ports, in_peaks, n);
    return controls;
}

}  // namespace ostrevo
