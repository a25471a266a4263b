#include "engine/echo_start.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "dsp/delay_capacity.hpp"
#include "engine/engagement.hpp"
#include "engine/fp_mode.hpp"

namespace ostrevo {

namespace {

constexpr double FADE_SECONDS = 0.05;
constexpr double TWO_PI = 6.283185307179586;
// 1 / (5 ms) and 1 / (100 ms), with the milliseconds taken in single precision.
constexpr double ENV_ATTACK_PER_SECOND = 199.9999905005102;
constexpr double ENV_RELEASE_PER_SECOND = 9.99999952502551;
// -ln 100: the envelope closes 99 % of a step within its time constant.
constexpr float MINUS_LN_100 = -4.6051702f;
constexpr double INITIAL_DELAY_SECONDS = 0.5;
// NaN never equals a tempo in use, not even a NaN one.
constexpr float NO_TEMPO = std::numeric_limits<float>::quiet_NaN();

float envelope_coefficient(double sample_rate, double per_second)
{
    const float a = static_cast<float>((1.0 / sample_rate) * per_second);
    return expf(a * MINUS_LN_100);
}

}  // namespace

bool echo_constants_for_rate(double sr, echo_constants& constants)
{
    // The constants must not depend on the caller's rounding mode.
    const scoped_processing_fp_mode mode;
    if (!(sr > 0.0) || !std::isfinite(sr)) {
        return false;
    }
    const double fade_length = std::ceil(sr * FADE_SECONDS);
    const double guard = modulation_guard_samples(sr);
    if (fade_length > static_cast<double>(INT32_MAX) || guard > static_cast<double>(UINT32_MAX)) {
        return false;
    }
    constants.sample_rate = sr;
    constants.fade_length = static_cast<int32_t>(fade_length);
    constants.modulation_guard = static_cast<uint32_t>(guard);
    constants.lfo_increment_per_hz =
        static_cast<float>(TWO_PI / static_cast<double>(static_cast<float>(sr)));
    constants.env_attack = envelope_coefficient(sr, ENV_ATTACK_PER_SECOND);
    constants.env_release = envelope_coefficient(sr, ENV_RELEASE_PER_SECOND);
    return true;
}

void block_caches_restart(block_caches& c, const echo_constants& constants)
{
    c.last_tempo = NO_TEMPO;
    // Below the -96 dB floor, so they convert to a target of 0.
    c.last_dry_db = -97.0f;
    c.last_wet_db = -97.0f;
    c.last_crossfeed_pct = 0.0f;
    c.last_feedback_pct = 0.0f;
    c.dry_target = 0.0f;
    c.wet_target = 0.0f;
    c.crossfeed_target = 0.0f;
    c.feedback_target = 0.0f;
    const auto half_second = static_cast<float>(constants.sample_rate * INITIAL_DELAY_SECONDS);
    c.target_delay_l = half_second;
    c.target_delay_r = half_second;
    free_time_restart(c.free_time);
}

void echo_state_start(echo_state& self)
{
    // The half-second targets are computed: not in the caller's mode.
    const scoped_processing_fp_mode mode;
    // Every gain, length and envelope and the oscillator at 0, priming from
    // the start of the lines. The lines count as cleared: the old audio is
    // never written over here.
    echo_carried start{};
    start.engage = ENGAGE_PRIMING;
    start.lines_fresh = true;
    self.carried = start;
    echo_filters_and_envelopes_restart(self);

    block_caches_restart(self.caches, self.constants);
}

void echo_filters_and_envelopes_restart(echo_state& self)
{
    self.carried.env = stereo{0.0f, 0.0f};
    for (biquad* section : {&self.loop_lp_l, &self.loop_lp_r, &self.loop_hp_l, &self.loop_hp_r,
                            &self.in_lp_l, &self.in_lp_r, &self.in_hp_l, &self.in_hp_r}) {
        biquad_reset(*section);
    }
}

}  // namespace ostrevo
