// The per-sample signal flow of one block: the dispatch to the fast loop
// built for this processor, in the variant that the block calls for.
#pragma once

#include <cstdint>

#include "engine/block_values.hpp"
#include "engine/flow_choice.hpp"
#include "engine/block_audio.hpp"
#include "engine/echo_state.hpp"

namespace ostrevo {

// Instruction sets the loop is built for; both give bit-identical output.
enum class flow_isa {
    baseline,  // any x86-64 (or the native baseline elsewhere)
    x86_64_v3,  // AVX2 with hardware fused multiply-add
};

// Whether this processor has the instructions of x86-64-v3, as the loop's
// vector build uses them; whether its sines also match libm is asked apart.
bool processor_has_x86_64_v3();

// The best instruction set this processor runs.
flow_isa flow_isa_available();

// The variant of the loop for a block with the values of its block update.
flow_choice signal_flow_choose(const echo_state& self, const block_values& b);
flow_choice signal_flow_choose_with(flow_isa isa, const echo_state& self,
                                   const block_values& b);

// Runs the n samples of a block with the values of its block update, in a
// chosen instruction set, which must be available, and stores the advanced
// state back into the record.
void signal_flow_with(flow_isa isa, echo_state& self, const block_values& b,
                      const block_audio& audio, uint32_t n);

}  // namespace ostrevo
