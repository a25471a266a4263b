/*
 * Turns one run's control values into the settings and per-sample increments that the loop
 * consumes. Gain and tempo ports are compared with the values remembered in the caches, and a
 * target is converted again when its port has moved; the increments are then formed from the
 * targets on every call. The caches outlive the call, so a target and the value it came from have
 * to be stored together. No gain or length is smoothed here, only the goals they glide towards.
 */
#include "engine/block_update.hpp"

#include <cmath>
#include <limits>

#include "dsp/delay_capacity.hpp"
#include "dsp/smoothing.hpp"
#include "dsp/tempo_length.hpp"
#include "engine/free_time.hpp"

namespace ostrevo {

namespace {

constexpr float MOD_DEPTH_MIN_MS = 0.1f;
// Equal to the 5 ms that the modulation guard reserves; a deeper modulation could carry a read
// position past that room.
constexpr float MOD_DEPTH_MAX_MS = 5.0f;
constexpr float MOD_DEPTH_FALLBACK_MS = 2.0f;
constexpr float MOD_RATE_MIN_HZ = 0.1f;
constexpr float MOD_RATE_MAX_HZ = 3.0f;
constexpr float MOD_RATE_FALLBACK_HZ = 0.1f;
// While ping-pong is on the feedback cache is forgotten; NaN never equals a
// port value, so the first block without ping-pong converts the port again.
constexpr float FORGOTTEN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

block_values block_update(const control_snapshot& c, const echo_constants& constants,
                          block_caches& caches)
{
    block_values b{};
    const float enable = c.enable;
    const float ping_pong = c.ping_pong;
    const float division_l = c.division_l;
    const float division_r = c.division_r;
    const float crossfeed = c.crossfeed;
    const float dry_level = c.dry_level;
    const float wet_level = c.wet_level;
    const float mod_enable = c.mod_enable;
    b.enable = enable;
    b.ping_pong = ping_pong;
    b.mod_invert = c.mod_invert;
    b.in_lp = {c.in_lp_enable, c.in_lp_freq, c.in_lp_q};
    b.in_hp = {c.in_hp_enable, c.in_hp_freq, c.in_hp_q};
    b.loop_lp = {c.loop_lp_enable, c.loop_lp_freq, c.loop_lp_q};
    b.loop_hp = {c.loop_hp_enable, c.loop_hp_freq, c.loop_hp_q};

    b.tempo_in_use = tempo_in_use(c.tempo_source, c.tempo, c.host_tempo);
    // Comes before the comparison below because it is handed the same remembered divisions that
    // the comparison tests.
    free_time_leave(c.free_time, caches.free_time, caches.last_division_l, caches.last_division_r);

    // After a restart last_tempo is NaN, which equals nothing, so the first block forms both
    // lengths. At 120 bpm and 48000 Hz a beat is 24000 samples, and table index 6 (half a beat)
    // gives 12000.
    if (b.tempo_in_use != caches.last_tempo || division_l != caches.last_division_l ||
        division_r != caches.last_division_r) {
        const float length_l =
            tempo_delay_samples(division_index(division_l), constants.sample_rate, b.tempo_in_use);
        const float length_r =
            tempo_delay_samples(division_index(division_r), constants.sample_rate, b.tempo_in_use);
        caches.last_tempo = b.tempo_in_use;
        caches.last_division_l = division_l;
        caches.last_division_r = division_r;
        caches.target_delay_l = clamp_to_capacity(length_l, constants.modulation_guard);
        caches.target_delay_r = clamp_to_capacity(length_r, constants.modulation_guard);
    }
    // Has to follow the tempo lengths: it works on the same two targets, which a tempo change
    // would otherwise overwrite.
    free_time_targets(c.free_time, constants.sample_rate, constants.modulation_guard,
                      caches.free_time, caches.target_delay_l, caches.target_delay_r);
    if (dry_level != caches.last_dry_db) {
        caches.dry_target = level_rule(dry_level);
        caches.last_dry_db = dry_level;
    }
    if (wet_level != caches.last_wet_db) {
        caches.wet_target = level_rule(wet_level);
        caches.last_wet_db = wet_level;
    }

    // Ping-pong routes every echo across; same-side feedback takes no part.
    if (ping_pong != 0.0f) {
        // Only the target drops to 0, so the feedback gain glides down instead of jumping.
        caches.feedback_target = 0.0f;
        caches.last_feedback_pct = FORGOTTEN;
    } else {
        const float feedback = c.feedback;
        if (feedback != caches.last_feedback_pct) {
            caches.feedback_target = percent_rule(feedback);
            caches.last_feedback_pct = feedback;
        }
    }

    if (crossfeed != caches.last_crossfeed_pct) {
        caches.crossfeed_target = percent_rule(crossfeed);
        caches.last_crossfeed_pct = crossfeed;
    }

    b.mod_depth_in_use = range_with_fallback(c.mod_depth_ms, MOD_DEPTH_MIN_MS,
                                             MOD_DEPTH_MAX_MS, MOD_DEPTH_FALLBACK_MS);
    b.mod_rate_in_use =
        range_with_fallback(c.mod_rate, MOD_RATE_MIN_HZ, MOD_RATE_MAX_HZ, MOD_RATE_FALLBACK_HZ);

    // With trails, switching off stops feeding the lines; the echoes ring on.
    b.send_step = (enable == 0.0f && c.trails != 0.0f) ? 0.0f : SMOOTH_SHARE;
    b.dry_step = caches.dry_target * SMOOTH_SHARE;
    b.wet_step = caches.wet_target * SMOOTH_SHARE;
    b.feedback_step = caches.feedback_target * SMOOTH_SHARE;
    b.crossfeed_step = caches.crossfeed_target * SMOOTH_SHARE;
    // A step of exactly 0 is also what lets flow_features treat the oscillator as idle once the
    // depth has reached 0.
    b.depth_step = mod_enable != 0.0f ? b.mod_depth_in_use * SMOOTH_SHARE : 0.0f;
    // Lengths glide ten times slower than gains: a target of 12000 samples adds 12 per sample.
    b.delay_step_l = caches.target_delay_l * DELAY_SMOOTH_SHARE;
    b.delay_step_r = caches.target_delay_r * DELAY_SMOOTH_SHARE;
    b.fade_step = 1.0f / static_cast<float>(constants.fade_length);
    return b;
}

}  // namespace ostrevo
