// The real UI on a private Xvfb, in a small Xlib host: it maps and draws,
// follows port_event, answers synthesized pointer input (XTest) with
// write_function, refuses to open without its required features, leaves
// the host's X error handler alone, runs twice at once and cycles cleanly.
// And it keeps an unkind host alive: one that destroys its window under
// it, passes features without data, reports values no port can have, opens
// UIs on two threads or makes the window huge.
// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <dirent.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "tests/support/echo_bars.hpp"
#include "tests/support/thread_time.hpp"
#include "tests/support/urid_map.hpp"
#include "tests/support/x11_ui_host.hpp"
#include "tests/support/xvfb.hpp"
#include "ui/echo_map.hpp"
#include "ui/hover.hpp"
#include "ui/interaction.hpp"
#include "ui/keyboard_view.hpp"
#include "ui/layout.hpp"
#include "ui/level_meter.hpp"
#include "ui/peak_hold.hpp"
#include "ui/port_table.hpp"
#include "ui/theme.hpp"
#include "ui/ui_model.hpp"
#include "ui/value_text.hpp"
#include "ui/view.hpp"

namespace ostrevo::test {
namespace {

std::unique_ptr<xvfb_server> server;
constexpr const char* NO_SERVER = "Xvfb could not be started (is the xvfb package installed?)";

// Room for a window larger than the UI's largest frame, all on the screen.
constexpr const char* SCREEN = "2560x1600x24";

bool x_server_running()
{
    if (!server) {
        server = std::make_unique<xvfb_server>(SCREEN);
    }
    return !server->display().empty();
}

// Runs `body` in a child process, so that what would end a host (a crash,
// or Xlib's default error handler, which exits) fails this test alone.
// Returns "" when the body returns "", else what it said or how it ended.
std::string in_child(const std::function<std::string()>& body)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return "no pipe";
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string said = body();
        if (!said.empty() && write(fds[1], said.data(), said.size()) < 0) {
            _exit(2);
        }
        _exit(said.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string said;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        said.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        return said + "killed by signal " + strsignal(WTERMSIG(status));
    }
    if (WEXITSTATUS(status) != 0 && said.empty()) {
        return "exited with status " + std::to_string(WEXITSTATUS(status)) +
               (WEXITSTATUS(status) == 1 ? " (as Xlib's default error handler does)" : "");
    }
    return said;
}

class X11Ui : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!x_server_running()) {
            GTEST_SKIP() << NO_SERVER;
        }
        host = std::make_unique<x11_ui_host>(OSTREVO_UI_LIBRARY);
        ASSERT_TRUE(host->ready()) << host->error();
        ASSERT_TRUE(host->open());
        send_defaults(*host);
        host->pump();
    }
    void TearDown() override { host.reset(); }

    static void send_defaults(x11_ui_host& h)
    {
        for (const ui::control_info& c : ui::CONTROLS) {
            h.port_event(c.port, c.default_value);
        }
        h.port_event(ui::TEMPO_OUT_PORT, 120.0f);
    }

    // A point of the canvas (the window at its size), in root coordinates.
    void canvas_to_root(double cx, double cy, int& x, int& y)
    {
        Window child;
        XTranslateCoordinates(host->display(), host->widget(), DefaultRootWindow(host->display()),
                              static_cast<int>(cx), static_cast<int>(cy), &x, &y, &child);
    }

    // The centre of a control's widget, in root coordinates.
    void widget_centre(uint32_t port, int& x, int& y, double dy = 0.0)
    {
        const ui::layout l = ui::make_layout();
        const ui::rect r = l.widgets[ui::control_index_of(port)];
        canvas_to_root(r.cx(), r.cy() + dy, x, y);
    }

    // The UI afresh with one more feature, the defaults sent.
    void reopen_with(const LV2_Feature& feature)
    {
        host->extra_features = {feature};
        ASSERT_TRUE(host->open());
        send_defaults(*host);
        host->pump();
    }

    // The middle of a control's value text, in root coordinates.
    void value_text_centre(uint32_t port, int& x, int& y)
    {
        const ui::rect r =
            ui::value_text_rect(ui::make_layout().widgets[ui::control_index_of(port)]);
        Window child;
        XTranslateCoordinates(host->display(), host->widget(), DefaultRootWindow(host->display()),
                              static_cast<int>(r.cx()), static_cast<int>(r.cy()), &x, &y, &child);
    }

    // A window of the host's own, off the UI, that has the keys.
    Window focus_elsewhere()
    {
        Display* d = host->display();
        const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 1200, 0, 100, 100, 0, 0, 0);
        XMapWindow(d, other);
        XSync(d, False);
        XSetInputFocus(d, other, RevertToParent, CurrentTime);
        host->pump(1);
        return other;
    }

    // A click on the header, which is no control: the UI takes the keys.
    void click_header()
    {
        Display* d = host->display();
        const ui::layout l = ui::make_layout();
        Window child;
        int x = 0;
        int y = 0;
        XTranslateCoordinates(d, host->widget(), DefaultRootWindow(d),
                              static_cast<int>(l.header.cx()), static_cast<int>(l.header.cy()), &x,
                              &y, &child);
        move_to(x, y);
        click();
    }

    // A key pressed and let go, with Shift held when asked.
    void key(KeySym sym, bool shift = false)
    {
        Display* d = host->display();
        const KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
        if (shift) {
            XTestFakeKeyEvent(d, shift_code, True, 0);
        }
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, 0);
        if (shift) {
            XTestFakeKeyEvent(d, shift_code, False, 0);
        }
        host->pump(1);
    }
    // Characters typed that need no Shift: their keysyms are their codes.
    void type(const char* text)
    {
        for (const char* ch = text; *ch != '\0'; ++ch) {
            key(static_cast<KeySym>(static_cast<unsigned char>(*ch)));
        }
    }

    void move_to(int x, int y)
    {
        XTestFakeMotionEvent(host->display(), -1, x, y, 0);
        host->pump(1);
    }
    void button(unsigned b, bool down)
    {
        XTestFakeButtonEvent(host->display(), b, down ? True : False, 0);
        host->pump(1);
    }
    void click(unsigned b = 1)
    {
        button(b, true);
        button(b, false);
    }

    std::vector<double> right_bars()
    {
        int w = 0;
        int h = 0;
        const std::vector<uint32_t> pixels = host->capture(w, h);
        const ui::layout l = ui::make_layout();
        // Port 11 is the right side; the span does not depend on it here
        // (the left quarter note sets it).
        ui::ui_model m = ui::ui_model_default(48000.0);
        m.values[11] = last_right_division;
        echo_train t{};
        ui::model_echo_train(m, t);
        const ui::echo_map_geometry g =
            ui::echo_map_geometry_for(l.echo_map, echo_train_span(t, 48000.0));
        const int row = static_cast<int>(g.y_of(1, -30.0));
        return bar_columns([&](int x, int y) { return pixels[static_cast<size_t>(y * w + x)]; },
                           row, static_cast<int>(g.plot.x), static_cast<int>(g.plot.x + g.plot.w), 1);
    }

    std::unique_ptr<x11_ui_host> host;
    float last_right_division = 8.0f;
};

