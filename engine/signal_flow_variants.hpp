// The loop compiled once per instruction set, each build in a file of its
// own: a block's variant is chosen by the build that runs it.
#pragma once

#include <cstdint>

#include "engine/block_values.hpp"
#include "engine/flow_choice.hpp"
#include "engine/echo_state.hpp"

namespace ostrevo {

flow_choice flow_choose_baseline(const echo_state& self, const block_values& b);

#if defined(__x86_64__)
flow_choice flow_choose_x86_64_v3(const echo_state& self, const block_values& b);
#endif

}  // namespace ostrevo
