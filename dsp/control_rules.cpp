/*
 * Turns raw control values into gains, fractions and indices through independent, stateless
 * functions that clamp, replace or saturate input outside their range.
 */
#include "dsp/control_rules.hpp"

#include <cmath>
#include <limits>

namespace ostrevo {

namespace {

constexpr float LEVEL_MAX_DB = 12.0f;
constexpr float LEVEL_MAX_GAIN = 4.0f;
constexpr float LEVEL_MIN_DB = -96.0f;
constexpr float LN_10_OVER_20 = 0.115129255f;
constexpr float PERCENT_FULL = 99.0f;

}  // namespace

float level_rule(float db)
{
    // Just above 12 dB the gain steps to 4; at 12 itself the exponential gives about 3.98.
    if (db > LEVEL_MAX_DB) {
        return LEVEL_MAX_GAIN;
    }
    if (db < LEVEL_MIN_DB) {
        return 0.0f;
    }
    return expf(db * LN_10_OVER_20);
}

float percent_rule(float percent)
{
    if (percent > PERCENT_FULL) {
        return 1.0f;
    }
    if (percent < 0.0f) {
        return 0.0f;
    }
    return percent * 0.01f;
}

float range_with_fallback(float value, float lower, float upper, float fallback)
{
    // A NaN fails both comparisons, so it comes back unchanged, not as the fallback.
    if (value < lower || value > upper) {
        return fallback;
    }
    return value;
}

int32_t division_index(float value)
{
    // A float holds 2^31 exactly but not 2^31 - 1, hence the >= test.
    constexpr float TWO_POW_31 = 2147483648.0f;
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= TWO_POW_31) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < -TWO_POW_31) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

}  // namespace ostrevo