// The switch of a side's time mode puts its milliseconds knob in the place
// of its note value menu, and back: the pointer reaches the one shown.
TEST_F(X11Ui, ATimeModeShowsItsMillisecondsKnobInPlaceOfTheNoteValue)
{
    struct side_case {
        uint32_t mode, division, ms;
        float ms_value;     // sent before the switch
        float wheel_up_to;  // a twelfth of an octave up, to a value its text shows
    };
    const side_case cases[] = {
        {PORT_TIME_MODE_L, PORT_DIVISION_L, PORT_TIME_MS_L, 500.0f, 530.0f},
        {PORT_TIME_MODE_R, PORT_DIVISION_R, PORT_TIME_MS_R, 1250.0f, 1320.0f},
    };
    for (const side_case& sc : cases) {
        SCOPED_TRACE(ui::control_at_port(sc.mode).symbol);
        host->port_event(sc.ms, sc.ms_value);
        host->pump(1);
        int x = 0;
        int y = 0;
        widget_centre(sc.ms, x, y);
        const auto wheel_writes = [&] {
            move_to(x, y);
            host->writes.clear();
            click(4);
            return host->writes;
        };
        // Note: the wheel there steps the note value (up the list: shorter).
        std::vector<ui_write> w = wheel_writes();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].port, sc.division);

        int mx = 0;
        int my = 0;
        widget_centre(sc.mode, mx, my);
        move_to(mx, my);
        host->writes.clear();
        click();
        ASSERT_EQ(host->writes.size(), 1u);
        EXPECT_EQ(host->writes[0].port, sc.mode);
        EXPECT_EQ(host->writes[0].value, 1.0f);

        w = wheel_writes();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].port, sc.ms);
        EXPECT_EQ(w[0].value, sc.wheel_up_to);
        // A drag up turns it further, a value at a time that the text shows.
        host->writes.clear();
        button(1, true);
        for (int i = 1; i <= 20; ++i) {
            move_to(x, y - i);
        }
        button(1, false);
        ASSERT_FALSE(host->writes.empty());
        for (const ui_write& d : host->writes) {
            EXPECT_EQ(d.port, sc.ms);
            EXPECT_GT(d.value, sc.wheel_up_to);
        }

        // Back to its note value: the menu takes the wheel again.
        move_to(mx, my);
        click();
        w = wheel_writes();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].port, sc.division);
    }
}

// A meter's bar stands at the level its port reports; the peak hold line
// stays at the highest for 1.5 s, then falls.
TEST_F(X11Ui, AMeterFollowsItsPortAndItsPeakHoldFalls)
{
    const ui::layout l = ui::make_layout();
    struct meter_case {
        uint32_t port;
    };
    for (const meter_case mc : {meter_case{PORT_LEVEL_IN_L}, meter_case{PORT_LEVEL_OUT_R}}) {
        SCOPED_TRACE(mc.port);
        const ui::rect bar = ui::meter_bar(l.meters, mc.port - PORT_METERS_BEGIN);
        const auto pixel_at = [&](double db) {
            int w = 0;
            int h = 0;
            const std::vector<uint32_t> pixels = host->capture(w, h);
            const int y = static_cast<int>(ui::meter_y(bar, db));
            return pixels[static_cast<size_t>(y * w + static_cast<int>(bar.cx()))];
        };
        const uint32_t empty = pixel_at(-30.0);  // silence, as the defaults left it
        host->port_event(mc.port, -3.0f);
        host->pump(1);
        const auto hold_since = std::chrono::steady_clock::now();
        EXPECT_NE(pixel_at(-30.0), empty) << "the bar rises past -30 dB";
        EXPECT_EQ(pixel_at(0.0), empty) << "and stops below 0 dB";

        host->port_event(mc.port, -90.0f);
        host->pump(1);
        EXPECT_EQ(pixel_at(-30.0), empty) << "the bar falls with the reading";
        const uint32_t line = pixel_at(-3.0);
        EXPECT_NE(line, empty) << "the peak stays";
        std::this_thread::sleep_until(hold_since + std::chrono::milliseconds(1200));
        host->pump(1);
        EXPECT_EQ(pixel_at(-3.0), line) << "held after 1.2 s";
        std::this_thread::sleep_until(hold_since + std::chrono::milliseconds(2300));
        host->pump(1);
        EXPECT_EQ(pixel_at(-3.0), empty) << "fallen after 2.3 s";
        host->port_event(mc.port, ui::PEAK_FLOOR_DB);
    }
}

size_t distinct_colours(const std::vector<uint32_t>& pixels)
{
    std::set<uint32_t> seen(pixels.begin(), pixels.end());
    return seen.size();
}

TEST_F(X11Ui, MapsAndDrawsAPicture)
{
    XWindowAttributes a;
    ASSERT_NE(XGetWindowAttributes(host->display(), host->widget(), &a), 0);
    EXPECT_EQ(a.map_state, IsViewable);
    EXPECT_EQ(a.width, 960);
    EXPECT_EQ(a.height, 640);
    // Its size is told through the window's own size hints, not the
    // host's resize feature, which LV2 has deprecated.
    EXPECT_TRUE(host->resize_requests.empty());
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(host->display(), host->widget(), &hints, &supplied), 0);
    ASSERT_EQ(hints.flags & (PBaseSize | PMinSize), PBaseSize | PMinSize);
    EXPECT_EQ(std::make_pair(hints.base_width, hints.base_height), std::make_pair(960, 640));
    EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height), std::make_pair(640, 427));

    int w = 0;
    int h = 0;
    const std::vector<uint32_t> pixels = host->capture(w, h);
    ASSERT_EQ(pixels.size(), 960u * 640u);
    EXPECT_GT(distinct_colours(pixels), 200u) << "a blank or nearly blank window";
    // Both sides' bars are there.
    EXPECT_GE(right_bars().size(), 3u);
    EXPECT_TRUE(host->writes.empty()) << "port_event must not be written back";
}

TEST_F(X11Ui, FollowsTheWindowSize)
{
    XResizeWindow(host->display(), host->widget(), 700, 500);
    host->pump();
    int w = 0;
    int h = 0;
    const std::vector<uint32_t> pixels = host->capture(w, h);
    EXPECT_EQ(w, 700);
    EXPECT_EQ(h, 500);
    // Drawn at the new scale: the bottom-right panel reaches near the
    // corner instead of being cut off.
    const ui::view_transform v = ui::view_for(700, 500);
    EXPECT_GT(distinct_colours(pixels), 200u);
    EXPECT_NEAR(v.scale, 700.0 / 960.0, 1e-12);
}

TEST_F(X11Ui, PortEventOfANewDivisionMovesTheBars)
{
    const std::vector<double> dotted_eighth = right_bars();
    ASSERT_GE(dotted_eighth.size(), 2u);
    last_right_division = 6.0f;  // an eighth note
    host->port_event(11, 6.0f);
    host->pump();
    const std::vector<double> eighth = right_bars();
    ASSERT_GE(eighth.size(), 2u);
    // 375 ms apart before, 250 ms now: the first bar moves left to two
    // thirds of its offset from the time origin.
    const ui::layout l = ui::make_layout();
    const double origin = ui::echo_map_geometry_for(l.echo_map, 4.0).plot.x;
    EXPECT_NEAR((eighth[0] - origin) / (dotted_eighth[0] - origin), 2.0 / 3.0, 0.02);
    EXPECT_TRUE(host->writes.empty());
}

TEST_F(X11Ui, DraggingAKnobWritesValuesInsideItsRange)
{
    const uint32_t feedback = 12;
    int x = 0;
    int y = 0;
    widget_centre(feedback, x, y);
    move_to(x, y);
    button(1, true);
    for (int step = 1; step <= 8; ++step) {
        move_to(x, y - step * 10);
    }
    const size_t after_small_drag = host->writes.size();
    move_to(x, y - 600);  // far past the top
    button(1, false);
    ASSERT_GT(after_small_drag, 3u);
    float previous = 35.0f;
    for (const ui_write& wr : host->writes) {
        EXPECT_EQ(wr.port, feedback);
        EXPECT_GE(wr.value, 0.0f);
        EXPECT_LE(wr.value, 100.0f);
        EXPECT_GT(wr.value, previous) << "an upward drag only raises it";
        previous = wr.value;
    }
    // 80 pixels of a 200-pixel span: 40 % more, then held at the top.
    EXPECT_NEAR(host->writes[after_small_drag - 1].value, 75.0f, 0.01f);
    EXPECT_EQ(host->writes.back().value, 100.0f);

    // Down with Shift: ten times finer (after a pause, or the press would
    // make a double-click).
    usleep((ui::DOUBLE_CLICK_MS + 100) * 1000);
    host->writes.clear();
    const KeyCode shift = XKeysymToKeycode(host->display(), XK_Shift_L);
    move_to(x, y);
    XTestFakeKeyEvent(host->display(), shift, True, 0);
    button(1, true);
    move_to(x, y + 100);
    button(1, false);
    XTestFakeKeyEvent(host->display(), shift, False, 0);
    host->pump();
    ASSERT_FALSE(host->writes.empty());
    EXPECT_NEAR(host->writes.back().value, 95.0f, 0.01f);
}

