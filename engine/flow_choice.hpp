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
    bool steady;  // the block is steady (see engine/README.md)
};

}  // namespace ostrevo
