// Writes a PNG of the plug-in's UI as a host shows it: on a private Xvfb,
// in a parent window of the test host, after every control value has been
// sent as a host sends them.
//
// Usage: ui_screenshot <ostrevo_ui.so> <out.png> [port=value ...]
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/x11_ui_host.hpp"
#include "tests/support/xvfb.hpp"
#include "ui/port_table.hpp"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <ostrevo_ui.so> <out.png> [port=value ...]\n", argv[0]);
        return 2;
    }
    ostrevo::test::xvfb_server server;
    if (server.display().empty()) {
        std::fprintf(stderr, "ui_screenshot: cannot start Xvfb\n");
        return 1;
    }
    int status = 1;
    {
        ostrevo::test::x11_ui_host host(argv[1]);
        if (!host.ready() || !host.open()) {
            std::fprintf(stderr, "ui_screenshot: cannot open the UI %s %s\n", argv[1],
                         host.error().c_str());
            return 1;
        }
        float values[ostrevo::ui::UI_PORT_COUNT] = {};
        for (const auto& c : ostrevo::ui::CONTROLS) {
            values[c.port] = c.default_value;
        }
        values[ostrevo::ui::TEMPO_OUT_PORT] = 120.0f;
        for (int i = 3; i < argc; ++i) {
            unsigned port = 0;
            float value = 0.0f;
            if (std::sscanf(argv[i], "%u=%f", &port, &value) != 2 ||
                port >= ostrevo::ui::UI_PORT_COUNT) {
                std::fprintf(stderr, "ui_screenshot: not port=value: %s\n", argv[i]);
                return 2;
            }
            values[port] = value;
        }
        for (uint32_t p = ostrevo::ui::FIRST_CONTROL_PORT; p < ostrevo::ui::UI_PORT_COUNT; ++p) {
            host.port_event(p, values[p]);
        }
        host.pump(5);
        int w = 0;
        int h = 0;
        const std::vector<uint32_t> pixels = host.capture(w, h);
        if (pixels.empty()) {
            std::fprintf(stderr, "ui_screenshot: cannot read the window\n");
            return 1;
        }
        cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        unsigned char* data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        for (int y = 0; y < h; ++y) {
            std::memcpy(data + static_cast<size_t>(y) * static_cast<size_t>(stride),
                        &pixels[static_cast<size_t>(y) * static_cast<size_t>(w)],
                        static_cast<size_t>(w) * 4);
        }
        cairo_surface_mark_dirty(png);
        status = cairo_surface_write_to_png(png, argv[2]) == CAIRO_STATUS_SUCCESS ? 0 : 1;
        cairo_surface_destroy(png);
    }
    return status;
}
