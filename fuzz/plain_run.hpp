// A run of the plug-in with the plain per-sample flow (or another flow) in
// place of the dispatched fast loop, and without the steady-block shortcut:
// what the plug-in's run must match, bit for bit. The run's steps and the
// engine's are the plug-in's own; the fuzzer's twin and the tests run
// through it alike.
#pragma once

#include <cstdint>

#include "engine/flow_choice.hpp"
#include "engine/plain_flow.hpp"
#include "engine/run.hpp"
#include "plugin/instance_run.hpp"

namespace ostrevo::test {

// A run's steps around a given flow, which runs the block's samples with
// the block values (and gets no call for a block of none).
inline void run_with_flow(delay_instance& self, uint32_t n, flow_function flow)
{
    instance_run(self, n, [&](const control_snapshot& c) {
        return run_block(self.echo, self.steady, c, self.ports.audio, n, flow);
    });
}

inline void plain_run(delay_instance& self, uint32_t n)
{
    run_with_flow(self, n, plain_signal_flow);
}

}  // namespace ostrevo::test
