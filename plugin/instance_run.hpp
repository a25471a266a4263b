// The steps of one run around the engine's block: the transport's latest
// tempo first, then each control port read once, the inputs' peaks where a
// host shares buffers, the block, the tempo output, the level meters and
// what the inline display is handed. The plug-in's run and the runs it is
// held to (the plain flow, one build of the loop) share them, and differ
// only in the block.
#pragma once

#include "engine/control_snapshot.hpp"
#include "engine/fp_mode.hpp"
#include "plugin/control_ports.hpp"
#include "plugin/delay_instance.hpp"
#include "plugin/inline_display.hpp"
#include "plugin/level_meters.hpp"
#include "plugin/transport.hpp"

namespace ostrevo {

// `engine_block(controls)` runs the engine on the block, and says whether
// every control stood as in the run before (see run_block): the inline
// display then has nothing new to compare.
//
// The processing floating-point mode is switched once for the whole run,
// and the host's mode and flags are back on return. Every step that
// computes is out of line, so that no arithmetic moves across the switches;
// the reads of the ports and the tempo output only copy.
template <class EngineBlock>
[[gnu::always_inline]] inline void instance_run(delay_instance& self, uint32_t n,
                                                EngineBlock engine_block)
{
    const scoped_processing_fp_mode mode;
    port_buffers& ports = self.ports;
    if (ports.transport.sequence != nullptr) {
        transport_read(ports.transport, ports.tempo_from_transport);
    }
    const control_snapshot controls = control_snapshot_read(ports);
    const input_peaks in_peaks = level_meters_scan_inputs(ports, n);
    const bool controls_as_before = engine_block(controls);
    // Every run, so that a host that reconnects or refills the output
    // always reads the tempo the delay targets stand on.
    *ports.tempo_out = self.echo.caches.last_tempo;
    level_meters_write(ports, in_peaks, n);
    if (self.display != nullptr) {
        inline_display_publish(*self.display, controls, controls_as_before, self.echo.carried, n);
    }
}

}  // namespace ostrevo
