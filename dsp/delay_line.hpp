// The two delay lines: the interpolated read, the shared write index, the
// cursors and stretches of the fast reads, and the lines' restart.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/stereo.hpp"

namespace ostrevo {

// Samples per delay line at every sample rate (16 s at 48 kHz).
inline constexpr int32_t DELAY_LINE_LENGTH = 769000;

// Where a read falls: the slot of the earlier of the two samples it
// interpolates between, and how far on towards the next one.
struct line_position {
    bool inside;  // false: the position cannot be brought into the line
    int32_t index;
    float frac;
};

// The read position `delay` samples (less `offset`) behind the write index,
// formed in double: near the end of the line a float steps by a sixteenth
// of a sample. A position that one wrap step cannot bring into the line (it
// comes only from a negative or NaN tempo, or a NaN rate) is not inside.
[[gnu::always_inline]] inline line_position delay_line_position(int32_t write_pos, float delay,
                                                                float offset)
{
    constexpr auto LENGTH = static_cast<double>(DELAY_LINE_LENGTH);
    double p = (static_cast<double>(offset) - static_cast<double>(delay)) +
               static_cast<double>(write_pos);
    if (p < 0.0) {
        p = p + LENGTH;
    }
    if (p >= LENGTH) {
        p = p - LENGTH;
    }
    if (!(p >= 0.0 && p < LENGTH)) {
        return {false, 0, 0.0f};
    }
    const auto i = static_cast<int32_t>(p);
    return {true, i, static_cast<float>(p - static_cast<double>(i))};
}

// The slot after `index`, around the ring.
[[gnu::always_inline]] inline int32_t delay_line_next(int32_t index)
{
    return index < DELAY_LINE_LENGTH - 1 ? index + 1 : 0;
}

// Interpolated read; a position outside the line reads silence rather than
// memory outside it. `lines_fresh`: the lines were restarted (activation, or
// leaving the bypass) and the write index has not yet gone once round since,
// so the slots at and past it hold audio from before the restart, which
// counts as cleared: each of the two samples read there is taken as 0.
[[gnu::always_inline]] inline float delay_line_read(const float* line, int32_t write_pos,
                                                    float delay, float offset, bool lines_fresh)
{
    const line_position p = delay_line_position(write_pos, delay, offset);
    if (!p.inside) {
        return 0.0f;
    }
    const int32_t next_index = delay_line_next(p.index);
    float cur = line[p.index];
    float next = line[next_index];
    if (lines_fresh) {
        cur = p.index >= write_pos ? 0.0f : cur;
        next = next_index >= write_pos ? 0.0f : next;
    }
    return std::fma(p.frac, next - cur, cur);
}

// Both lines' interpolations side by side, each lane as the scalar one.
[[gnu::always_inline]] inline stereo delay_lines_interpolate(stereo cur, stereo next, stereo frac)
{
    return stereo_fma(frac, next - cur, cur);
}

// A read that moves on by exactly one slot per sample, for a block in which
// the delay stands still and no modulation moves it: its fraction never
// changes. That holds only while the position comes out exact, see
// delay_line_cursor_exact.
struct line_cursor {
    int32_t index;
    int32_t next;
    float frac;
};

// True when write_pos - delay is exact in double for every write index, so
// that a cursor started at any sample reads exactly where delay_line_read
// would. A delay below 2^-8 (but not 0) has bits too fine for that next to
// a large write index.
[[gnu::always_inline]] inline bool delay_line_cursor_exact(float delay)
{
    constexpr float FINEST_EXACT = 1.0f / 256.0f;
    return delay == 0.0f ||
           (delay >= FINEST_EXACT && delay < static_cast<float>(DELAY_LINE_LENGTH));
}

[[gnu::always_inline]] inline line_cursor delay_line_cursor(int32_t write_pos, float delay)
{
    const line_position p = delay_line_position(write_pos, delay, 0.0f);
    return {p.index, delay_line_next(p.index), p.frac};
}

// Slots from `index` to the end of the line.
[[gnu::always_inline]] inline uint32_t delay_line_room(int32_t index)
{
    return static_cast<uint32_t>(DELAY_LINE_LENGTH - index);
}

// How many of the next `wanted` samples can run with every index of the
// write and of both cursors moving on by one, none passing the end of its
// line: within such a stretch the lines are walked without a wrap test.
[[gnu::always_inline]] inline uint32_t delay_lines_stretch(uint32_t wanted, int32_t write_pos,
                                                          const line_cursor& l,
                                                          const line_cursor& r)
{
    // A tree of minima, not a chain: this sits before the first read.
    return std::min(std::min(std::min(wanted, delay_line_room(write_pos)),
                             std::min(delay_line_room(l.index), delay_line_room(l.next))),
                    std::min(delay_line_room(r.index), delay_line_room(r.next)));
}

// How many samples ago the slot at `index` was written; 0 for the slot about
// to be written, which a read takes before the write.
[[gnu::always_inline]] inline uint32_t delay_line_age(int32_t write_pos, int32_t index)
{
    const int32_t age = write_pos - index;
    return static_cast<uint32_t>(age < 0 ? age + DELAY_LINE_LENGTH : age);
}

// How many of the next `wanted` samples can take all their reads before any
// of their writes: none of them reads a slot that an earlier one of them
// writes.
[[gnu::always_inline]] inline uint32_t delay_lines_reach(uint32_t wanted, int32_t write_pos,
                                                        const line_cursor& l, const line_cursor& r)
{
    // An age of 0 limits nothing: as unsigned, age - 1 wraps it to the top.
    const auto limit = [write_pos](int32_t index) {
        return delay_line_age(write_pos, index) - 1u;
    };
    const uint32_t nearest =
        std::min(std::min(limit(l.index), limit(l.next)), std::min(limit(r.index), limit(r.next)));
    return nearest < wanted ? nearest + 1u : wanted;
}

// How far behind the write index the reads of a block may fall, for
// lengths gliding from `delay` towards `target` and offsets of at most
// `guard`. A length never glides past its resting value, which lies within
// 500 of its own last-place units of the target, so every read stays
// between the smallest and the largest of the lengths and targets, widened
// by the guard and a margin for those roundings. Lengths at rest
// (`lengths_rest`) stay where they are, and only the read position's own
// roundings need a margin. NaN lengths give NaN.
struct read_span {
    double nearest;  // samples behind the write index, at least
    double farthest;  // at most
};

// The lengths alone: the least and the most either may come to.
[[gnu::always_inline]] inline read_span delay_lengths_span(float delay_l, float target_l,
                                                           float delay_r, float target_r,
                                                           bool lengths_rest)
{
    if (lengths_rest) {
        // A position formed in double from the two floats and the index is
        // exact to far less than a sample.
        constexpr double ROUNDING_MARGIN = 2.0;  // samples
        return {std::min(static_cast<double>(delay_l), static_cast<double>(delay_r)) -
                    ROUNDING_MARGIN,
                std::max(static_cast<double>(delay_l), static_cast<double>(delay_r)) +
                    ROUNDING_MARGIN};
    }
    const double nearest = std::min({static_cast<double>(delay_l), static_cast<double>(target_l),
                                     static_cast<double>(delay_r), static_cast<double>(target_r)});
    const double farthest = std::max({static_cast<double>(delay_l), static_cast<double>(target_l),
                                      static_cast<double>(delay_r), static_cast<double>(target_r)});
    // Samples: a few for the read position's own roundings, and far more
    // than the resting values' distance from their targets.
    const double margin = 8.0 + farthest / 1024.0;
    return {nearest - margin, farthest + margin};
}

[[gnu::always_inline]] inline read_span delay_lines_read_span(float delay_l, float target_l,
                                                              float delay_r, float target_r,
                                                              uint32_t guard, bool lengths_rest)
{
    const read_span lengths =
        delay_lengths_span(delay_l, target_l, delay_r, target_r, lengths_rest);
    return {lengths.nearest - static_cast<double>(guard),
            lengths.farthest + static_cast<double>(guard)};
}

// How many of the next `wanted` samples can take all their reads before any
// of their writes, for reads that move (see delay_lines_read_span). A length
// that is not a number, or whose reads could reach round the ring, allows
// one sample only.
[[gnu::always_inline]] inline uint32_t delay_lines_moving_reach(uint32_t wanted, float delay_l,
                                                               float target_l, float delay_r,
                                                               float target_r, uint32_t guard)
{
    const read_span span =
        delay_lines_read_span(delay_l, target_l, delay_r, target_r, guard, false);
    if (!(span.nearest >= 1.0) || !(span.farthest < static_cast<double>(DELAY_LINE_LENGTH))) {
        return 1;
    }
    return span.nearest < static_cast<double>(wanted) ? static_cast<uint32_t>(span.nearest)
                                                       : wanted;
}

// An index moved on by `count` slots, at most its room.
[[gnu::always_inline]] inline int32_t delay_line_skip(int32_t index, uint32_t count)
{
    const int32_t moved = index + static_cast<int32_t>(count);
    return moved == DELAY_LINE_LENGTH ? 0 : moved;
}

[[gnu::always_inline]] inline void delay_line_cursor_skip(line_cursor& c, uint32_t count)
{
    c.index = delay_line_skip(c.index, count);
    c.next = delay_line_skip(c.next, count);
}

// Both lines' values at one slot each. A value that is not finite is
// stored as 0, so one overflow or bad input sample cannot poison every
// later echo.
[[gnu::always_inline]] inline void delay_lines_store(float* slot_l, float* slot_r, stereo values)
{
    const stereo kept = stereo_select(stereo_finite(values), values, stereo_splat(0.0f));
    *slot_l = kept[0];
    *slot_r = kept[1];
}

// Stores both values and moves the write index on. Once it has gone round,
// every slot holds audio written since the lines were restarted.
[[gnu::always_inline]] inline void delay_lines_write(float* line_l, float* line_r,
                                                   int32_t& write_pos, bool& lines_fresh,
                                                   float write_l, float write_r)
{
    delay_lines_store(line_l + write_pos, line_r + write_pos, stereo{write_l, write_r});
    if (write_pos > DELAY_LINE_LENGTH - 2) {
        write_pos = 0;
        lines_fresh = false;
    } else {
        write_pos = write_pos + 1;
    }
}

// Whether a block may read slots that the lines' restart counts as cleared:
// only with the lines fresh, and then unless every read stays behind the
// write index without wrapping round to the old audio past it.
[[gnu::always_inline]] inline bool delay_lines_may_read_cleared(bool lines_fresh,
                                                                int32_t write_pos, float delay_l,
                                                                float target_l, float delay_r,
                                                                float target_r, uint32_t guard,
                                                                bool lengths_rest)
{
    if (!lines_fresh) {
        return false;
    }
    const read_span span =
        delay_lines_read_span(delay_l, target_l, delay_r, target_r, guard, lengths_rest);
    return !(span.nearest >= 1.0 && span.farthest <= static_cast<double>(write_pos));
}

// Samples until the write index has passed every read of fresh lines, as
// delay_lines_may_read_cleared bounds them now (at least 1; `wanted` where
// that is not in sight): from there on the reads stay on new audio.
[[gnu::always_inline]] inline uint32_t delay_lines_clear_within(uint32_t wanted, int32_t write_pos,
                                                                float delay_l, float target_l,
                                                                float delay_r, float target_r,
                                                                uint32_t guard, bool lengths_rest)
{
    const read_span span =
        delay_lines_read_span(delay_l, target_l, delay_r, target_r, guard, lengths_rest);
    const double ahead = std::ceil(span.farthest - static_cast<double>(write_pos));
    if (!(span.nearest >= 1.0) || !(ahead < static_cast<double>(wanted))) {
        return wanted;
    }
    return ahead < 1.0 ? 1 : static_cast<uint32_t>(ahead);
}

}  // namespace ostrevo
