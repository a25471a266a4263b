// The loop compiled once per instruction set, each build in a file of its
// own: a block's variant is chosen by the build that runs it.
#pragma once

#include <cstdint>

#include "engine/block_values.hpp"
#include "plugin/delay_instance.hpp"

namespace ostrevo {

void signal_flow_baseline(delay_instance& self, const block_values& b, uint32_t n);

#if defined(__x86_64__)
void signal_flow_x86_64_v3(delay_instance& self, const block_values& b, uint32_t n);
#endif

}  // namespace ostrevo
