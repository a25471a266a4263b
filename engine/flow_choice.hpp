// A variant of the per-sample loop, as chosen for one block.
#pragma once

#include <cstdint>

#include "engine/block_audio.hpp"
#include "engine/block_values.hpp"

namespace ostrevo {

struct echo_state;

using flow_function = void (*)(echo_state&, const block_values&, const block_audio&, uint32_t);

struct flow_choice {
    flow_function run;
    // The block leaves the instance as the next block finds it: running or
    // bypassed with every smoother at rest, nothing moves but the audio and
    // the oscillator, and the same variant holds for the next block too.
    bool steady;
};

}  // namespace ostrevo
