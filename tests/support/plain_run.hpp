// A run of the plug-in with the plain per-sample flow (or another flow) in
// place of the dispatched fast loop, and without the steady-block shortcut:
// what the plug-in's run must match, bit for bit. The port reading, the
// recovery, the block update and the switch-off rule are the plug-in's own.
#pragma once

#include <cstdint>

#include "engine/block_update.hpp"
#include "engine/engagement.hpp"
#include "engine/fp_mode.hpp"
#include "engine/plain_flow.hpp"
#include "engine/state_recovery.hpp"
#include "plugin/control_ports.hpp"
#include "plugin/delay_instance.hpp"
#include "plugin/transport.hpp"

namespace ostrevo::test {

// A run's steps around a given flow, which runs the block's samples with
// the block values (and gets no call for a block of none).
template <class Flow>
void run_with_flow(delay_instance& self, uint32_t n, Flow&& flow)
{
    port_buffers& ports = self.ports;
    if (ports.transport.sequence != nullptr) {
        transport_read(ports.transport, ports.tempo_from_transport);
    }
    const scoped_processing_fp_mode mode;
    const control_snapshot controls = control_snapshot_read(ports);
    if (state_recover_nonfinite(self.echo)) {
        self.steady.valid = false;
    }
    const block_values b = block_update(controls, self.echo.constants, self.echo.caches);
    switch_off_rule(self.echo.engage, controls.enable, controls.trails);
    if (n > 0) {
        flow(self.echo, b, ports.audio, n);
    }
    *ports.tempo_out = self.echo.caches.last_tempo;
}

inline void plain_run(delay_instance& self, uint32_t n)
{
    run_with_flow(self, n, plain_signal_flow);
}

}  // namespace ostrevo::test
