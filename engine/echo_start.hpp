// The echo state's two beginnings: the constants of a sample rate, once per
// instance, and the start of processing, at every activation.
#pragma once

#include "engine/echo_state.hpp"

namespace ostrevo {

// False when the rate is unusable: not a finite number above 0, or so large
// that a constant would not fit its 32-bit field.
bool echo_constants_for_rate(double sample_rate, echo_constants& constants);

// What the block update starts from after an activation: every target at
// silence but the half-second lengths, and the tempo and level caches set
// so that the first block converts those ports. The divisions stay as
// cached.
void block_caches_restart(block_caches& caches, const echo_constants& constants);

// Silence and the half-second default lengths, priming from the start of
// the lines; what the lines hold counts as cleared.
void echo_state_start(echo_state& echo);

}  // namespace ostrevo
