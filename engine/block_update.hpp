// Block-rate conditioning of the control inputs: what the per-sample flow
// needs from them, formed once per run.
#pragma once

#include "dsp/control_rules.hpp"
#include "engine/block_values.hpp"
#include "engine/control_snapshot.hpp"
#include "engine/echo_state.hpp"

namespace ostrevo {

// From the run's control values alone: recomputes the targets whose inputs
// moved (in `caches`, which keep them and the values they came from) and
// forms the block values. It reads and writes nothing else, so a test
// needs no instance for it.
block_values block_update(const control_snapshot& controls, const echo_constants& constants,
                          block_caches& caches);

}  // namespace ostrevo
