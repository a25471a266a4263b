#pragma once

#include <cstdint>

#include "engine/control_snapshot.hpp"
#include "plugin/delay_instance.hpp"

namespace ostrevo {

// One block: the block update (or, after a steady block whose controls
// all stand, the values kept from it), the per-sample flow and the
// store-back, under the processing floating-point mode, with the control
// values read for this run.
void run_block(delay_instance& self, const control_snapshot& controls, uint32_t n);

}  // namespace ostrevo