TEST_F(X11Ui, DoubleClickWheelSwitchAndMenu)
{
    const uint32_t wet = 15;
    int x = 0;
    int y = 0;
    widget_centre(wet, x, y);
    move_to(x, y);
    button(4, true);  // a wheel notch up: one 0.5 dB step of the port's
    button(4, false);
    ASSERT_EQ(host->writes.size(), 1u);
    EXPECT_EQ(host->writes[0].port, wet);
    EXPECT_EQ(host->writes[0].value, -5.5f);

    host->writes.clear();
    click();
    click();
    ASSERT_FALSE(host->writes.empty());
    EXPECT_EQ(host->writes.back().port, wet);
    EXPECT_EQ(host->writes.back().value, -6.0f) << "a double-click gives the default";

    host->writes.clear();
    widget_centre(7, x, y);  // ping-pong
    move_to(x, y);
    click();
    ASSERT_EQ(host->writes.size(), 1u);
    EXPECT_EQ(host->writes[0].port, 7u);
    EXPECT_EQ(host->writes[0].value, 1.0f);

    // The right note value's list, shortest first, and its fifth row, 1/16.
    host->writes.clear();
    widget_centre(11, x, y);
    move_to(x, y);
    click();
    EXPECT_TRUE(host->writes.empty()) << "opening a list changes nothing";
    const ui::layout l = ui::make_layout();
    const ui::rect list = ui::menu_popup_rect(l, 11 - ui::FIRST_CONTROL_PORT);
    Window child;
    XTranslateCoordinates(host->display(), host->widget(), DefaultRootWindow(host->display()),
                          static_cast<int>(list.cx()),
                          static_cast<int>(list.y + 3.0 + ui::MENU_ROW_HEIGHT * 4.5), &x, &y, &child);
    move_to(x, y);
    click();
    ASSERT_EQ(host->writes.size(), 1u);
    EXPECT_EQ(host->writes[0].port, 11u);
    EXPECT_EQ(host->writes[0].value, 9.0f);
}

// Press, drag, release and a move after it, all queued before one idle
// call: the move after the release moves nothing.
TEST_F(X11Ui, MotionAfterAReleaseMovesNothing)
{
    struct drag_case {
        uint32_t port;
        float after_drag;  // 50 pixels up a 200-pixel span: a quarter of the range more
    };
    const drag_case cases[] = {{12, 60.0f}, {8, 190.0f}};  // Feedback from 35 %, Tempo from 120
    Display* d = host->display();
    for (const drag_case& dc : cases) {
        SCOPED_TRACE(ui::control_at_port(dc.port).symbol);
        int x = 0;
        int y = 0;
        widget_centre(dc.port, x, y);
        move_to(x, y);
        host->writes.clear();
        XTestFakeButtonEvent(d, 1, True, 0);
        for (int step = 1; step <= 5; ++step) {
            XTestFakeMotionEvent(d, -1, x, y - step * 10, 0);
        }
        XTestFakeButtonEvent(d, 1, False, 0);
        XTestFakeMotionEvent(d, -1, x, y + 150, 0);  // still in the window
        XSync(d, False);
        usleep(50 * 1000);  // all of it at the UI's connection
        host->idle();
        ASSERT_FALSE(host->writes.empty());
        EXPECT_EQ(host->writes.back().port, dc.port);
        EXPECT_NEAR(host->writes.back().value, dc.after_drag, 0.01f);
    }
}

// The host reports NaN; the wheel over the control steps from its default
// and writes a value of the port's range.
TEST_F(X11Ui, TheWheelOverANanStepsFromTheDefault)
{
    struct wheel_case {
        uint32_t port;
        unsigned button;
        float written;
    };
    const wheel_case cases[] = {
        {6, 5, 1.0f},    // Tempo Source, down the list: Manual to Host
        {10, 4, 8.0f},   // left note value, up the list (shorter): 1/4 to 1/8.
        {11, 5, 3.0f},   // right note value, down the list (longer): 1/8. to 1/4
        {12, 4, 36.0f},  // Feedback, a notch up: one 1 % step from 35 %
    };
    for (const wheel_case& wc : cases) {
        SCOPED_TRACE(ui::control_at_port(wc.port).symbol);
        host->port_event(wc.port, std::numeric_limits<float>::quiet_NaN());
        host->pump(1);
        int x = 0;
        int y = 0;
        widget_centre(wc.port, x, y);
        move_to(x, y);
        host->writes.clear();
        button(wc.button, true);
        button(wc.button, false);
        ASSERT_EQ(host->writes.size(), 1u);
        EXPECT_EQ(host->writes[0].port, wc.port);
        EXPECT_NEAR(host->writes[0].value, wc.written, 1e-4f);
    }
}

// The number a control's text shows, in the port's unit, as a float.
double shown_number(const ui::control_info& c, float v)
{
    char text[32];
    ui::format_value(c, v, text, sizeof text);
    char* end = nullptr;
    const double n = std::strtod(text, &end);
    return std::strncmp(end, " kHz", 4) == 0 ? n * 1000.0 : n;
}

// One notch lands on the next multiple of the port's step, or, on a
// frequency, a twelfth of an octave on to a value the text shows exactly.
TEST_F(X11Ui, AWheelNotchLandsOnTheNextStep)
{
    struct notch_case {
        uint32_t port;
        float from;
        unsigned button;
        bool shift;
        float written;  // NaN: a frequency, checked by its ratio and its text
    };
    const float frequency = std::numeric_limits<float>::quiet_NaN();
    const notch_case cases[] = {
        {8, 120.0f, 4, false, 121.0f},   // Tempo: 1 bpm
        {8, 120.4f, 4, false, 121.0f},   // from between steps, to the next one up
        {8, 120.4f, 5, false, 120.0f},   // and down
        {8, 120.0f, 4, true, 120.1f},    // Shift: a tenth
        {14, 0.0f, 4, false, 0.5f},      // Dry: 0.5 dB
        {12, 35.0f, 4, false, 36.0f},    // Feedback: 1 %
        {12, 35.0f, 5, false, 34.0f},
        {22, 0.707f, 4, false, 0.71f},   // a Q: 0.01
        {18, 2.0f, 5, false, 1.9f},      // Depth: 0.1 ms
        {19, 0.5f, 4, false, 0.51f},     // Rate: 0.01 Hz
        {21, 12000.0f, 4, false, frequency},
        {24, 60.0f, 5, false, frequency},
        {30, 150.0f, 4, true, frequency},
    };
    const KeyCode shift = XKeysymToKeycode(host->display(), XK_Shift_L);
    for (const notch_case& nc : cases) {
        const ui::control_info& c = ui::control_at_port(nc.port);
        SCOPED_TRACE(std::string(c.symbol) + " from " + std::to_string(nc.from));
        host->port_event(nc.port, nc.from);
        int x = 0;
        int y = 0;
        widget_centre(nc.port, x, y);
        move_to(x, y);
        host->writes.clear();
        if (nc.shift) {
            XTestFakeKeyEvent(host->display(), shift, True, 0);
        }
        button(nc.button, true);
        button(nc.button, false);
        if (nc.shift) {
            XTestFakeKeyEvent(host->display(), shift, False, 0);
            host->pump(1);
        }
        ASSERT_EQ(host->writes.size(), 1u);
        EXPECT_EQ(host->writes[0].port, nc.port);
        const float v = host->writes[0].value;
        if (!std::isnan(nc.written)) {
            EXPECT_EQ(v, nc.written);
            continue;
        }
        const double octaves = std::log2(v / nc.from) * (nc.button == 4 ? 1.0 : -1.0);
        const double notch = 1.0 / (nc.shift ? 120.0 : 12.0);
        EXPECT_GT(octaves, 0.0);
        EXPECT_LT(octaves, 2.0 * notch);
        EXPECT_EQ(static_cast<float>(shown_number(c, v)), v) << "a round value";
    }
}

