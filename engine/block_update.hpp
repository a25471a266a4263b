// Block-rate conditioning of the control ports.
#pragma once

#include <cstdint>

#include "dsp/control_rules.hpp"
#include "engine/block_values.hpp"
#include "engine/control_snapshot.hpp"
#include "plugin/delay_instance.hpp"

namespace ostrevo {

// From the run's control values: recomputes the targets whose ports moved,
// writes tempo_out, applies the switch-off rule and forms the block values.
block_values block_update(delay_instance& self, const control_snapshot& controls);

}  // namespace ostrevo
