// The real UI on a private Xvfb at the display's scale: it opens at the
// canvas times the host's ui:scaleFactor, or times the X server's Xft.dpi
// over 96 without it, with its size hints to match; it draws the same
// picture that much larger, answers the pointer where it drew, fills a
// window of 4K at scale 2 instead of capping it at the scale-1 frame, and
// still draws a huge window at the largest scale in bounded time.
// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "tests/support/echo_bars.hpp"
#include "tests/support/thread_time.hpp"
#include "tests/support/x11_ui_host.hpp"
#include "tests/support/xvfb.hpp"
#include "ui/echo_map.hpp"
#include "ui/layout.hpp"
#include "ui/ui_model.hpp"

namespace ostrevo::test {
namespace {

std::unique_ptr<xvfb_server> server;

// Room for a 4K window, all on the screen.
bool x_server_running()
{
    if (!server) {
        server = std::make_unique<xvfb_server>("3840x2400x24");
    }
    return !server->display().empty();
}

// The X server's resource text, as a desktop sets it on the root window;
// what was there before comes back when it goes.
class server_resources {
public:
    server_resources(Display* d, const char* text) : display_(d)
    {
        if (text != nullptr) {
            XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                            static_cast<int>(std::strlen(text)));
        }
        XSync(d, False);
    }
    ~server_resources()
    {
        XDeleteProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER);
        XSync(display_, False);
    }
    server_resources(const server_resources&) = delete;
    server_resources& operator=(const server_resources&) = delete;

private:
    Display* display_;
};

struct scale_case {
    const char* what;
    std::optional<float> option;  // the host's ui:scaleFactor
    const char* resources;        // the server's, or NULL
    int width, height;            // the window the UI opens, and its base size
    int min_width, min_height;
};

// The right side's bars across the echo map, in canvas coordinates, as
// drawn in a window that shows the canvas at `scale`.
std::vector<double> right_bars(x11_ui_host& h, double scale)
{
    int w = 0;
    int height = 0;
    const std::vector<uint32_t> pixels = h.capture(w, height);
    const ui::layout l = ui::make_layout();
    ui::ui_model m = ui::ui_model_default(48000.0);
    echo_train t{};
    ui::model_echo_train(m, t);
    const ui::echo_map_geometry g = ui::echo_map_geometry_for(l.echo_map, echo_train_span(t, 48000.0));
    const int row = static_cast<int>(g.y_of(1, -30.0) * scale);
    std::vector<double> bars = bar_columns(
        [&](int x, int y) { return pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; },
        row, static_cast<int>(g.plot.x * scale), static_cast<int>((g.plot.x + g.plot.w) * scale), 1);
    for (double& b : bars) {
        b /= scale;
    }
    return bars;
}

class X11UiScale : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!x_server_running()) {
            GTEST_SKIP() << "Xvfb could not be started (is the xvfb package installed?)";
        }
        // The picture at scale 1, to hold the others to.
        x11_ui_host h(OSTREVO_UI_LIBRARY);
        ASSERT_TRUE(h.ready()) << h.error();
        ASSERT_TRUE(open_with_defaults(h));
        canvas_bars = right_bars(h, 1.0);
        ASSERT_GE(canvas_bars.size(), 3u);
    }

    static bool open_with_defaults(x11_ui_host& h)
    {
        if (!h.open() || !h.fit_parent()) {
            return false;
        }
        for (const ui::control_info& c : ui::CONTROLS) {
            h.port_event(c.port, c.default_value);
        }
        h.port_event(ui::TEMPO_OUT_PORT, 120.0f);
        h.pump();
        return true;
    }

    // Opens the UI as the case has it, and checks its size, its hints, the
    // picture and the pointer at its scale.
    void opens_at_its_scale(const scale_case& sc)
    {
        SCOPED_TRACE(sc.what);
        x11_ui_host h(OSTREVO_UI_LIBRARY);
        const server_resources resources(h.display(), sc.resources);
        h.scale_factor = sc.option;
        ASSERT_TRUE(open_with_defaults(h));

        XWindowAttributes a;
        ASSERT_NE(XGetWindowAttributes(h.display(), h.widget(), &a), 0);
        EXPECT_EQ(std::make_pair(a.width, a.height), std::make_pair(sc.width, sc.height));
        XSizeHints hints{};
        long supplied = 0;
        ASSERT_NE(XGetWMNormalHints(h.display(), h.widget(), &hints, &supplied), 0);
        EXPECT_EQ(std::make_pair(hints.base_width, hints.base_height), std::make_pair(sc.width, sc.height));
        EXPECT_EQ(std::make_pair(hints.min_width, hints.min_height),
                  std::make_pair(sc.min_width, sc.min_height));

        // The same picture, that much larger: the bars where the canvas
        // has them, within a pixel of it.
        const double scale = sc.width / ui::BASE_WIDTH;
        const std::vector<double> bars = right_bars(h, scale);
        ASSERT_EQ(bars.size(), canvas_bars.size());
        for (size_t i = 0; i < bars.size(); ++i) {
            EXPECT_NEAR(bars[i], canvas_bars[i], 1.0) << "bar " << i;
        }

        // A click on Ping-Pong where it is drawn at this scale.
        const ui::rect ping_pong = ui::make_layout().widgets[7 - ui::FIRST_CONTROL_PORT];
        int x = 0;
        int y = 0;
        Window child;
        XTranslateCoordinates(h.display(), h.widget(), DefaultRootWindow(h.display()),
                              static_cast<int>(ping_pong.cx() * scale),
                              static_cast<int>(ping_pong.cy() * scale), &x, &y, &child);
        XTestFakeMotionEvent(h.display(), -1, x, y, 0);
        XTestFakeButtonEvent(h.display(), 1, True, 0);
        XTestFakeButtonEvent(h.display(), 1, False, 0);
        h.pump();
        ASSERT_EQ(h.writes.size(), 1u);
        EXPECT_EQ(h.writes[0].port, 7u);
        EXPECT_EQ(h.writes[0].value, 1.0f);
    }

    std::vector<double> canvas_bars;
};

