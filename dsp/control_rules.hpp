// Reading rules of the control values: how a port value becomes the gain,
// fraction or index that the processing (and any picture of it) uses.
#pragma once

#include <cstdint>

namespace ostrevo {

float level_rule(float db);
float percent_rule(float percent);
float range_with_fallback(float value, float lower, float upper, float fallback);
// Truncation toward zero that saturates at the 32-bit range; NaN gives 0.
int32_t division_index(float value);
// Only exactly 1 selects the alternative (host) tempo.
inline float tempo_in_use(float tempo_source, float tempo, float host_tempo)
{
    return tempo_source == 1.0f ? host_tempo : tempo;
}

}  // namespace ostrevo