// A slow drag, a pixel at a time: every value written is the one its text
// reads, not the one a hair off it.
TEST_F(X11Ui, ADragWritesWhatTheTextShows)
{
    const uint32_t ports[] = {8, 14, 22, 21, 19};  // Tempo, Dry, a Q, a frequency, Rate
    for (const uint32_t port : ports) {
        const ui::control_info& c = ui::control_at_port(port);
        SCOPED_TRACE(c.symbol);
        usleep((ui::DOUBLE_CLICK_MS + 100) * 1000);  // no double-click from the last one
        int x = 0;
        int y = 0;
        widget_centre(port, x, y);
        move_to(x, y);
        host->writes.clear();
        button(1, true);
        for (int step = 1; step <= 30; ++step) {
            move_to(x, y - step);
        }
        button(1, false);
        ASSERT_GT(host->writes.size(), 5u);
        for (const ui_write& wr : host->writes) {
            EXPECT_EQ(wr.port, port);
            EXPECT_EQ(wr.value, static_cast<float>(shown_number(c, wr.value))) << wr.value;
        }
    }
}

// The list of a note value runs from the shortest to the longest, and the
// wheel goes to the next length either way.
TEST_F(X11Ui, NoteValuesAreInTheOrderOfTheirLength)
{
    const uint32_t left = 10;
    const ui::layout l = ui::make_layout();
    const ui::rect list = ui::menu_popup_rect(l, left - ui::FIRST_CONTROL_PORT);
    std::vector<float> rows;
    for (int row = 0; row < DIVISION_COUNT; ++row) {
        host->port_event(left, std::numeric_limits<float>::quiet_NaN());  // each row writes
        int x = 0;
        int y = 0;
        widget_centre(left, x, y);
        move_to(x, y);
        click();
        Window child;
        XTranslateCoordinates(host->display(), host->widget(), DefaultRootWindow(host->display()),
                              static_cast<int>(list.cx()),
                              static_cast<int>(list.y + 3.0 + ui::MENU_ROW_HEIGHT * (row + 0.5)), &x,
                              &y, &child);
        host->writes.clear();
        move_to(x, y);
        click();
        ASSERT_EQ(host->writes.size(), 1u) << "row " << row;
        rows.push_back(host->writes[0].value);
    }
    std::set<float> distinct(rows.begin(), rows.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(DIVISION_COUNT));
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(DIVISION_BEATS[static_cast<int>(rows[i - 1])],
                  DIVISION_BEATS[static_cast<int>(rows[i])])
            << "rows " << i - 1 << " and " << i;
    }

    // From 1/4, the wheel: up the list is the next shorter, down the next longer.
    const int32_t quarter = 3;
    const float at = DIVISION_BEATS[quarter];
    float shorter = -1.0f;
    float longer = -1.0f;
    float shorter_beats = 0.0f;
    float longer_beats = std::numeric_limits<float>::infinity();
    for (int32_t i = 0; i < DIVISION_COUNT; ++i) {
        const float b = DIVISION_BEATS[i];
        if (b < at && b > shorter_beats) {
            shorter = static_cast<float>(i);
            shorter_beats = b;
        }
        if (b > at && b < longer_beats) {
            longer = static_cast<float>(i);
            longer_beats = b;
        }
    }
    const std::pair<unsigned, float> notches[] = {{4, shorter}, {5, longer}};
    for (const auto& [b, expected] : notches) {
        host->port_event(left, static_cast<float>(quarter));
        int x = 0;
        int y = 0;
        widget_centre(left, x, y);
        move_to(x, y);
        host->writes.clear();
        button(b, true);
        button(b, false);
        ASSERT_EQ(host->writes.size(), 1u) << "button " << b;
        EXPECT_EQ(host->writes[0].value, expected) << "button " << b;
    }
}

// With the tempo from the transport, the Host Tempo knob shows the tempo in
// use and cannot be turned; when the two agree it is an ordinary knob.
TEST_F(X11Ui, TheTransportsTempoOverridesTheHostTempoKnob)
{
    const uint32_t host_tempo = 9;
    const ui::control_info& c = ui::control_at_port(host_tempo);
    struct override_case {
        float tempo_out;
        const char* text;
        bool turns;
    };
    const override_case cases[] = {{90.0f, "90 bpm", false}, {120.0f, "120 bpm", true}};
    for (const override_case& oc : cases) {
        SCOPED_TRACE(oc.text);
        usleep((ui::DOUBLE_CLICK_MS + 100) * 1000);
        host->port_event(6, 1.0f);  // Tempo Source: Host
        host->port_event(host_tempo, 120.0f);
        host->port_event(ui::TEMPO_OUT_PORT, oc.tempo_out);
        host->pump(1);

        ui::ui_model m = ui::ui_model_default(48000.0);
        m.values[6] = 1.0f;
        m.values[host_tempo] = 120.0f;
        m.values[ui::TEMPO_OUT_PORT] = oc.tempo_out;
        m.tempo_out_known = true;
        char text[32];
        ui::format_value(c, ui::model_shown_value(m, host_tempo), text, sizeof text);
        EXPECT_STREQ(text, oc.text);

        int x = 0;
        int y = 0;
        widget_centre(host_tempo, x, y);
        move_to(x, y);
        host->writes.clear();
        button(4, true);  // the wheel
        button(4, false);
        click();          // a double-click, and a drag after it
        button(1, true);
        move_to(x, y - 40);
        button(1, false);
        EXPECT_EQ(host->writes.empty(), !oc.turns);

        // Nor the keys, nor a typed value.
        host->port_event(host_tempo, 120.0f);
        host->pump(1);
        host->writes.clear();
        key(XK_Up);
        value_text_centre(host_tempo, x, y);
        move_to(x, y);
        click();
        type("99");
        key(XK_Return);
        EXPECT_EQ(host->writes.empty(), !oc.turns) << "keys";
    }
}

// What a host that records touch automation hears, and when.
struct touch_event {
    uint32_t port;
    bool grabbed;
    size_t writes_before;
};
struct touch_log {
    x11_ui_host* h;
    std::vector<touch_event> events;
};

LV2UI_Touch touch_recorder(touch_log& log)
{
    return {&log, [](LV2UI_Feature_Handle handle, uint32_t port, bool grabbed) {
                auto* t = static_cast<touch_log*>(handle);
                t->events.push_back({port, grabbed, t->h->writes.size()});
            }};
}

// A host that records touch automation hears where each drag and each turn
// of the wheel begins and ends, on the port it moves, around its writes.
TEST_F(X11Ui, DragsAndWheelTurnsAreTouches)
{
    touch_log log{host.get(), {}};
    LV2UI_Touch touch = touch_recorder(log);
    reopen_with({LV2_UI__touch, &touch});

    struct gesture_case {
        const char* name;
        uint32_t port;
        std::function<void(int x, int y)> act;
        size_t least_writes;
    };
    const auto type_into_crossfeed = [&](KeySym last) {
        int x = 0;
        int y = 0;
        value_text_centre(13, x, y);
        move_to(x, y);
        click();
        type("50");
        if (last != NoSymbol) {
            key(last);
            return;
        }
        const Window other = focus_elsewhere();
        key(XK_Return);  // the other window's
        XDestroyWindow(host->display(), other);
    };
    const auto drag_up = [&](int x, int y) {
        button(1, true);
        for (int step = 1; step <= 5; ++step) {
            move_to(x, y - step * 4);
        }
        button(1, false);
    };
    const gesture_case cases[] = {
        {"drag", 12, drag_up, 2},
        {"drag on a free time", PORT_TIME_MS_L,
         [&](int x, int y) {
             host->port_event(PORT_TIME_MODE_L, 1.0f);  // its knob shown
             host->pump(1);
             drag_up(x, y);
         },
         2},
        {"wheel", 14,
         [&](int, int) {
             for (int notch = 0; notch < 3; ++notch) {
                 button(4, true);
                 button(4, false);
             }
             EXPECT_EQ(log.events.size(), 1u) << "a burst of notches is one gesture";
             usleep(600 * 1000);  // the wheel still
             host->pump(1);
         },
         2},
        {"entry", 13, [&](int, int) { type_into_crossfeed(XK_Return); }, 1},
        {"entry left with Escape", 13, [&](int, int) { type_into_crossfeed(XK_Escape); }, 0},
        {"entry left for another window", 13, [&](int, int) { type_into_crossfeed(NoSymbol); }, 0},
        {"keys", 14,
         [&](int, int) {
             click();  // the focus, and a drag that moves nothing
             log.events.clear();
             host->writes.clear();
             for (int step = 0; step < 3; ++step) {
                 key(XK_Up);
             }
             EXPECT_EQ(log.events.size(), 1u) << "a burst of steps is one gesture";
             usleep(600 * 1000);  // the keys still
             host->pump(1);
         },
         2},
    };
    for (const gesture_case& gc : cases) {
        SCOPED_TRACE(gc.name);
        int x = 0;
        int y = 0;
        widget_centre(gc.port, x, y);
        move_to(x, y);
        host->writes.clear();
        log.events.clear();
        gc.act(x, y);
        ASSERT_EQ(log.events.size(), 2u);
        EXPECT_EQ(log.events[0].port, gc.port);
        EXPECT_TRUE(log.events[0].grabbed);
        EXPECT_EQ(log.events[0].writes_before, 0u) << "the touch comes before the writes";
        EXPECT_EQ(log.events[1].port, gc.port);
        EXPECT_FALSE(log.events[1].grabbed);
        EXPECT_EQ(log.events[1].writes_before, host->writes.size()) << "and its end after them";
        EXPECT_GE(host->writes.size(), gc.least_writes);
        for (const ui_write& wr : host->writes) {
            EXPECT_EQ(wr.port, gc.port);
        }
    }
    host->close();  // before the touch feature goes
}

