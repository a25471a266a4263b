// One block of the engine, from the run's control values to the outputs.
#pragma once

#include <cstdint>

#include "engine/block_audio.hpp"
#include "engine/control_snapshot.hpp"
#include "engine/echo_state.hpp"
#include "engine/flow_choice.hpp"
#include "engine/steady_block.hpp"

namespace ostrevo {

// The caller holds the processing floating-point mode around the call
// (`scoped_processing_fp_mode`), once for the whole run; the block is out
// of line, so none of its arithmetic can move across the mode's switches.
//
// The recovery from values that are not finite, the block update (or,
// after a steady block whose controls all stand, the values kept from it),
// the switch-off rule, the choice of the loop's variant and the loop
// itself, which stores its state back.
//
// True when the values kept from a steady block stood for this one: every
// control input then holds the bits it had in the run before.
bool run_block(echo_state& echo, steady_block& steady, const control_snapshot& controls,
               const block_audio& audio, uint32_t n);

// The same steps with a given flow in place of the chosen loop and without
// the steady-block shortcut (nothing is kept for it): how the plain flow,
// or one build of the loop, runs a block that the plug-in's run must match
// bit for bit. The flow gets no call for a block of no samples. False: the
// controls are not compared.
bool run_block(echo_state& echo, steady_block& steady, const control_snapshot& controls,
               const block_audio& audio, uint32_t n, flow_function flow);

}  // namespace ostrevo
