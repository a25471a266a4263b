// The UI's drawing on cairo image surfaces, without X: the echo bars stand
// at the columns of their times, and each filter curve passes -3 dB at its
// cutoff.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/echo_bars.hpp"
#include "tests/support/view_script.hpp"
#include "ui/echo_map.hpp"
#include "ui/filter_plot.hpp"
#include "ui/theme.hpp"
#include "ui/view.hpp"

namespace ostrevo::ui {
namespace {

struct picture {
    cairo_surface_t* surface;
    int width, height;
    explicit picture(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)), width(w), height(h)
    {
    }
    ~picture() { cairo_surface_destroy(surface); }
    picture(const picture&) = delete;
    picture& operator=(const picture&) = delete;

    uint32_t at(int x, int y) const
    {
        cairo_surface_flush(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        uint32_t p;
        std::memcpy(&p, data + y * stride + x * 4, 4);
        return p & 0xffffffu;
    }
    bool near(int x, int y, colour c, int tolerance = 40) const
    {
        const uint32_t p = at(x, y);
        const int r = static_cast<int>((p >> 16) & 0xff) - static_cast<int>(c.r * 255);
        const int g = static_cast<int>((p >> 8) & 0xff) - static_cast<int>(c.g * 255);
        const int b = static_cast<int>(p & 0xff) - static_cast<int>(c.b * 255);
        return std::abs(r) + std::abs(g) + std::abs(b) < tolerance;
    }
};

void draw_whole(picture& pic, const ui_model& m)
{
    echo_train train{};
    model_echo_train(m, train);
    cairo_t* cr = cairo_create(pic.surface);
    draw_view(cr, pic.width, pic.height, make_layout(), m, train, pointer_state{});
    cairo_destroy(cr);
}

struct bar_case {
    const char* what;
    float division_l, division_r;
    float feedback;
    double left_seconds, right_seconds;  // the note values at 120 bpm, worked out by hand
    float free_ms_r = 0.0f;               // the right side in milliseconds; 0: on its note value
};

TEST(EchoMapDrawing, BarsStandAtTheColumnsOfTheirTimes)
{
    const bar_case cases[] = {
        {"1/4 against a dotted eighth", 3.0f, 8.0f, 35.0f, 0.5, 0.375},
        {"an eighth against a quarter triplet", 6.0f, 4.0f, 50.0f, 0.25, 1.0 / 3.0},
        {"a half note against a sixteenth given as 9.9", 0.0f, 9.9f, 30.0f,
         1.0, 0.125},
        {"1/4 against a free 300 ms", 3.0f, 8.0f, 35.0f, 0.5, 0.3, 300.0f},
    };
    const layout l = make_layout();
    for (const bar_case& bc : cases) {
        ui_model m = ui_model_default(48000.0);
        m.values[10] = bc.division_l;
        m.values[11] = bc.division_r;
        m.values[12] = bc.feedback;
        m.values[15] = 0.0f;
        m.values[PORT_TIME_MODE_R] = bc.free_ms_r != 0.0f ? 1.0f : 0.0f;
        m.values[PORT_TIME_MS_R] = bc.free_ms_r;
        picture pic(static_cast<int>(BASE_WIDTH), static_cast<int>(BASE_HEIGHT));
        draw_whole(pic, m);
        echo_train train{};
        model_echo_train(m, train);
        const echo_map_geometry g = echo_map_geometry_for(l.echo_map, echo_train_span(train, 48000.0));

        for (int lane = 0; lane < 2; ++lane) {
            const double delay = lane == 0 ? bc.left_seconds : bc.right_seconds;
            // Every bar louder than -50 dB crosses this row.
            const double row_db = -50.0;
            const int row = static_cast<int>(g.y_of(lane, row_db));
            const std::vector<double> bars = test::bar_columns(
                [&](int x, int y) { return pic.at(x, y); }, row, static_cast<int>(g.plot.x),
                static_cast<int>(g.plot.x + g.plot.w), lane);
            // With feedback only, the n-th echo of a side falls n delays in,
            // 20 log10(feedback) dB below the one before.
            std::vector<double> expected;
            const double step_db = 20.0 * std::log10(bc.feedback / 100.0);
            for (int n = 1; n * delay <= g.horizon && (n - 1) * step_db > row_db; ++n) {
                expected.push_back(g.x_of(n * delay));
            }
            ASSERT_EQ(bars.size(), expected.size()) << bc.what << ", lane " << lane;
            for (size_t i = 0; i < bars.size(); ++i) {
                EXPECT_NEAR(bars[i], expected[i], 1.0) << bc.what << ", lane " << lane << ", bar " << i;
            }
        }
    }
}

TEST(EchoMapDrawing, TheSpanShowsTheFade)
{
    // The defaults: 35 % feedback, the slower side a quarter note: 60 dB
    // down after seven repeats, 3.5 s, on a 4 s span.
    ui_model m = ui_model_default(48000.0);
    echo_train train{};
    model_echo_train(m, train);
    const echo_fade fade = echo_train_fade(train, 48000.0);
    EXPECT_FALSE(fade.endless);
    EXPECT_NEAR(fade.seconds, 3.5, 1e-9);
    EXPECT_EQ(echo_train_span(train, 48000.0), 4.0);

    m.values[12] = 100.0f;
    model_echo_train(m, train);
    EXPECT_TRUE(echo_train_fade(train, 48000.0).endless);
}

// The factory preset "Dark Dub Echo" (bundle/presets.ttl), as the UI holds
// it.
ui_model dark_dub_echo()
{
    ui_model m = ui_model_default(48000.0);
    const std::pair<uint32_t, float> values[] = {
        {PORT_TEMPO_SOURCE, 0.0f},    {PORT_TEMPO, 75.0f},        {PORT_DIVISION_L, 5.0f},
        {PORT_DIVISION_R, 5.0f},      {PORT_FEEDBACK, 78.0f},     {PORT_CROSSFEED, 10.0f},
        {PORT_WET_LEVEL, -5.0f},      {PORT_IN_LP_ENABLE, 0.0f},  {PORT_IN_HP_ENABLE, 0.0f},
        {PORT_LOOP_LP_ENABLE, 1.0f},  {PORT_LOOP_LP_FREQ, 1800.0f}, {PORT_LOOP_LP_Q, 0.9f},
        {PORT_LOOP_HP_ENABLE, 1.0f},  {PORT_LOOP_HP_FREQ, 300.0f},  {PORT_LOOP_HP_Q, 0.707f},
    };
    for (const auto& [port, value] : values) {
        m.values[port] = value;
    }
    return m;
}

// The drawn text that begins with `start`, or "" when none does.
std::string drawn_text_starting(const std::vector<std::string>& texts, const std::string& start)
{
    for (const std::string& t : texts) {
        if (t.rfind(start, 0) == 0) {
            return t;
        }
    }
    return "";
}

TEST(EchoMapDrawing, TheFadeLabelGivesTheTimeAtTheFrequencyThatLastsLongest)
{
    // Dark Dub Echo falls 60 dB in minutes (its loop filters take their
    // share on every pass), slowest between its high-pass and its
    // resonant low-pass; the map's levels are those of that frequency.
    {
        const std::vector<std::string> texts = test::texts_shown(test::view_script(dark_dub_echo()));
        const std::string fade = drawn_text_starting(texts, "60 dB in ");
        ASSERT_NE(fade, "") << "no fade time drawn";
        EXPECT_NE(fade.find(" min "), std::string::npos) << fade;
        const size_t at = fade.find(" at ");
        ASSERT_NE(at, std::string::npos) << fade;
        const std::string freq = fade.substr(at + 4);
        EXPECT_TRUE(freq == "1.1 kHz" || freq.find(" Hz") != std::string::npos) << fade;
        EXPECT_EQ(drawn_text_starting(texts, "levels at "), "levels at " + freq);
        EXPECT_EQ(drawn_text_starting(texts, "repeats"), "");
    }
    struct label_case {
        const char* what;
        float feedback;
        float loop_lp;      // the loop low-pass, which the defaults switch on
        const char* start;  // of the label
        bool levels_named;
    };
    // The defaults' slower side repeats every half second at 35 %:
    // 60 / (20 log10(1 / 0.35)) = 6.58 repeats, 3.3 s.
    const label_case cases[] = {
        {"full feedback, no loop filter", 100.0f, 0.0f, "repeats without end", false},
        {"no feedback", 0.0f, 1.0f, "one echo, no repeats", true},
        {"35 % feedback, no loop filter", 35.0f, 0.0f, "60 dB in 3.3 s", false},
    };
    for (const label_case& lc : cases) {
        ui_model m = ui_model_default(48000.0);
        m.values[PORT_FEEDBACK] = lc.feedback;
        m.values[PORT_LOOP_LP_ENABLE] = lc.loop_lp;
        const std::vector<std::string> texts = test::texts_shown(test::view_script(m));
        const std::string label = drawn_text_starting(texts, lc.start);
        EXPECT_NE(label, "") << lc.what;
        EXPECT_EQ(label.find(" at "), std::string::npos) << lc.what << ": " << label;
        EXPECT_EQ(drawn_text_starting(texts, "levels at ") != "", lc.levels_named) << lc.what;
    }
}

// A side in milliseconds heads its lane with its time, and its time sets
// the fade as it sets the echoes.
TEST(EchoMapDrawing, AFreeTimeHeadsItsLane)
{
    struct free_case {
        float mode_l, ms_l, mode_r, ms_r;
        const char* left;
        const char* right;
        const char* fade;  // at the defaults' 35 %: 6.58 repeats of the slower side; nullptr: not checked
        double rate = 48000.0;
    };
    const float nan = std::nanf("");
    const free_case cases[] = {
        {0.0f, 500.0f, 1.0f, 250.0f, "LEFT  1/4  quarter  500 ms", "RIGHT  250 ms (free)", "60 dB in 3.3 s"},
        {1.0f, 1250.0f, 0.0f, 375.0f, "LEFT  1.25 s (free)", "RIGHT  1/8.  dotted eighth  375 ms",
         "60 dB in 8.2 s"},
        {1.0f, 250.0f, 1.0f, 200.0f, "LEFT  250 ms (free)", "RIGHT  200 ms (free)", "60 dB in 1.6 s"},
        // A mode of NaN counts as milliseconds, as the processing reads it.
        {nan, 2.0f, 0.0f, 375.0f, "LEFT  2 ms (free)", "RIGHT  1/8.  dotted eighth  375 ms",
         "60 dB in 2.5 s"},
        // At 96 kHz the line holds 8 s: the time says what it is held at.
        {1.0f, 16000.0f, 0.0f, 375.0f, "LEFT  16.0 s (free)  held at 8.01 s",
         "RIGHT  1/8.  dotted eighth  375 ms", nullptr, 96000.0},
    };
    for (const free_case& fc : cases) {
        SCOPED_TRACE(fc.left);
        ui_model m = ui_model_default(fc.rate);
        m.values[PORT_LOOP_LP_ENABLE] = 0.0f;
        m.values[PORT_TIME_MODE_L] = fc.mode_l;
        m.values[PORT_TIME_MS_L] = fc.ms_l;
        m.values[PORT_TIME_MODE_R] = fc.mode_r;
        m.values[PORT_TIME_MS_R] = fc.ms_r;
        const std::vector<std::string> texts = test::texts_shown(test::view_script(m));
        EXPECT_EQ(drawn_text_starting(texts, "LEFT "), fc.left);
        EXPECT_EQ(drawn_text_starting(texts, "RIGHT "), fc.right);
        if (fc.fade != nullptr) {
            EXPECT_EQ(drawn_text_starting(texts, "60 dB in "), fc.fade);
        }
    }
}

struct curve_case {
    uint32_t enable_port, freq_port, q_port;
    float cutoff;
    colour c;
};

TEST(FilterPlotDrawing, EachCurvePassesMinusThreeDecibelsAtItsCutoff)
{
    const curve_case cases[] = {
        {20, 21, 22, 1000.0f, INPUT_FILTER},
        {23, 24, 25, 200.0f, INPUT_FILTER},
        {26, 27, 28, 3000.0f, LOOP_FILTER},
        {29, 30, 31, 500.0f, LOOP_FILTER},
    };
    const layout l = make_layout();
    const filter_plot_geometry g = filter_plot_geometry_for(l.filter_plot);
    for (const curve_case& cc : cases) {
        ui_model m = ui_model_default(48000.0);
        m.values[cc.enable_port] = 1.0f;
        m.values[cc.freq_port] = cc.cutoff;
        m.values[cc.q_port] = 0.70710677f;
        picture pic(static_cast<int>(BASE_WIDTH), static_cast<int>(BASE_HEIGHT));
        cairo_t* cr = cairo_create(pic.surface);
        draw_filter_plot(cr, l.filter_plot, m);
        cairo_destroy(cr);

        const int x = static_cast<int>(std::floor(g.x_of(cc.cutoff)));
        double sum = 0.0;
        int count = 0;
        for (int y = static_cast<int>(g.plot.y); y < static_cast<int>(g.plot.y + g.plot.h); ++y) {
            if (pic.near(x, y, cc.c)) {
                sum += y + 0.5;
                ++count;
            }
        }
        ASSERT_GT(count, 0) << "no curve at the cutoff " << cc.cutoff;
        EXPECT_NEAR(sum / count, g.y_of(-3.0103), 1.5) << "cutoff " << cc.cutoff;
    }
}

TEST(FilterResponse, TheDesignsLimitsShowInTheCurve)
{
    const double rate = 48000.0;
    // Q 1/sqrt(2): -3 dB at the cutoff, across the range.
    for (const float fc : {20.0f, 100.0f, 1000.0f, 10000.0f, 20000.0f}) {
        for (const biquad_kind kind : {biquad_kind::lowpass, biquad_kind::highpass}) {
            const biquad s = biquad_designed(kind, fc, 0.70710677f, rate);
            EXPECT_NEAR(20.0 * std::log10(biquad_magnitude(s, fc, rate)), -3.0103, 0.05) << fc;
        }
    }
    // A cutoff beyond 0.49 of the rate is designed at 0.49 of it, one below
    // 1 Hz at 1 Hz; Q above 1.4 as 1.4.
    const biquad above = biquad_designed(biquad_kind::lowpass, 30000.0f, 0.7f, rate);
    const biquad limit = biquad_designed(biquad_kind::lowpass, 23520.0f, 0.7f, rate);
    EXPECT_EQ(biquad_magnitude(above, 10000.0, rate), biquad_magnitude(limit, 10000.0, rate));
    const biquad q_high = biquad_designed(biquad_kind::highpass, 500.0f, 3.0f, rate);
    EXPECT_NEAR(20.0 * std::log10(biquad_magnitude(q_high, 500.0, rate)), 20.0 * std::log10(1.4), 0.05);
}

TEST(ViewDrawing, ScalesIntoAnyWindow)
{
    // At half the size, the echo map's first left bar moves to half its
    // column (plus the centring offset), and nothing outside the canvas is
    // drawn but the background.
    ui_model m = ui_model_default(48000.0);
    picture pic(1200, 400);
    draw_whole(pic, m);
    const view_transform v = view_for(1200, 400);
    EXPECT_NEAR(v.scale, 400.0 / BASE_HEIGHT, 1e-12);
    EXPECT_TRUE(pic.near(5, 200, BACKGROUND, 6));
    EXPECT_FALSE(pic.near(static_cast<int>(v.offset_x + 300 * v.scale), 200, BACKGROUND, 6));
}

}  // namespace
}  // namespace ostrevo::ui
