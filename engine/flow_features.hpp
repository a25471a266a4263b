// The feature bits of a block: what holds for the whole of it, found once
// before its first sample, and which variant of the loop it therefore takes.
#pragma once

#include "dsp/biquad.hpp"
#include "dsp/delay_line.hpp"
#include "dsp/smoothing.hpp"
#include "engine/block_values.hpp"
#include "engine/echo_state.hpp"
#include "engine/engagement.hpp"

namespace ostrevo {

enum flow_feature : unsigned {
    FLOW_IN_LP = 1u << 0,
    FLOW_IN_HP = 1u << 1,
    FLOW_LOOP_LP = 1u << 2,
    FLOW_LOOP_HP = 1u << 3,
    FLOW_PING_PONG = 1u << 4,
    // Depth at exactly 0 and gliding nowhere: the oscillator stays at rest
    // for the whole block (offsets 0, phase held at 0).
    FLOW_MOD_IDLE = 1u << 5,
    // Running at the start of the block, and so for all of it: no state
    // changes inside a block but at the start, and the fade factor is 1.
    // Or fading, with every sample heard: in or out (a fade-out's samples
    // end with its last faded one, see the scheduler), a factor on each
    // read. Every filter in use is past its warm-up, too, and no read
    // reaches a slot that the lines' restart counts as cleared: a block in
    // which one does goes sample by sample, as a block that is not running.
    FLOW_RUNNING = 1u << 6,
    // Settled (see engine/README.md). With the oscillator idle as well, each
    // read position steps on by exactly one slot per sample.
    FLOW_SETTLED = 1u << 7,
    FLOW_VARIANTS = 1u << 8,
    // Bypassed with the effect switched off: nothing but the dry path for
    // the whole block, whatever the other switches say.
    FLOW_BYPASS_HOLD = FLOW_VARIANTS,
    // The same with the dry gain already at unity's resting value.
    FLOW_BYPASS_RESTING = FLOW_VARIANTS + 1,
    FLOW_TABLE_SIZE = FLOW_VARIANTS + 2,
};

// A block can be settled only if it runs throughout.
inline constexpr unsigned FLOW_SETTLED_NEEDS = FLOW_RUNNING;

[[gnu::always_inline]] inline bool flow_settled(const echo_state& self, const block_values& b)
{
    const echo_carried& s = self.carried;
    return smoother_resting(s.crossfeed_gain, SMOOTH_KEEP, b.crossfeed_step) &&
           smoother_resting(s.send_gain, SMOOTH_KEEP, b.send_step) &&
           smoother_resting(s.wet_gain, SMOOTH_KEEP, b.wet_step) &&
           smoother_resting(s.feedback_gain, SMOOTH_KEEP, b.feedback_step) &&
           dry_gain_resting(s.dry_gain, b.dry_step) &&
           smoother_resting(s.delay_l, DELAY_KEEP, b.delay_step_l) &&
           smoother_resting(s.delay_r, DELAY_KEEP, b.delay_step_r);
}

// The loop is instantiated only for combinations that flow_features can
// give: a settled block is always a running one.
constexpr unsigned flow_canonical(unsigned f)
{
    if (f >= FLOW_BYPASS_HOLD || (f & FLOW_SETTLED_NEEDS) == FLOW_SETTLED_NEEDS) {
        return f;
    }
    return f & ~static_cast<unsigned>(FLOW_SETTLED);
}

[[gnu::always_inline]] inline unsigned flow_features(const echo_state& self, const block_values& b)
{
    const echo_carried& s = self.carried;
    if (s.engage == ENGAGE_BYPASSED && b.enable == 0.0f) {
        return dry_gain_resting(s.dry_gain, BYPASS_DRY_STEP) ? FLOW_BYPASS_RESTING
                                                              : FLOW_BYPASS_HOLD;
    }
    unsigned f = 0;
    f |= b.in_lp.enable != 0.0f ? FLOW_IN_LP : 0u;
    f |= b.in_hp.enable != 0.0f ? FLOW_IN_HP : 0u;
    f |= b.loop_lp.enable != 0.0f ? FLOW_LOOP_LP : 0u;
    f |= b.loop_hp.enable != 0.0f ? FLOW_LOOP_HP : 0u;
    f |= b.ping_pong != 0.0f ? FLOW_PING_PONG : 0u;
    f |= (s.mod.mod_depth == 0.0f && b.depth_step == 0.0f) ? FLOW_MOD_IDLE : 0u;
    const auto warm = [](const biquad& left, const biquad& right) {
        return left.warmup > 2 && right.warmup > 2;
    };
    const bool filters_warm = ((f & FLOW_IN_LP) == 0 || warm(self.in_lp_l, self.in_lp_r)) &&
                              ((f & FLOW_IN_HP) == 0 || warm(self.in_hp_l, self.in_hp_r)) &&
                              ((f & FLOW_LOOP_LP) == 0 || warm(self.loop_lp_l, self.loop_lp_r)) &&
                              ((f & FLOW_LOOP_HP) == 0 || warm(self.loop_hp_l, self.loop_hp_r));
    const block_caches& c = self.caches;
    const bool reads_cleared = delay_lines_may_read_cleared(
        s.lines_fresh, s.write_pos, s.delay_l, c.target_delay_l, s.delay_r, c.target_delay_r,
        self.constants.modulation_guard,
        delay_lengths_resting(s.delay_l, s.delay_r, b.delay_step_l, b.delay_step_r));
    const bool heard = s.engage == ENGAGE_RUNNING || s.engage == ENGAGE_FADE_IN ||
                       (s.engage == ENGAGE_FADE_OUT && s.fade_pos > 0);
    f |= heard && filters_warm && !reads_cleared ? FLOW_RUNNING : 0u;
    // Settled with an idle oscillator, the reads walk the lines by whole
    // slots, which needs lengths whose read positions come out exact.
    if ((f & FLOW_SETTLED_NEEDS) == FLOW_SETTLED_NEEDS && flow_settled(self, b) &&
        ((f & FLOW_MOD_IDLE) == 0 ||
         (delay_line_cursor_exact(s.delay_l) && delay_line_cursor_exact(s.delay_r)))) {
        f |= FLOW_SETTLED;
    }
    return f;
}

// Whether a block of these features, starting in this engagement, is
// steady (see engine/README.md). The next block's variant may differ only
// where an idle depth has reached 0, and then gives the same output. A
// fade moves on from block to block.
constexpr bool flow_steady(unsigned f, int32_t engage)
{
    return f == FLOW_BYPASS_RESTING ||
           (f < FLOW_VARIANTS && (f & FLOW_SETTLED) != 0 && engage == ENGAGE_RUNNING);
}

}  // namespace ostrevo
