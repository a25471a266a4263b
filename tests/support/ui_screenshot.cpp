// PNGs of the plug-in's UI.
//
//   ui_screenshot host [--scale S] <ostrevo_ui.so> <out.png> [port=value ...] [hover=port|tap]
//     on a private Xvfb, in a parent window of the test host, after every
//     control value has been sent as a host sends them; with --scale, the
//     host passes ui:scaleFactor S and sizes its parent to the UI's hints;
//     with hover, the pointer rests on that control (or the Tap button)
//     until its tooltip shows;
//   ui_screenshot find <out.png>
//     on $DISPLAY, the UI window that a host has embedded (a window named
//     "ostrevo" that is not a top-level one); fails when there is none, or
//     when it shows next to nothing;
//   ui_screenshot follow <width> <height>
//     on $DISPLAY, resizes the top-level window that holds the embedded UI
//     window to width x height, and fails unless within 5 s the UI window
//     follows (larger or smaller with it, by at least half as much) and,
//     where it grew, shows the UI beyond its former size too.
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "tests/support/x11_ui_host.hpp"
#include "tests/support/xvfb.hpp"
#include "ui/hover.hpp"
#include "ui/layout.hpp"
#include "ui/port_table.hpp"

namespace {

constexpr size_t FEWEST_COLOURS = 200;  // below this, the window is as good as blank
constexpr size_t FEWEST_NEW_COLOURS = 20;  // the same of the part a window grew by

bool write_png(const std::vector<uint32_t>& pixels, int w, int h, const char* path)
{
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    for (int y = 0; y < h; ++y) {
        std::memcpy(data + static_cast<size_t>(y) * static_cast<size_t>(stride),
                    &pixels[static_cast<size_t>(y) * static_cast<size_t>(w)],
                    static_cast<size_t>(w) * 4);
    }
    cairo_surface_mark_dirty(png);
    const bool ok = cairo_surface_write_to_png(png, path) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(png);
    return ok;
}

std::vector<uint32_t> grab(Display* d, Window w, int& width, int& height)
{
    XWindowAttributes a;
    XGetWindowAttributes(d, w, &a);
    width = a.width;
    height = a.height;
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels;
    if (image == nullptr) {
        return pixels;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffffu);
        }
    }
    XDestroyImage(image);
    return pixels;
}