// The picture the UI draws of the model with `extras` and the keyboard's
// focus, 0xRRGGBB row by row, as the window at the canvas's size shows it.
std::vector<uint32_t> picture_of(const ui::ui_model& m, const ui::view_extras& extras,
                                 const ui::keyboard_state& keys = {})
{
    const int w = static_cast<int>(ui::BASE_WIDTH);
    const int h = static_cast<int>(ui::BASE_HEIGHT);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    echo_train train{};
    ui::model_echo_train(m, train);
    cairo_t* cr = cairo_create(surface);
    ui::draw_view(cr, w, h, ui::make_layout(), m, train, ui::pointer_state{}, extras);
    ui::draw_keyboard(cr, w, h, ui::make_layout(), keys);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t p;
            std::memcpy(&p, data + y * stride + x * 4, 4);
            pixels[static_cast<size_t>(y * w + x)] = p & 0xffffffu;
        }
    }
    cairo_surface_destroy(surface);
    return pixels;
}

// The pixels of two pictures of the canvas's size that differ, but for
// those of the Tap button, which lights on the beat.
size_t pixels_apart(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    const ui::rect tap = ui::make_layout().tap;
    const int w = static_cast<int>(ui::BASE_WIDTH);
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto x = static_cast<double>(static_cast<int>(i) % w);
        const auto y = static_cast<double>(static_cast<int>(i) / w);
        n += a[i] != b[i] && !tap.contains(x, y) ? 1 : 0;
    }
    return a.size() == b.size() ? n : std::max(a.size(), b.size());
}

double ms_since(const timespec& from)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - from.tv_sec) * 1e3 + (now.tv_nsec - from.tv_nsec) / 1e6;
}

// The model the fixture's host has sent, with what the UI wrote since.
ui::ui_model model_sent(const std::vector<ui_write>& writes)
{
    ui::ui_model m = ui::ui_model_default(ui::FALLBACK_SAMPLE_RATE);
    m.values[ui::TEMPO_OUT_PORT] = 120.0f;
    m.tempo_out_known = true;
    for (const ui_write& w : writes) {
        m.values[w.port] = w.value;
    }
    return m;
}

// Resting on a control shows its tooltip, drawn as the UI draws it (whose
// text the tooltip tests read), after half a second and not before; a move
// off it, leaving the window, a press or the wheel takes it away, and after
// a press it stays away while the pointer rests.
TEST_F(X11Ui, ATooltipAfterHalfASecondOfRest)
{
    const uint32_t port = PORT_FEEDBACK;
    const int control = static_cast<int>(port - ui::FIRST_CONTROL_PORT);
    const std::vector<uint32_t> without = picture_of(model_sent({}), {});
    ASSERT_GT(pixels_apart(without, picture_of(model_sent({}), {control, false, 0})), 5000u);
    int w = 0;
    int h = 0;
    ASSERT_EQ(pixels_apart(host->capture(w, h), without), 0u) << "the UI draws as the reference does";

    int x = 0;
    int y = 0;
    widget_centre(port, x, y);
    int nowhere_x = 0;  // the header, where no control is
    int nowhere_y = 0;
    canvas_to_root(300.0, 20.0, nowhere_x, nowhere_y);
    ui::keyboard_state keys;  // a press on the control gives it the keys
    // Rests on the control till the tooltip shows, and says so.
    const auto rest = [&](bool check_before) {
        move_to(nowhere_x, nowhere_y);
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        move_to(x, y);
        bool seen_early = false;
        while (ms_since(start) < 300.0) {
            host->pump(1);
            const std::vector<uint32_t> now = host->capture(w, h);
            // Only what the UI drew well before the half second tells.
            seen_early |= ms_since(start) < 400.0 && pixels_apart(now, without) != 0;
            usleep(20 * 1000);
        }
        EXPECT_FALSE(check_before && seen_early) << "not before ~300 ms";
        while (ms_since(start) < 700.0) {
            host->pump(1);
            usleep(20 * 1000);
        }
        host->pump(1);
        return pixels_apart(host->capture(w, h),
                            picture_of(model_sent(host->writes), {control, false, 0}, keys));
    };
    EXPECT_EQ(rest(true), 0u) << "the tooltip after ~700 ms";

    struct away_case {
        const char* name;
        std::function<void()> act;
        bool stays_away;  // while the pointer rests
        bool focuses;     // the press gives the control the keys
    };
    const away_case cases[] = {
        {"a move off the control", [&] { move_to(nowhere_x, nowhere_y); }, false, false},
        {"leaving the window", [&] { move_to(2400, 1500); }, false, false},
        {"a press", [&] { click(); }, true, true},
        {"the wheel", [&] { click(4); }, true, true},
    };
    for (const away_case& ac : cases) {
        SCOPED_TRACE(ac.name);
        host->writes.clear();
        host->port_event(port, 35.0f);
        ASSERT_EQ(rest(false), 0u);
        ac.act();
        host->pump(1);
        if (ac.focuses) {
            keys.focus = control;
            keys.has_keys = true;
        }
        const std::vector<uint32_t> gone = picture_of(model_sent(host->writes), {}, keys);
        EXPECT_EQ(pixels_apart(host->capture(w, h), gone), 0u);
        if (ac.stays_away) {
            usleep((ui::TOOLTIP_DELAY_MS + 200) * 1000);
            host->pump(1);
            EXPECT_EQ(pixels_apart(host->capture(w, h), gone), 0u) << "still away";
        }
    }
}

// A press on the Tap button at `time`, with the event's own time, as the
// server stamps what the pointer does.
void tap_at(x11_ui_host& h, unsigned long time)
{
    const ui::rect r = ui::make_layout().tap;
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = h.display();
        e.xbutton.window = h.widget();
        e.xbutton.root = DefaultRootWindow(h.display());
        e.xbutton.time = time;
        e.xbutton.x = static_cast<int>(r.cx());
        e.xbutton.y = static_cast<int>(r.cy());
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        XSendEvent(h.display(), h.widget(), False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
                   &e);
    }
    h.pump(1);
}

