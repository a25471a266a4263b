// Block-rate conditioning of the control ports.
#pragma once

#include <cstdint>

#include "engine/block_values.hpp"
#include "engine/control_snapshot.hpp"
#include "plugin/delay_instance.hpp"

namespace ostrevo {

// Reading rules of the control ports, exposed for tests.
float level_rule(float db);
float percent_rule(float percent);
float range_with_fallback(float value, float lower, float upper, float fallback);
// Truncation toward zero that saturates at the 32-bit range; NaN gives 0.
int32_t division_index(float value);

// From the run's control values: recomputes the targets whose ports moved,
// writes tempo_out, applies the switch-off rule and forms the block values.
block_values block_update(delay_instance& self, const control_snapshot& controls);

}  // namespace ostrevo
