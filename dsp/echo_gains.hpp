// Gains of the echo routing that the signal flow and every picture of the
// echoes share.
#pragma once

namespace ostrevo {

// Ping-pong: the sum of both inputs enters the left line at this gain.
inline constexpr float MONO_SUM_GAIN = 0.707f;
// Above this envelope the normaliser divides the envelope out, so a loud
// echo stays at about full scale.
inline constexpr float NORMALISER_THRESHOLD = 0.89f;
// Full scale: where the normaliser holds echoes that would grow past it.
inline constexpr float NORMALISER_CEILING = 1.0f;

}  // namespace ostrevo
