// A variant of the per-sample loop, as chosen for one block.
#pragma once

#include <cstdint>

#include "engine/block_values.hpp"

namespace ostrevo {

struct delay_instance;

using flow_function = void (*)(delay_instance&, const block_values&, uint32_t);

struct flow_choice {
    flow_function run;
    // The block leaves the instance as the next block finds it: running or
    // bypassed with every smoother at rest, nothing moves but the audio and
    // the oscillator, and the same variant holds for the next block too.
    bool steady;
};

}  // namespace ostrevo