// Four taps 500 ms apart: the second sets Tempo to 120 and then Tempo
// Source to Manual, each write its own touch gesture; the taps after it
// write nothing more, having changed nothing.
TEST_F(X11Ui, FourTapsAt500MsSetTempoAndManual)
{
    touch_log log{host.get(), {}};
    LV2UI_Touch touch = touch_recorder(log);
    reopen_with({LV2_UI__touch, &touch});
    host->port_event(PORT_TEMPO, 90.0f);
    host->port_event(PORT_TEMPO_SOURCE, 1.0f);
    host->pump();
    tap_at(*host, 100000);
    EXPECT_TRUE(host->writes.empty()) << "one tap sets nothing";
    for (unsigned long t = 100500; t <= 101500; t += 500) {
        tap_at(*host, t);
    }
    ASSERT_EQ(host->writes.size(), 2u);
    EXPECT_EQ(host->writes[0].port, static_cast<uint32_t>(PORT_TEMPO));
    EXPECT_EQ(host->writes[0].value, 120.0f);
    EXPECT_EQ(host->writes[1].port, static_cast<uint32_t>(PORT_TEMPO_SOURCE));
    EXPECT_EQ(host->writes[1].value, 0.0f);
    ASSERT_EQ(log.events.size(), 4u);
    const touch_event expected[] = {{PORT_TEMPO, true, 0}, {PORT_TEMPO, false, 1},
                                    {PORT_TEMPO_SOURCE, true, 1}, {PORT_TEMPO_SOURCE, false, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(log.events[i].port, expected[i].port) << i;
        EXPECT_EQ(log.events[i].grabbed, expected[i].grabbed) << i;
        EXPECT_EQ(log.events[i].writes_before, expected[i].writes_before) << i;
    }
    // A pause of more than 2 s, then taps at 400 ms: 150 bpm.
    host->writes.clear();
    for (unsigned long t = 103600; t <= 104400; t += 400) {
        tap_at(*host, t);
    }
    ASSERT_EQ(host->writes.size(), 1u);
    EXPECT_EQ(host->writes[0].value, 150.0f);
    host->close();  // before the touch feature goes
}

// The same with the pointer, through XTest, each press delayed 500 ms on
// the server: the tempo of what the server stamped.
TEST_F(X11Ui, TappingWithThePointerSetsTheTempo)
{
    host->port_event(PORT_TEMPO, 90.0f);
    const ui::rect r = ui::make_layout().tap;
    int x = 0;
    int y = 0;
    canvas_to_root(r.cx(), r.cy(), x, y);
    move_to(x, y);
    for (int i = 0; i < 4; ++i) {
        XTestFakeButtonEvent(host->display(), 1, True, i == 0 ? 0 : 500);
        XTestFakeButtonEvent(host->display(), 1, False, 0);
    }
    host->pump(2);  // the server takes the delayed presses first
    ASSERT_FALSE(host->writes.empty());
    EXPECT_EQ(host->writes.back().port, static_cast<uint32_t>(PORT_TEMPO));
    // The server's delays are at least 500 ms, later on a busy machine; the
    // exact arithmetic is the timed-taps test's.
    EXPECT_NEAR(host->writes.back().value, 118.0f, 3.0f);
}

// At 120 bpm the Tap button lights about every 500 ms, from the UI's idle
// calls alone.
TEST_F(X11Ui, TheTapButtonLightsOnEachBeat)
{
    const ui::rect r = ui::make_layout().tap;
    const int px = static_cast<int>(r.cx());
    const int py = static_cast<int>(r.y + 18.0 + (r.h - 38.0) * 0.5);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::vector<double> lit_at;
    bool was_lit = false;
    while (ms_since(start) < 2200.0) {
        host->pump(1);
        const uint32_t p = host->capture_area(px, py, 1, 1).at(0);
        const bool lit = ((p >> 16) & 0xff) > 0x80;  // the accent's red, not the background's
        if (lit && !was_lit) {
            lit_at.push_back(ms_since(start));
        }
        was_lit = lit;
        usleep(10 * 1000);
    }
    ASSERT_GE(lit_at.size(), 3u);
    ASSERT_LE(lit_at.size(), 6u);
    const double mean = (lit_at.back() - lit_at.front()) / static_cast<double>(lit_at.size() - 1);
    EXPECT_NEAR(mean, 500.0, 60.0);
}

// Pixels of a colour of the theme, to a channel's rounding and the edges
// of text, in a rectangle of the canvas (which is the window here).
size_t pixels_of(x11_ui_host& h, ui::colour c, const ui::rect& r)
{
    const int x = std::max(0, static_cast<int>(r.x));
    const int y = std::max(0, static_cast<int>(r.y));
    const std::vector<uint32_t> pixels =
        h.capture_area(x, y, static_cast<int>(r.w), static_cast<int>(r.h));
    const auto near = [](uint32_t pixel, int shift, double channel) {
        return std::abs(static_cast<int>((pixel >> shift) & 0xffu) - static_cast<int>(channel * 255.0)) <= 24;
    };
    return static_cast<size_t>(std::count_if(pixels.begin(), pixels.end(), [&](uint32_t p) {
        return near(p, 16, c.r) && near(p, 8, c.g) && near(p, 0, c.b);
    }));
}

// Where the entry says why its text is no value: just above the value text.
ui::rect reason_area(uint32_t port)
{
    const ui::rect line =
        ui::value_text_rect(ui::make_layout().widgets[port - ui::FIRST_CONTROL_PORT]);
    return {line.x - 60.0, line.y - 20.0, line.w + 120.0, 18.0};
}

// A click on a knob's value text opens an entry over it. Enter writes what
// was typed, held to the range; after Escape nothing is written, and Enter
// opens a new entry; text that is no value writes nothing, and the entry
// stays open and says why.
TEST_F(X11Ui, AValueTypedOverTheValueText)
{
    struct typing_case {
        const char* name;
        const char* text;
        KeySym last;
        std::vector<float> written;
        bool says_why;
    };
    const typing_case cases[] = {
        {"enter", "25", XK_Return, {25.0f}, false},
        {"enter of the keypad, beyond the range", "250", XK_KP_Enter, {100.0f}, false},
        {"escape", "25", XK_Escape, {}, false},
        {"no number", "abc", XK_Return, {}, true},
    };
    const uint32_t feedback = 12;
    for (const typing_case& tc : cases) {
        SCOPED_TRACE(tc.name);
        host->port_event(feedback, 35.0f);
        host->pump(1);
        int x = 0;
        int y = 0;
        value_text_centre(feedback, x, y);
        move_to(x, y);
        host->writes.clear();
        click();
        type(tc.text);
        key(tc.last);
        const size_t why = pixels_of(*host, ui::CEILING, reason_area(feedback));
        key(XK_Return);  // what is still open applies; a closed entry opens anew
        key(XK_Escape);
        EXPECT_EQ(why > 10, tc.says_why) << why << " pixels of the reason";
        std::vector<float> written;
        for (const ui_write& wr : host->writes) {
            EXPECT_EQ(wr.port, feedback);
            written.push_back(wr.value);
        }
        EXPECT_EQ(written, tc.written);
        EXPECT_EQ(pixels_of(*host, ui::CEILING, reason_area(feedback)), 0u) << "Escape closes it";
    }
}

// The keys come to the UI once it is clicked, though the host's own window
// had them. Tab and Shift-Tab move the focus, which a ring shows; the
// arrows step the focused control as the wheel does, and Home gives its
// default.
TEST_F(X11Ui, TheKeysStepTheFocusedControl)
{
    Display* d = host->display();
    const Window other = focus_elsewhere();

    click_header();
    const ui::layout l = ui::make_layout();
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    EXPECT_EQ(focus, host->widget());

    const uint32_t tempo = 8;
    const ui::rect widget = l.widgets[tempo - ui::FIRST_CONTROL_PORT];
    const ui::rect ring_top = {widget.cx() - 10.0, widget.y, 20.0, 3.0};
    for (int tab = 0; tab < 4; ++tab) {  // Enable, Trails, Tempo Source, Tempo
        key(XK_Tab);
    }
    EXPECT_GE(pixels_of(*host, ui::FOCUS_RING, ring_top), 10u) << "the ring on Tempo";
    host->writes.clear();
    key(XK_Up);
    key(XK_Tab);
    EXPECT_EQ(pixels_of(*host, ui::FOCUS_RING, ring_top), 0u) << "the ring gone on";
    key(XK_Tab, true);  // and back
    key(XK_Up, true);   // a fine step
    key(XK_Right);
    key(XK_Left);
    key(XK_Home);
    std::vector<float> written;
    for (const ui_write& wr : host->writes) {
        EXPECT_EQ(wr.port, tempo);
        written.push_back(wr.value);
    }
    EXPECT_EQ(written, (std::vector<float>{121.0f, 121.1f, 122.0f, 121.0f, 120.0f}));
    XDestroyWindow(d, other);
    XSync(d, False);
}

// Once a click has given the UI the keys, the first it has no use for goes
// on to the host's window, and so does the focus: the space bar with
// nothing focused or on a knob. Tab and a Shift-held step it keeps, and a
// key the host sent it does not go back.
TEST_F(X11Ui, KeysTheUiHasNoUseForGoOnToTheHostsWindow)
{
    Display* d = host->display();
    const Window other = focus_elsewhere();
    XSelectInput(d, host->parent(), KeyPressMask);
    struct arrival {
        unsigned keycode;
        bool sent;  // by the UI, not by the server
        bool operator==(const arrival&) const = default;
    };
    // The presses that reached the parent, in order.
    const auto reached_parent = [&] {
        host->pump(2);
        XSync(d, False);
        std::vector<arrival> keys;
        XEvent e;
        while (XCheckTypedWindowEvent(d, host->parent(), KeyPress, &e)) {
            keys.push_back({e.xkey.keycode, e.xkey.send_event != 0});
        }
        return keys;
    };
    const auto focus = [&] {
        Window f = 0;
        int revert = 0;
        XGetInputFocus(d, &f, &revert);
        return f;
    };
    const auto code = [&](KeySym sym) { return static_cast<unsigned>(XKeysymToKeycode(d, sym)); };
    using arrivals = std::vector<arrival>;

    click_header();
    EXPECT_EQ(focus(), host->widget());
    key(XK_space);
    key(XK_q);
    EXPECT_EQ(reached_parent(), (arrivals{{code(XK_space), true}, {code(XK_q), false}}))
        << "the space bar sent on, then the host has the keys itself";
    EXPECT_EQ(focus(), host->parent());

    click_header();
    for (int tab = 0; tab < 4; ++tab) {  // Enable, Trails, Tempo Source, Tempo
        key(XK_Tab);
    }
    host->writes.clear();
    key(XK_Up, true);  // Shift alone is no key to send on
    EXPECT_EQ(reached_parent(), arrivals{});
    EXPECT_EQ(host->writes.size(), 1u) << "a fine step of Tempo";
    host->writes.clear();
    key(XK_space);
    EXPECT_EQ(reached_parent(), (arrivals{{code(XK_space), true}})) << "space on a knob";
    EXPECT_TRUE(host->writes.empty());

    // A key that a host sends the UI, as an embedding toolkit forwards its
    // keys, is not sent back to it, and the UI keeps the keys.
    click_header();
    XKeyEvent sent{};
    sent.type = KeyPress;
    sent.display = d;
    sent.window = host->widget();
    sent.root = DefaultRootWindow(d);
    sent.keycode = code(XK_space);
    sent.same_screen = True;
    XSendEvent(d, host->widget(), False, KeyPressMask, reinterpret_cast<XEvent*>(&sent));
    EXPECT_EQ(reached_parent(), arrivals{}) << "the host's own key";
    EXPECT_EQ(focus(), host->widget());
    XDestroyWindow(d, other);
    XSync(d, False);
}

// Values no port can have, each in every port in turn: the picture is
// drawn, and nothing is written back. (Where such a value reached an
// integer cast out of its range, the sanitizer build stops.)
TEST_F(X11Ui, DrawsAnyValueInAnyPort)
{
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            4e9f,
                            -4e9f,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max()};
    for (uint32_t port = ui::FIRST_CONTROL_PORT; port < ui::UI_PORT_COUNT; ++port) {
        for (const float v : values) {
            host->port_event(port, v);
            ASSERT_EQ(host->pump(1), 0) << "port " << port << " at " << v;
        }
        host->port_event(port, port == ui::TEMPO_OUT_PORT ? 120.0f : ui::control_at_port(port).default_value);
    }
    host->pump(1);
    int w = 0;
    int h = 0;
    EXPECT_GT(distinct_colours(host->capture(w, h)), 200u);
    EXPECT_TRUE(host->writes.empty());
}

