// Every control reads with its unit, and note values and the tempo source
// by the processing's own reading rules.
#include "ui/value_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrevo::ui {
namespace {

// Compares format_value with exact texts, one row per port and value, then spot-checks
// division_long_name and format_seconds. Ports are given as plain numbers that control_at_port
// resolves, so the rows depend on the port numbering.
struct text_case {
    uint32_t port;
    float value;
    const char* text;
};

TEST(ValueText, EachControlWithItsUnit)
{
    // Odd values are covered too: 8.7 reads as note value 8, 15 and -1 fall back to the quarter,
    // and a tempo source of 0.999 or 2 is still Manual. Times change unit with size: 250 stays in
    // ms, 1250 becomes 1.25 s.
    const text_case cases[] = {
        {4, 1.0f, "On"},          {4, -1.0f, "On"},         {5, 0.0f, "Off"},
        {6, 1.0f, "Host"},        {6, 0.999f, "Manual"},    {6, 2.0f, "Manual"},
        {8, 120.0f, "120 bpm"},   {9, 97.5f, "97.5 bpm"},   {10, 8.0f, "1/8."},
        {10, 8.7f, "1/8."},       {11, 15.0f, "1/4"},       {11, -1.0f, "1/4"},
        {11, 13.0f, "1/32T"},     {12, 35.0f, "35 %"},      {13, 100.0f, "100 %"},
        {14, 0.0f, "+0.0 dB"},    {15, -6.0f, "-6.0 dB"},   {18, 2.0f, "2.00 ms"},
        {19, 0.5f, "0.50 Hz"},    {21, 12000.0f, "12.0 kHz"}, {27, 5000.0f, "5.00 kHz"},
        {24, 60.0f, "60 Hz"},     {22, 0.707f, "0.707"},    {31, 1.4f, "1.4"},
        {34, 0.0f, "Note"},       {35, 1.0f, "ms"},         {34, -1.0f, "ms"},
        {36, 250.0f, "250 ms"},   {37, 1250.0f, "1.25 s"},  {36, 12500.0f, "12.5 s"},
        {37, 1.0f, "1 ms"},
    };
    for (const text_case& tc : cases) {
        char text[32];
        format_value(control_at_port(tc.port), tc.value, text, sizeof text);
        EXPECT_EQ(std::string(text), tc.text) << control_at_port(tc.port).symbol << " " << tc.value;
    }
    EXPECT_STREQ(division_long_name(8), "dotted eighth");
    EXPECT_STREQ(division_long_name(99), "quarter");
    char seconds[16];
    // The argument is in seconds, unlike the time ports above, which hold milliseconds.
    format_seconds(0.375, seconds, sizeof seconds);
    EXPECT_STREQ(seconds, "375 ms");
    format_seconds(3.0, seconds, sizeof seconds);
    EXPECT_STREQ(seconds, "3.00 s");
}

}  // namespace
}  // namespace ostrevo::ui
