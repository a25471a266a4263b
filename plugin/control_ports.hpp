// The control input ports of one run, read into the engine's snapshot.
#pragma once

#include "engine/control_snapshot.hpp"

namespace ostrevo {

struct port_buffers;

// Reads every control input port exactly once, a tempo from the host's
// transport taking the Host Tempo port's place.
control_snapshot control_snapshot_read(const port_buffers& ports);

}  // namespace ostrevo
