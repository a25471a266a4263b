#include "engine/block_update.hpp"

#include <cmath>
#include <limits>

#include "dsp/delay_capacity.hpp"
#include "dsp/tempo_length.hpp"
#include "engine/engagement.hpp"

namespace ostrevo {

namespace {

constexpr float MOD_DEPTH_MIN_MS = 0.1f;
constexpr float MOD_DEPTH_MAX_MS = 5.0f;
constexpr float MOD_DEPTH_FALLBACK_MS = 2.0f;
constexpr float MOD_RATE_MIN_HZ = 0.1f;
constexpr float MOD_RATE_MAX_HZ = 3.0f;
constexpr float MOD_RATE_FALLBACK_HZ = 0.1f;
constexpr float SMOOTH_SHARE = 0.01f;
constexpr float DELAY_SMOOTH_SHARE = 0.001f;
// While ping-pong is on the feedback cache is forgotten; NaN never equals a
// port value, so the first block without ping-pong converts the port again.
constexpr float FORGOTTEN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

block_values block_update(delay_instance& self, const control_snapshot& c)
{
    block_values b{};
    const float enable = c.enable;
    const float trails = c.trails;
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

    b.tempo_in_use = tempo_in_use(c.tempo_source, c.tempo, c.tempo_alt);

    if (b.tempo_in_use != self.last_tempo || division_l != self.last_division_l ||
        division_r != self.last_division_r) {
        const float length_l =
            tempo_delay_samples(division_index(division_l), self.sample_rate, b.tempo_in_use);
        const float length_r =
            tempo_delay_samples(division_index(division_r), self.sample_rate, b.tempo_in_use);
        self.last_tempo = b.tempo_in_use;
        self.last_division_l = division_l;
        self.last_division_r = division_r;
        self.target_delay_l = clamp_to_capacity(length_l, self.guard);
        self.target_delay_r = clamp_to_capacity(length_r, self.guard);
    }
    // Every run, so that a host that reconnects or refills the output
    // always reads the tempo the delay targets stand on.
    *self.tempo_out = self.last_tempo;

    if (dry_level != self.last_dry_db) {
        self.dry_target = level_rule(dry_level);
        self.last_dry_db = dry_level;
    }
    if (wet_level != self.last_wet_db) {
        self.wet_target = level_rule(wet_level);
        self.last_wet_db = wet_level;
    }

    // Ping-pong routes every echo across; same-side feedback takes no part.
    if (ping_pong != 0.0f) {
        self.feedback_target = 0.0f;
        self.last_feedback_pct = FORGOTTEN;
    } else {
        const float feedback = c.feedback;
        if (feedback != self.last_feedback_pct) {
            self.feedback_target = percent_rule(feedback);
            self.last_feedback_pct = feedback;
        }
    }

    if (crossfeed != self.last_crossfeed_pct) {
        self.crossfeed_target = percent_rule(crossfeed);
        self.last_crossfeed_pct = crossfeed;
    }

    b.mod_depth_in_use = range_with_fallback(c.mod_depth_ms, MOD_DEPTH_MIN_MS,
                                             MOD_DEPTH_MAX_MS, MOD_DEPTH_FALLBACK_MS);
    b.mod_rate_in_use =
        range_with_fallback(c.mod_rate, MOD_RATE_MIN_HZ, MOD_RATE_MAX_HZ, MOD_RATE_FALLBACK_HZ);

    switch_off_rule(self.engage, enable, trails);

    // With trails, switching off stops feeding the lines; the echoes ring on.
    b.send_step = (enable == 0.0f && trails != 0.0f) ? 0.0f : SMOOTH_SHARE;
    b.dry_step = self.dry_target * SMOOTH_SHARE;
    b.wet_step = self.wet_target * SMOOTH_SHARE;
    b.feedback_step = self.feedback_target * SMOOTH_SHARE;
    b.crossfeed_step = self.crossfeed_target * SMOOTH_SHARE;
    b.depth_step = mod_enable != 0.0f ? b.mod_depth_in_use * SMOOTH_SHARE : 0.0f;
    b.delay_step_l = self.target_delay_l * DELAY_SMOOTH_SHARE;
    b.delay_step_r = self.target_delay_r * DELAY_SMOOTH_SHARE;
    b.fade_step = 1.0f / static_cast<float>(self.fade_length);
    return b;
}

}  // namespace ostrevo
