// The per-sample signal flow of one block.
#pragma once

#include <cstdint>

#include "engine/block_values.hpp"
#include "plugin/delay_instance.hpp"

namespace ostrevo {

// Runs the n samples of a block with the values of its block update and
// stores the advanced state back into the record.
void signal_flow(delay_instance& self, const block_values& b, uint32_t n);

}  // namespace ostrevo
