// The instance record, in one allocation: the port buffers (the LV2 glue's),
// the echo state (the engine's) and the steady-block cache that lets a run
// whose controls all stand skip the block update.
#pragma once

#include "engine/echo_state.hpp"
#include "engine/steady_block.hpp"
#include "plugin/port_buffers.hpp"

namespace ostrevo {

struct delay_instance {
    echo_state echo;
    steady_block steady;
    port_buffers ports;
    // The mixer-strip picture's state, made by the descriptor's instantiate
    // (NULL for instances made otherwise, or without memory for it).
    struct inline_display* display;
};

}  // namespace ostrevo
