// A typed value: the number, with or without the control's unit or a
// multiple of it, held to the port's range; or why it is no value.
#include "ui/value_entry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/layout.hpp"
#include "ui/value_text.hpp"

namespace ostrevo::ui {
namespace {

// Holds parse_entry to two promises. The first test runs a table in which each row pairs a port
// and a typed text with either the exact float it must give or the exact message it must fail
// with. The second goes the other way: it takes values along each knob's travel, prints them with
// format_value and feeds that text back to parse_entry. Both check ok before anything else,
// because it decides whether value or error is the field to compare.
struct entry_case {
    uint32_t port;
    const char* text;
    float value;        // when it is one
    const char* error;  // nullptr when it is a value
};

TEST(ValueEntry, TextToValueOrWhyNot)
{
    // Two rows differ by a single digit and sit on either side of the digit limit, while the
    // longer run of leading zeros passes, so those zeros do not count towards it. Hexadecimal and
    // exponents are not read: "0x10" is the number 0 followed by the unit "x10". A unit scales
    // before the range applies, so "0.003 s" becomes 3 ms and fits the depth, while "250 ms" is
    // held to 5.
    const entry_case cases[] = {
        {PORT_FEEDBACK, "25", 25.0f, nullptr},
        {PORT_FEEDBACK, "25 %", 25.0f, nullptr},
        {PORT_FEEDBACK, "  25%  ", 25.0f, nullptr},
        {PORT_FEEDBACK, "12.5", 12.5f, nullptr},
        {PORT_FEEDBACK, ".5", 0.5f, nullptr},
        {PORT_FEEDBACK, "150", 100.0f, nullptr},  // held to the range
        {PORT_FEEDBACK, "-0", 0.0f, nullptr},
        {PORT_MOD_DEPTH_MS, "2.5 ms", 2.5f, nullptr},
        {PORT_MOD_DEPTH_MS, "250", 5.0f, nullptr},
        {PORT_MOD_DEPTH_MS, "250 ms", 5.0f, nullptr},
        {PORT_MOD_DEPTH_MS, "0.003 s", 3.0f, nullptr},
        {PORT_TIME_MS_L, "250", 250.0f, nullptr},
        {PORT_TIME_MS_L, "250 ms", 250.0f, nullptr},
        {PORT_TIME_MS_R, "0.25 s", 250.0f, nullptr},
        {PORT_TIME_MS_R, "20 s", 16000.0f, nullptr},
        {PORT_TIME_MS_R, "0.5", 1.0f, nullptr},
        {PORT_WET_LEVEL, "-6 dB", -6.0f, nullptr},
        {PORT_WET_LEVEL, "+3db", 3.0f, nullptr},
        {PORT_WET_LEVEL, "-200", -96.0f, nullptr},
        {PORT_IN_LP_FREQ, "4k", 4000.0f, nullptr},
        {PORT_IN_LP_FREQ, "4 kHz", 4000.0f, nullptr},
        {PORT_IN_LP_FREQ, "1.5k", 1500.0f, nullptr},
        {PORT_IN_LP_FREQ, "250 Hz", 250.0f, nullptr},
        {PORT_IN_LP_FREQ, "250 HZ", 250.0f, nullptr},
        {PORT_IN_LP_FREQ, "40k", 20000.0f, nullptr},
        {PORT_IN_LP_FREQ, "5", 20.0f, nullptr},
        {PORT_TEMPO, "120 bpm", 120.0f, nullptr},
        {PORT_TEMPO, "97.5", 97.5f, nullptr},
        {PORT_IN_LP_Q, "0.5", 0.5f, nullptr},
        {PORT_FEEDBACK, "0000000000000000025", 25.0f, nullptr},
        {PORT_FEEDBACK, "33.3333333333333", 33.3333333333333f, nullptr},
        {PORT_FEEDBACK, "33.33333333333333", 0.0f, "too many digits"},
        {PORT_FEEDBACK, "abc", 0.0f, "not a number"},
        {PORT_FEEDBACK, "", 0.0f, "type a number"},
        {PORT_FEEDBACK, "   ", 0.0f, "type a number"},
        {PORT_FEEDBACK, "-", 0.0f, "not a number"},
        {PORT_FEEDBACK, ".", 0.0f, "not a number"},
        {PORT_FEEDBACK, "nan", 0.0f, "not a number"},
        {PORT_FEEDBACK, "inf", 0.0f, "not a number"},
        {PORT_FEEDBACK, "-inf", 0.0f, "not a number"},
        {PORT_FEEDBACK, "0x10", 0.0f, "unknown unit \"x10\""},
        {PORT_FEEDBACK, "1e3", 0.0f, "unknown unit \"e3\""},
        {PORT_FEEDBACK, "25 %x", 0.0f, "unknown unit \"%x\""},
        {PORT_FEEDBACK, "25 % 3", 0.0f, "unknown unit \"% 3\""},
        {PORT_FEEDBACK, "1.2.3", 0.0f, "unknown unit \".3\""},
        {PORT_WET_LEVEL, "5 Hz", 0.0f, "takes dB, not Hz"},
        {PORT_TEMPO, "4k", 0.0f, "takes bpm, not k"},
        {PORT_MOD_DEPTH_MS, "2 %", 0.0f, "takes ms, not %"},
        {PORT_IN_LP_Q, "2 dB", 0.0f, "takes no unit, not dB"},
    };
    for (const entry_case& ec : cases) {
        SCOPED_TRACE(std::string(PORT_TABLE[ec.port].symbol) + " \"" + ec.text + "\"");
        const entry_result r = parse_entry(control_at_port(ec.port), ec.text);
        if (ec.error == nullptr) {
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.value, ec.value);
            // Negative zero compares equal to zero, so the check above would let "-0" through with
            // its sign; only signbit tells the two apart.
            EXPECT_FALSE(std::signbit(r.value) && r.value == 0.0f) << "no negative zero";
        } else {
            EXPECT_FALSE(r.ok) << r.value;
            EXPECT_STREQ(r.error, ec.error);
        }
    }
}

// The entry opens with the value's own text: every knob reads it back as
// the value the text shows, over its whole range.
TEST(ValueEntry, TheValuesOwnTextReadsBack)
{
    for (const control_info& c : CONTROLS) {
        if (c.kind != control_kind::knob && c.kind != control_kind::log_knob) {
            continue;
        }
        // Both ends of the travel are included, in steps of 0.05; the divisor is a double, as an
        // integer division would give 0 for every step but the last.
        for (int i = 0; i <= 20; ++i) {
            const float v = position_to_value(c, i / 20.0);
            char text[32];
            format_value(c, v, text, sizeof text);
            SCOPED_TRACE(std::string(c.symbol) + " \"" + text + "\"");
            const entry_result r = parse_entry(c, text);
            ASSERT_TRUE(r.ok) << r.error;
            // The text is rounded, so the result is compared with the value as shown, not with v
            // itself. The tolerance grows with the value, about 1.2 at 12000, and the constant
            // keeps it above nothing at 0.
            EXPECT_NEAR(r.value, shown_value_of(c, v), 1e-4 * std::fabs(r.value) + 1e-6);
        }
    }
}

}  // namespace
}  // namespace ostrevo::ui
