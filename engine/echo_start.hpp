// The echo state's two beginnings: the constants of a sample rate, once per
// instance, and the start of processing, at every activation.
#pragma once

#include "engine/echo_state.hpp"

namespace ostrevo {

// False when the rate is unusable: not a finite number above 0, or so large
// that a constant would not fit its 32-bit field.
bool echo_constants_for_rate(double sample_rate, echo_constants& constants);

// What the block update starts from after an activation: every target at
// silence but the half-second lengths; the level caches at values that
// convert to those targets, and the tempo cache at one that no tempo
// equals, so that the first block forms the lengths whatever the tempo and
// the divisions are. The divisions stay as cached.
void block_caches_restart(block_caches& caches, const echo_constants& constants);

// The memory of what the wet path has heard: the envelopes back to 0 and
// every filter section reset. An activation starts from it, and so does
// the sample that leaves the bypass, so that nothing from before the bypass
// rings on in a filter or holds an envelope up.
void echo_filters_and_envelopes_restart(echo_state& echo);

// Silence and the half-second default lengths, priming from the start of
// the lines; what the lines hold counts as cleared.
void echo_state_start(echo_state& echo);

}  // namespace ostrevo
