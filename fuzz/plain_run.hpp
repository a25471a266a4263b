// A run of the plug-in with the plain per-sample flow (or another flow) in
// place of the dispatched fast loop, and without the steady-block shortcut:
// what the plug-in's run must match, bit for bit. The port reading and the
// engine's steps are the plug-in's own; the fuzzer's twin and the tests run
// through it alike.
#pragma once

#include <cstdint>

#include "engine/flow_choice.hpp"
#include "engine/plain_flow.hpp"
#include "engine/run.hpp"
#include "plugin/control_ports.hpp"
#include "plugin/delay_instance.hpp"
#include "plugin/transport.hpp"

namespace ostrevo::test {

// A run's steps around a given flow, which runs the block's samples with
// the block values (and gets no call for a block of none).
inline void run_with_flow(delay_instance& self, uint32_t n, flow_function flow)
{
    port_buffers& ports = self.ports;
    if (ports.transport.sequence != nullptr) {
        transport_read(ports.transport, ports.tempo_from_transport);
    }
    const control_snapshot controls = control_snapshot_read(ports);
    run_block(self.echo, self.steady, controls, ports.audio, n, flow);
    *ports.tempo_out = self.echo.caches.last_tempo;
}

inline void plain_run(delay_instance& self, uint32_t n)
{
    run_with_flow(self, n, plain_signal_flow);
}

}  // namespace ostrevo::test