// Depth-first through the tree below `w`, for a viewable window named
// "ostrevo" whose parent is not the root.
Window find_embedded(Display* d, Window w, Window root, int depth)
{
    Window r;
    Window parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, w, &r, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        XWindowAttributes a;
        if (depth > 0 && XFetchName(d, children[i], &name) != 0 && name != nullptr &&
            std::strcmp(name, "ostrevo") == 0 && XGetWindowAttributes(d, children[i], &a) != 0 &&
            a.map_state == IsViewable && w != root) {
            found = children[i];
        }
        if (name != nullptr) {
            XFree(name);
        }
        if (found == 0) {
            found = find_embedded(d, children[i], root, depth + 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Opens the display, finds the embedded UI window on it and hands both to
// `act`; 1 when either cannot be had.
template <class F>
int with_embedded_window(F act)
{
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "ui_screenshot: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(d);
    const Window w = find_embedded(d, root, root, 0);
    int status = 1;
    if (w == 0) {
        std::fprintf(stderr, "ui_screenshot: no embedded ostrevo window on this display\n");
    } else {
        status = act(d, w);
    }
    XCloseDisplay(d);
    return status;
}

int find(const char* out)
{
    return with_embedded_window([out](Display* d, Window w) {
        int width = 0;
        int height = 0;
        const std::vector<uint32_t> pixels = grab(d, w, width, height);
        const size_t colours = std::set<uint32_t>(pixels.begin(), pixels.end()).size();
        std::printf("embedded ostrevo window 0x%lx, %dx%d, %zu colours\n", w, width, height, colours);
        return !pixels.empty() && colours >= FEWEST_COLOURS && write_png(pixels, width, height, out) ? 0 : 1;
    });
}

Window top_level_of(Display* d, Window w)
{
    for (;;) {
        Window root;
        Window parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) {
            return 0;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root) {
            return w;
        }
        w = parent;
    }
}

// `now` has moved from `before` toward `before + change` by half of it or more.
bool followed(int before, int now, int change)
{
    return change > 0 ? now - before >= change / 2 : before - now >= -change / 2;
}

int follow(int width, int height)
{
    return with_embedded_window([width, height](Display* d, Window ui) {
        const Window top = top_level_of(d, ui);
        if (top == 0) {
            std::fprintf(stderr, "ui_screenshot: the ostrevo window has no top-level window\n");
            return 1;
        }
        int status = 1;
        XWindowAttributes ui_before;
        XWindowAttributes top_before;
        XGetWindowAttributes(d, ui, &ui_before);
        XGetWindowAttributes(d, top, &top_before);
        XResizeWindow(d, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(d, False);
        XWindowAttributes now = ui_before;
        size_t new_colours = 0;
        for (int tries = 0; tries < 50 && status != 0; ++tries) {
            usleep(100 * 1000);
            XGetWindowAttributes(d, ui, &now);
            if (!followed(ui_before.width, now.width, width - top_before.width) ||
                !followed(ui_before.height, now.height, height - top_before.height)) {
                continue;
            }
            int w = 0;
            int h = 0;
            const std::vector<uint32_t> pixels = grab(d, ui, w, h);
            std::set<uint32_t> grown;
            for (int y = 0; y < h && !pixels.empty(); ++y) {
                for (int x = y < ui_before.height ? ui_before.width : 0; x < w; ++x) {
                    grown.insert(pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]);
                }
            }
            new_colours = grown.size();
            const bool grew = w > ui_before.width || h > ui_before.height;
            status = !grew || new_colours >= FEWEST_NEW_COLOURS ? 0 : 1;
        }
        std::printf("top-level %dx%d to %dx%d: the UI window %dx%d to %dx%d, %zu colours where "
                    "it grew\n",
                    top_before.width, top_before.height, width, height, ui_before.width,
                    ui_before.height, now.width, now.height, new_colours);
        return status;
    });
}

// A screen that holds the UI at `scale`, and no less than Xvfb's usual.
std::string screen_for(double scale)
{
    const long width = std::max(1280l, std::lround(std::ceil(960.0 * scale)));
    const long height = std::max(800l, std::lround(std::ceil(640.0 * scale)));
    return std::to_string(width) + "x" + std::to_string(height) + "x24";
}

int host(const char* library, const char* out, std::optional<float> scale, int argc, char** argv)
{
    ostrevo::test::xvfb_server server(screen_for(scale.value_or(1.0f)).c_str());
    if (server.display().empty()) {
        std::fprintf(stderr, "ui_screenshot: cannot start Xvfb\n");
        return 1;
    }
    ostrevo::test::x11_ui_host h(library);
    h.scale_factor = scale;
    if (!h.ready() || !h.open() || !h.fit_parent()) {
        std::fprintf(stderr, "ui_screenshot: cannot open the UI %s %s\n", library, h.error().c_str());
        return 1;
    }
    float values[ostrevo::ui::UI_PORT_COUNT] = {};
    for (const auto& c : ostrevo::ui::CONTROLS) {
        values[c.port] = c.default_value;
    }
    values[ostrevo::ui::TEMPO_OUT_PORT] = 120.0f;
    // The meters read silence unless a level is given.
    for (uint32_t p = ostrevo::PORT_METERS_BEGIN; p < ostrevo::PORT_COUNT; ++p) {
        values[p] = ostrevo::PORT_TABLE[p].minimum;
    }
    int hover = ostrevo::ui::NOTHING;
    for (int i = 0; i < argc; ++i) {
        unsigned port = 0;
        if (std::strcmp(argv[i], "hover=tap") == 0) {
            hover = ostrevo::ui::TAP_BUTTON;
            continue;
        }
        if (std::sscanf(argv[i], "hover=%u", &port) == 1 &&
            ostrevo::ui::control_index_of(port) < ostrevo::ui::CONTROL_COUNT) {
            hover = static_cast<int>(ostrevo::ui::control_index_of(port));
            continue;
        }
        float value = 0.0f;
        if (std::sscanf(argv[i], "%u=%f", &port, &value) != 2 || port >= ostrevo::ui::UI_PORT_COUNT) {
            std::fprintf(stderr, "ui_screenshot: not port=value: %s\n", argv[i]);
            return 2;
        }
        values[port] = value;
    }
    for (uint32_t p = ostrevo::ui::FIRST_CONTROL_PORT; p < ostrevo::ui::UI_PORT_COUNT; ++p) {
        h.port_event(p, values[p]);
    }
    h.pump(5);
    if (hover != ostrevo::ui::NOTHING) {
        const ostrevo::ui::layout l = ostrevo::ui::make_layout();
        const ostrevo::ui::rect r =
            hover == ostrevo::ui::TAP_BUTTON ? l.tap : l.widgets[static_cast<size_t>(hover)];
        int x = 0;
        int y = 0;
        Window child;
        XTranslateCoordinates(h.display(), h.widget(), DefaultRootWindow(h.display()),
                              static_cast<int>(r.cx() * scale.value_or(1.0f)),
                              static_cast<int>(r.cy() * scale.value_or(1.0f)), &x, &y, &child);
        XTestFakeMotionEvent(h.display(), -1, x, y, 0);
        for (unsigned long waited = 0; waited < 2 * ostrevo::ui::TOOLTIP_DELAY_MS; waited += 50) {
            h.pump(1);
            usleep(50 * 1000);
        }
        h.pump(1);
    }
    int w = 0;
    int height = 0;
    const std::vector<uint32_t> pixels = h.capture(w, height);
    if (pixels.empty() || !write_png(pixels, w, height, out)) {
        std::fprintf(stderr, "ui_screenshot: cannot read the window or write %s\n", out);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "host") == 0) {
        std::optional<float> scale;
        int first = 2;
        if (std::strcmp(argv[2], "--scale") == 0) {
            char* end = nullptr;
            scale = argc >= 6 ? std::strtof(argv[3], &end) : 0.0f;
            if (end == nullptr || *end != '\0' || !(*scale > 0.0f && *scale <= 4.0f)) {
                std::fprintf(stderr, "ui_screenshot: --scale wants a number above 0, up to 4\n");
                return 2;
            }
            first = 4;
        }
        return host(argv[first], argv[first + 1], scale, argc - first - 2, argv + first + 2);
    }
    if (argc == 3 && std::strcmp(argv[1], "find") == 0) {
        return find(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "follow") == 0) {
        return follow(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    std::fprintf(stderr,
                 "usage: %s host [--scale S] <ostrevo_ui.so> <out.png> [port=value ...]\n"
                 "       %s find <out.png>\n"
                 "       %s follow <width> <height>\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}
