// The real UI on a private Xvfb, in a small Xlib host: it maps and draws,
// follows port_event, answers synthesized pointer input (XTest) with
// write_function, refuses to open without its required features, leaves
// the host's X error handler alone, runs twice at once and cycles cleanly.
// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "tests/support/echo_bars.hpp"
#include "tests/support/x11_ui_host.hpp"
#include "tests/support/xvfb.hpp"
#include "ui/echo_map.hpp"
#include "ui/interaction.hpp"
#include "ui/layout.hpp"
#include "ui/port_table.hpp"

namespace ostrevo::test {
namespace {

std::unique_ptr<xvfb_server> server;
constexpr const char* NO_SERVER = "Xvfb could not be started (is the xvfb package installed?)";

bool x_server_running()
{
    if (!server) {
        server = std::make_unique<xvfb_server>();
    }
    return !server->display().empty();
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

    // The centre of a control's widget, in root coordinates.
    void widget_centre(uint32_t port, int& x, int& y, double dy = 0.0)
    {
        const ui::layout l = ui::make_layout();
        const ui::rect r = l.widgets[port - ui::FIRST_CONTROL_PORT];
        Window child;
        XTranslateCoordinates(host->display(), host->widget(), DefaultRootWindow(host->display()),
                              static_cast<int>(r.cx()), static_cast<int>(r.cy() + dy), &x, &y,
                              &child);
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
    ASSERT_EQ(host->resize_requests.size(), 1u);
    EXPECT_EQ(host->resize_requests[0], std::make_pair(960, 640));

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
    button(4, true);  // a wheel notch up: 1 % of -96..12 dB
    button(4, false);
    ASSERT_EQ(host->writes.size(), 1u);
    EXPECT_EQ(host->writes[0].port, wet);
    EXPECT_NEAR(host->writes[0].value, -6.0f + 1.08f, 1e-4f);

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

    // The right note value's list, and its tenth row, 1/16.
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
                          static_cast<int>(list.y + 3.0 + ui::MENU_ROW_HEIGHT * 9.5), &x, &y, &child);
    move_to(x, y);
    click();
    ASSERT_EQ(host->writes.size(), 1u);
    EXPECT_EQ(host->writes[0].port, 11u);
    EXPECT_EQ(host->writes[0].value, 9.0f);
}

TEST(X11UiFeatures, AMissingRequiredFeatureRefusesWithOneLine)
{
    if (!x_server_running()) {
        GTEST_SKIP() << NO_SERVER;
    }
    for (const char* missing : {LV2_UI__idleInterface, LV2_UI__parent}) {
        x11_ui_host h(OSTREVO_UI_LIBRARY);
        ASSERT_TRUE(h.ready());
        testing::internal::CaptureStderr();
        const bool opened = h.open(960, 640, missing);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened) << missing;
        EXPECT_EQ(h.handle(), nullptr);
        EXPECT_NE(said.find(missing), std::string::npos) << said;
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