TEST_F(X11UiScale, OpensAtTheHostsScaleFactor)
{
    const scale_case cases[] = {
        {"no option", std::nullopt, nullptr, 960, 640, 640, 427},
        {"option 1.5", 1.5f, nullptr, 1440, 960, 960, 641},
        {"option 2", 2.0f, nullptr, 1920, 1280, 1280, 854},
        {"option 1 over an Xft.dpi of 192", 1.0f, "Xft.dpi:\t192\n", 960, 640, 640, 427},
        {"option 0, to the Xft.dpi", 0.0f, "Xft.dpi:\t144\n", 1440, 960, 960, 641},
    };
    for (const scale_case& sc : cases) {
        opens_at_its_scale(sc);
    }
}

TEST_F(X11UiScale, OpensAtTheServersXftDpiWithoutTheOption)
{
    const scale_case cases[] = {
        {"Xft.dpi 96", std::nullopt, "Xft.dpi:\t96\n", 960, 640, 640, 427},
        {"Xft.dpi 144", std::nullopt, "Xft.dpi:\t144\n", 1440, 960, 960, 641},
        {"Xft.dpi 192 among others", std::nullopt,
         "Xcursor.size:\t48\nXft.antialias:\t1\nXft.dpi:\t192\nXft.hintstyle:\thintslight\n", 1920,
         1280, 1280, 854},
    };
    for (const scale_case& sc : cases) {
        opens_at_its_scale(sc);
    }
}

// A 4K window at scale 2 is drawn all over, at the full scale that fits it
// (3.375): its frame may be twice the scale-2 canvas, not the scale-1 one.
TEST_F(X11UiScale, AFourKWindowAtScaleTwoIsDrawnAllOver)
{
    constexpr int WIDTH = 3840;
    constexpr int HEIGHT = 2160;
    x11_ui_host h(OSTREVO_UI_LIBRARY);
    h.scale_factor = 2.0f;
    ASSERT_TRUE(open_with_defaults(h));
    XResizeWindow(h.display(), h.parent(), WIDTH, HEIGHT);
    XResizeWindow(h.display(), h.widget(), WIDTH, HEIGHT);
    h.pump();
    int w = 0;
    int height = 0;
    const std::vector<uint32_t> pixels = h.capture(w, height);
    ASSERT_EQ(std::make_pair(w, height), std::make_pair(WIDTH, HEIGHT));
    // Outside the middle 1920 x 1280 (the scale-1 frame) the picture goes
    // on: more than the window's background there.
    std::set<uint32_t> outside;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            const bool middle = x >= (WIDTH - 1920) / 2 && x < (WIDTH + 1920) / 2 &&
                                y >= (HEIGHT - 1280) / 2 && y < (HEIGHT + 1280) / 2;
            if (!middle) {
                outside.insert(pixels[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)]);
            }
        }
    }
    EXPECT_GT(outside.size(), 50u);
}

// At the largest scale the frame is held to MAX_FRAME_SCALE canvases a
// side (3840 x 2560, about three times the pixels of the scale-1 frame),
// not twice the scale-4 canvas, which would be four times that again.
TEST_F(X11UiScale, AHugeWindowAtTheLargestScaleRedrawsInBoundedTime)
{
    x11_ui_host h(OSTREVO_UI_LIBRARY);
    h.scale_factor = 4.0f;
    ASSERT_TRUE(h.open());
    XResizeWindow(h.display(), h.widget(), 16000, 16000);
    h.pump();
    // The drawing is the UI's own work, on this thread, timed as for the
    // huge window at scale 1.
    double best_ms = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 3; ++i) {
        h.port_event(12, 40.0f + static_cast<float>(i));
        XSync(h.display(), False);
        const double start = thread_ms();
        EXPECT_EQ(h.idle(), 0);
        best_ms = std::min(best_ms, thread_ms() - start);
    }
    RecordProperty("redraw_ms_16000x16000_scale4", std::to_string(best_ms));
#ifndef OSTREVO_TEST_SANITIZED
    EXPECT_LT(best_ms, 120.0);
#endif
}

}  // namespace
}  // namespace ostrevo::test