// A window larger than the largest frame: the frame in its middle at twice
// the canvas size, the window's background (the picture's own) around it,
// and a click lands on the control drawn under it.
TEST_F(X11Ui, AWindowLargerThanTheLargestFrameHasItInTheMiddle)
{
    constexpr int WIDTH = 2560;  // the screen
    constexpr int HEIGHT = 1600;
    constexpr int FRAME_X = (WIDTH - 2 * 960) / 2;
    constexpr int FRAME_Y = (HEIGHT - 2 * 640) / 2;
    XResizeWindow(host->display(), host->parent(), WIDTH, HEIGHT);
    XResizeWindow(host->display(), host->widget(), WIDTH, HEIGHT);
    host->pump();
    int w = 0;
    int h = 0;
    const std::vector<uint32_t> pixels = host->capture(w, h);
    ASSERT_EQ(std::make_pair(w, h), std::make_pair(WIDTH, HEIGHT));
    std::set<uint32_t> around;
    std::set<uint32_t> inside;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool in_frame = x >= FRAME_X && x < WIDTH - FRAME_X && y >= FRAME_Y && y < HEIGHT - FRAME_Y;
            (in_frame ? inside : around).insert(pixels[static_cast<size_t>(y * w + x)]);
        }
    }
    EXPECT_GT(inside.size(), 200u);
    ASSERT_EQ(around.size(), 1u) << "only the window's background around the frame";
    EXPECT_EQ(*around.begin(), pixels[static_cast<size_t>((FRAME_Y + 1) * w + FRAME_X + 1)])
        << "the picture's own background";

    const ui::rect ping_pong = ui::make_layout().widgets[7 - ui::FIRST_CONTROL_PORT];
    int x = 0;
    int y = 0;
    Window child;
    XTranslateCoordinates(host->display(), host->widget(), DefaultRootWindow(host->display()),
                          FRAME_X + static_cast<int>(2 * ping_pong.cx()),
                          FRAME_Y + static_cast<int>(2 * ping_pong.cy()), &x, &y, &child);
    move_to(x, y);
    click();
    ASSERT_EQ(host->writes.size(), 1u);
    EXPECT_EQ(host->writes[0].port, 7u);
    EXPECT_EQ(host->writes[0].value, 1.0f);
}

// A frame of a huge window takes no longer than one of the largest frame:
// the host's GUI thread is not held up.
TEST_F(X11Ui, AHugeWindowRedrawsInBoundedTime)
{
    XResizeWindow(host->display(), host->widget(), 16000, 16000);
    host->pump();
    // The drawing is the UI's own work, on this thread: its processor time,
    // not the wall clock. The bound holds only at full speed, not under the
    // sanitizers.
    double best_ms = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        host->port_event(12, 40.0f + static_cast<float>(i));
        XSync(host->display(), False);
        const double start = thread_ms();
        EXPECT_EQ(host->idle(), 0);
        best_ms = std::min(best_ms, thread_ms() - start);
    }
    RecordProperty("redraw_ms_16000x16000", std::to_string(best_ms));
#ifndef OSTREVO_TEST_SANITIZED
    EXPECT_LT(best_ms, 50.0);
#endif
}

