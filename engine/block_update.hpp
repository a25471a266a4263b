// Block-rate conditioning of the control ports.
#pragma once

#include <cstdint>

#include "engine/block_values.hpp"
#include "plugin/delay_instance.hpp"

namespace ostrevo {

// Reading rules of the control ports, exposed for tests.
float level_rule(float db);
float percent_rule(float percent);
float range_with_fallback(float value, float lower, float upper, float fallback);
// Truncation toward zero that saturates at the 32-bit range; NaN gives 0.
int32_t division_index(float value);

// Reads every control port once, recomputes the targets whose ports moved
// (writing tempo_out when the delay targets are recomputed), applies the
// switch-off rule and forms the block values.
block_values block_update(delay_instance& self);

}  // namespace ostrevo
