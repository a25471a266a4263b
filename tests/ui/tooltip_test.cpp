// Each tooltip as drawn: the control's name, its port's comment word for
// word (the text the description has), its range and default as the
// control shows values; wrapped to its width and inside the canvas, clear
// of the control it tells of.
#include "ui/tooltip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/cairo_script.hpp"
#include "ui/draw_text.hpp"
#include "ui/theme.hpp"
#include "ui/value_text.hpp"

namespace ostrevo::ui {
namespace {

// Goes through format_value, so the parts looked for in a drawn range are formatted by the same
// function, not by a copy of its rules.
std::string shown(const control_info& c, float v)
{
    char text[32];
    format_value(c, v, text, sizeof text);
    return text;
}

// Strict comparisons: boxes that only share an edge do not overlap. With a ending at x = 10 and b
// starting there, 10 < 10 is false.
bool overlaps(const rect& a, const rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(Tooltip, NameCommentRangeAndDefaultAsDrawn)
{
    const layout l = make_layout();
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) {
        const control_info& c = CONTROLS[i];
        const port_info& p = PORT_TABLE[c.port];
        SCOPED_TRACE(c.symbol);
        // The checks below rely on the drawing order: the name first, the range last, and each
        // text between them one wrapped line of the comment.
        const std::vector<std::string> texts = test::texts_shown(test::cairo_script_of(
            BASE_WIDTH, BASE_HEIGHT, [&](cairo_t* cr) { draw_tooltip(cr, l, static_cast<int>(i)); }));
        // Stops the test here, since front() and back() need a text to exist and the comment needs
        // at least one line between them.
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts.front(), p.name);
        std::string comment;
        // Wrapping drops the space at each break, so one space is put back between lines to get
        // the port's comment again.
        for (size_t t = 1; t + 1 < texts.size(); ++t) {
            comment += (t > 1 ? " " : "") + texts[t];
        }
        EXPECT_EQ(comment, p.comment);
        const std::string& range = texts.back();
        for (const std::string& part : {shown(c, c.min), shown(c, c.max), "default " + shown(c, c.default_value)}) {
            if (c.kind != control_kind::menu) {
                EXPECT_NE(range.find(part), std::string::npos) << part << " in " << range;
            }
        }
    }
    // The ones a user reads most, word for word.
    const struct {
        uint32_t port;
        const char* range;
    } ranges[] = {
        {PORT_TEMPO, "20 bpm to 300 bpm, default 120 bpm"},
        {PORT_IN_LP_FREQ, "20 Hz to 20.0 kHz, default 12.0 kHz"},
        {PORT_DRY_LEVEL, "-96.0 dB to +12.0 dB, default +0.0 dB"},
        {PORT_ENABLE, "Off or On, default On"},
        {PORT_TEMPO_SOURCE, "Manual or Host, default Manual"},
        {PORT_DIVISION_L, "1/32T to 1/2., default 1/4"},
    };
    for (const auto& r : ranges) {
        // Ports and controls are numbered apart: subtracting FIRST_CONTROL_PORT turns a port into
        // its index in CONTROLS.
        EXPECT_STREQ(tooltip_content_of(static_cast<int>(r.port - FIRST_CONTROL_PORT)).range, r.range);
    }
}

TEST(Tooltip, WrappedInsideTheCanvasAndClearOfItsControl)
{
    const layout l = make_layout();
    // One pixel is enough, as the context serves only to measure text.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    // TAP_BUTTON is the last target and has its own rect in the layout; each target before it must
    // be a valid index into widgets.
    for (int target = 0; target <= TAP_BUTTON; ++target) {
        SCOPED_TRACE(target);
        const tooltip_shape s = shape_tooltip(cr, l, target);
        EXPECT_GE(s.lines.count, 2) << "a long comment takes lines";
        for (int i = 0; i < s.lines.count; ++i) {
            const text_line& tl = s.lines.lines[static_cast<size_t>(i)];
            // A line is a start and a length within the comment, with no terminator of its own, so
            // it is copied before text_width reads it as a C string.
            const std::string line(s.content.comment + tl.start, static_cast<size_t>(tl.length));
            EXPECT_LE(text_width(cr, line.c_str(), FONT_SIZE_TOOLTIP), TOOLTIP_TEXT_WIDTH) << line;
            EXPECT_NE(line.back(), ' ');
        }
        EXPECT_GE(s.box.x, 0.0);
        EXPECT_GE(s.box.y, 0.0);
        EXPECT_LE(s.box.x + s.box.w, BASE_WIDTH);
        EXPECT_LE(s.box.y + s.box.h, BASE_HEIGHT);
        const rect own = target == TAP_BUTTON ? l.tap : l.widgets[static_cast<size_t>(target)];
        EXPECT_FALSE(overlaps(s.box, own));
        // The box may lie below or above its control, and the smaller distance is the gap on the
        // side it took. For a control from y = 100 to 140 and a box from 144 to 244, the distances
        // are 4 and 144, so the gap is 4.
        EXPECT_LT(std::min(std::abs(s.box.y - (own.y + own.h)), std::abs(own.y - (s.box.y + s.box.h))),
                  5.0) << "next to it";
    }
    // The context holds its own reference to the surface, so both must be released.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(Tooltip, ABoxAtTheEdgesFlipsAndShifts)
{
    const layout l = make_layout();
    const int enable = PORT_ENABLE - FIRST_CONTROL_PORT;          // first row, at the left
    const int loop_hp_q = PORT_LOOP_HP_Q - FIRST_CONTROL_PORT;    // last row, at the right
    // The box size is given by hand, so the placement is tested without depending on fonts or on
    // the length of a comment.
    const rect below = tooltip_box(l, enable, 300.0, 100.0);
    EXPECT_GT(below.y, l.widgets[static_cast<size_t>(enable)].y) << "below";
    EXPECT_EQ(below.x, 4.0) << "shifted right";
    const rect above = tooltip_box(l, loop_hp_q, 300.0, 100.0);
    // The tolerance lets the box's bottom touch the control's top despite rounding.
    EXPECT_LT(above.y + above.h, l.widgets[static_cast<size_t>(loop_hp_q)].y + 1e-9) << "flipped";
    EXPECT_EQ(above.x + above.w, BASE_WIDTH - 4.0) << "shifted left";
    const rect tall = tooltip_box(l, enable, 300.0, 700.0);
    EXPECT_EQ(tall.y, 4.0) << "taller than the canvas: from its top";
}

TEST(Tooltip, WrapKeepsANumberWithItsUnit)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* cr = cairo_create(surface);
    const char* text = "fades out over 50 ms";
    // Wide enough for "50" to fit on the first line, so only the rule that keeps a number with its
    // unit can move it to the second.
    const double width = text_width(cr, "fades out over 50", FONT_SIZE_TOOLTIP) + 1.0;
    const text_lines lines = wrap_text(cr, text, FONT_SIZE_TOOLTIP, width);
    ASSERT_EQ(lines.count, 2);
    EXPECT_EQ(std::string(text + lines.lines[1].start, static_cast<size_t>(lines.lines[1].length)), "50 ms");
    const text_lines one = wrap_text(cr, "unbreakable", FONT_SIZE_TOOLTIP, 5.0);
    ASSERT_EQ(one.count, 1) << "a word wider than the width stands alone";
    EXPECT_EQ(one.lines[0].length, 11);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace ostrevo::ui