TEST(X11UiFeatures, AMissingRequiredFeatureRefusesWithOneLine)
{
    if (!x_server_running()) {
        GTEST_SKIP() << NO_SERVER;
    }
    struct refusal_case {
        const char* missing;
        bool passed_without_data;  // the feature given, its data NULL
    };
    const refusal_case cases[] = {
        {LV2_UI__idleInterface, false},
        {LV2_UI__parent, false},
        {LV2_UI__parent, true},
    };
    for (const refusal_case& rc : cases) {
        SCOPED_TRACE(std::string(rc.missing) + (rc.passed_without_data ? " of NULL" : ""));
        x11_ui_host h(OSTREVO_UI_LIBRARY);
        ASSERT_TRUE(h.ready());
        if (rc.passed_without_data) {
            h.extra_features.push_back({rc.missing, nullptr});
        }
        testing::internal::CaptureStderr();
        const bool opened = h.open(960, 640, rc.missing);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened);
        EXPECT_EQ(h.handle(), nullptr);
        EXPECT_NE(said.find(rc.missing), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

int host_error_handler(Display*, XErrorEvent*)
{
    return 0;
}

TEST(X11UiFeatures, LeavesTheHostsErrorHandlerAndSurvivesABadParent)
{
    if (!x_server_running()) {
        GTEST_SKIP() << NO_SERVER;
    }
    const XErrorHandler before = XSetErrorHandler(host_error_handler);
    {
        x11_ui_host h(OSTREVO_UI_LIBRARY);
        ASSERT_TRUE(h.open());
        h.pump();
        // A parent that does not exist: instantiate fails, nothing exits.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(h.open(960, 640, nullptr, 0x7ffffff0));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

    }
    EXPECT_EQ(XSetErrorHandler(before), host_error_handler);
}

// With Xlib's default error handler, which ends the process: the host's
// window destroyed before cleanup, with or without the UI having seen its
// own go with it.
TEST(X11UiFeatures, SurvivesItsParentGoingFirst)
{
    if (!x_server_running()) {
        GTEST_SKIP() << NO_SERVER;
    }
    x11_ui_host h(OSTREVO_UI_LIBRARY);
    for (const bool seen : {false, true}) {
        ASSERT_TRUE(h.open());
        h.pump(1);
        h.destroy_parent();
        if (seen) {
            EXPECT_EQ(h.pump(1), 1) << "its window is gone: the UI asks to be closed";
        }
        h.close();
    }
    ASSERT_TRUE(h.open());
    EXPECT_EQ(h.pump(1), 0);
}

// The host destroys its window after a change and calls idle twice before
// cleanup, twenty times, with Xlib's default error handler in place (it
// ends the process): the UI's requests on the window that is gone fail
// quietly, and it asks to be closed.
std::string idle_after_the_parent_is_destroyed()
{
    XSetErrorHandler(nullptr);
    x11_ui_host h(OSTREVO_UI_LIBRARY);
    for (int round = 0; round < 20; ++round) {
        if (!h.open()) {
            return "does not open";
        }
        h.port_event(11, 6.0f);
        h.destroy_parent();
        const int first = h.idle();
        const int second = h.idle();
        if (first != 1 || second != 1) {
            return "round " + std::to_string(round) + ": idle gave " + std::to_string(first) +
                   " and " + std::to_string(second) + ", not 1, with its window gone";
        }
        h.close();
    }
    return "";
}

// The host's sample rate in the options, with `map` for urid:map.
std::string opens_with_the_options_and(const LV2_URID_Map* map)
{
    urid_map host_uris;
    const float rate = 44100.0f;
    const LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, host_uris(LV2_PARAMETERS__sampleRate), sizeof rate,
         host_uris(LV2_ATOM__Float), &rate},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    x11_ui_host h(OSTREVO_UI_LIBRARY);
    h.extra_features = {{LV2_URID__map, const_cast<LV2_URID_Map*>(map)},
                        {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)}};
    if (!h.open()) {
        return "does not open";
    }
    return h.pump(1) == 0 ? "" : "asks to be closed";
}

std::string a_map_of_null()
{
    return opens_with_the_options_and(nullptr);
}

std::string a_map_without_its_function()
{
    const LV2_URID_Map map{nullptr, nullptr};
    return opens_with_the_options_and(&map);
}

std::atomic<int> host_errors{0};
int count_host_error(Display*, XErrorEvent*)
{
    ++host_errors;
    return 0;
}

// Two threads open and close UIs at once, each with its own connection,
// half of them with the window destroyed under the UI first. Then the
// library is unloaded, and the host's own display makes an error: the
// host's handler, and only it, must see it.
std::string uis_on_two_threads()
{
    XSetErrorHandler(count_host_error);
    std::string said[2];
    auto open_and_close = [](std::string& out) {
        x11_ui_host h(OSTREVO_UI_LIBRARY);
        for (int i = 0; i < 40 && out.empty(); ++i) {
            if (!h.open()) {
                out = "does not open";
                break;
            }
            h.port_event(11, static_cast<float>(i % 15));
            h.pump(1);
            if (i % 2 == 1) {
                h.destroy_parent();
            }
            h.close();
        }
    };
    std::thread a(open_and_close, std::ref(said[0]));
    std::thread b(open_and_close, std::ref(said[1]));
    a.join();
    b.join();
    if (!said[0].empty() || !said[1].empty()) {
        return said[0] + said[1];
    }
    if (host_errors != 0) {
        return "the host's handler had " + std::to_string(host_errors.load()) + " of the UIs' errors";
    }
    Display* d = XOpenDisplay(nullptr);
    XMapWindow(d, 0x7ffffff0);
    XSync(d, False);
    XCloseDisplay(d);
    if (host_errors != 1) {
        return "the host's handler saw " + std::to_string(host_errors.load()) + " errors of its own, not 1";
    }
    return XSetErrorHandler(count_host_error) == count_host_error ? "" : "the host's handler is not back";
}

// Each of these ended the host; each runs in a child process.
TEST(X11UiFeatures, SurvivesAnUnkindHost)
{
    if (!x_server_running()) {
        GTEST_SKIP() << NO_SERVER;
    }
    struct unkind_case {
        const char* what;
        std::string (*host)();
    };
    const unkind_case cases[] = {
        {"its window destroyed, then idle", idle_after_the_parent_is_destroyed},
        {"urid:map of NULL, with options", a_map_of_null},
        {"urid:map without its function, with options", a_map_without_its_function},
        {"UIs opened and closed on two threads", uis_on_two_threads},
    };
    for (const unkind_case& uc : cases) {
        EXPECT_EQ(in_child(uc.host), "") << uc.what;
    }
}

TEST(X11UiFeatures, TwoAtOnce)
{
    if (!x_server_running()) {
        GTEST_SKIP() << NO_SERVER;
    }
    x11_ui_host a(OSTREVO_UI_LIBRARY);
    x11_ui_host b(OSTREVO_UI_LIBRARY);
    // Side by side on the screen, each sized by its host as suil does.
    ASSERT_TRUE(a.open(620, 400));
    ASSERT_TRUE(b.open(620, 400));
    XMoveWindow(b.display(), b.parent(), 640, 0);
    XResizeWindow(a.display(), a.widget(), 620, 400);
    XResizeWindow(b.display(), b.widget(), 620, 400);
    XSync(a.display(), False);
    XSync(b.display(), False);
    a.port_event(11, 6.0f);
    EXPECT_EQ(a.pump(), 0);
    EXPECT_EQ(b.pump(), 0);
    int w = 0;
    int h = 0;
    const auto pa = a.capture(w, h);
    const auto pb = b.capture(w, h);
    EXPECT_GT(distinct_colours(pa), 200u);
    EXPECT_GT(distinct_colours(pb), 200u);
    EXPECT_NE(pa, pb) << "each shows its own settings";
    a.close();
    b.port_event(10, 0.0f);
    EXPECT_EQ(b.pump(), 0);
}

size_t open_descriptors()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) {
            ++n;
        }
        closedir(d);
    }
    return n;
}

// Under the sanitizer build LeakSanitizer checks the memory at exit; here
// the descriptors (one X connection per instance) must all come back.
TEST(X11UiFeatures, AHundredInstantiateCleanupCycles)
{
    if (!x_server_running()) {
        GTEST_SKIP() << NO_SERVER;
    }
    x11_ui_host h(OSTREVO_UI_LIBRARY);
    ASSERT_TRUE(h.open());
    h.pump(1);
    h.close();
    const size_t descriptors = open_descriptors();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(h.open()) << i;
        h.port_event(11, static_cast<float>(i % 15));
        h.pump(1);
        h.close();
    }
    EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
}  // namespace ostrevo::test
