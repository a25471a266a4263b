// The LV2 UI: an Xlib child window of the host's parent, driven by the
// host's idle calls. Each frame is drawn with cairo into an image of the
// window's size and put into the window at once, so nothing flickers and
// cairo keeps nothing per display. No threads, no global state; each
// instance has its own display connection.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "ui/echo_map.hpp"
#include "ui/interaction.hpp"
#include "ui/layout.hpp"
#include "ui/uri.hpp"
#include "ui/view.hpp"

namespace ostrevo::ui {

namespace {

struct x11_ui {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    cairo_surface_t* frame = nullptr;  // the image each frame is drawn into
    int width = static_cast<int>(BASE_WIDTH);
    int height = static_cast<int>(BASE_HEIGHT);
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    layout lay{};
    ui_model model{};
    pointer_state pointer{};
    echo_train train{};
    bool dirty = true;
    bool closed = false;
};

const void* feature_data(const LV2_Feature* const* features, const char* uri)
{
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, uri) == 0) {
            return (*f)->data != nullptr ? (*f)->data : *f;
        }
    }
    return nullptr;
}

bool has_feature(const LV2_Feature* const* features, const char* uri)
{
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, uri) == 0) {
            return true;
        }
    }
    return false;
}

// The host's sample rate, when it names one through the options.
double host_sample_rate(const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*>(feature_data(features, LV2_URID__map));
    const auto* options =
        static_cast<const LV2_Options_Option*>(feature_data(features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr || !has_feature(features, LV2_OPTIONS__options)) {
        return FALLBACK_SAMPLE_RATE;
    }
    const LV2_URID rate_key = map->map(map->handle, LV2_PARAMETERS__sampleRate);
    const LV2_URID float_type = map->map(map->handle, LV2_ATOM__Float);
    const LV2_URID double_type = map->map(map->handle, LV2_ATOM__Double);
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->key != rate_key || o->value == nullptr) {
            continue;
        }
        double rate = 0.0;
        if (o->type == float_type && o->size == sizeof(float)) {
            rate = *static_cast<const float*>(o->value);
        } else if (o->type == double_type && o->size == sizeof(double)) {
            rate = *static_cast<const double*>(o->value);
        }
        if (rate > 0.0 && rate < 1e7) {
            return rate;
        }
    }
    return FALLBACK_SAMPLE_RATE;
}

// Installed only around the creation and the destruction of the window,
// and the host's handler put back right after: a bad parent, or a window
// the host has destroyed already, must not end the host (Xlib's default
// handler exits).
int trapped_error_count = 0;
int count_trapped_error(Display*, XErrorEvent*)
{
    ++trapped_error_count;
    return 0;
}

// Runs `requests` and waits for their answers; returns how many failed.
template <class F>
int with_errors_trapped(Display* d, F requests)
{
    XSync(d, False);
    trapped_error_count = 0;
    const XErrorHandler previous = XSetErrorHandler(count_trapped_error);
    requests();
    XSync(d, False);
    XSetErrorHandler(previous);
    return trapped_error_count;
}

void destroy(x11_ui* self)
{
    if (self->frame != nullptr) {
        cairo_surface_destroy(self->frame);
    }
    if (self->display != nullptr) {
        if (self->gc != nullptr) {
            XFreeGC(self->display, self->gc);
        }
        if (self->window != 0 && !self->closed) {
            with_errors_trapped(self->display, [&] { XDestroyWindow(self->display, self->window); });
        }
        XCloseDisplay(self->display);
    }
    std::destroy_at(self);
    std::free(self);
}

bool create_window(x11_ui* self, Window parent)
{
    Display* d = self->display;
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, screen);
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    const int failed = with_errors_trapped(d, [&] {
        self->window = XCreateWindow(d, parent, 0, 0, static_cast<unsigned>(self->width),
                                     static_cast<unsigned>(self->height), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                     &attributes);
    });
    if (failed != 0) {
        self->window = 0;  // never created
        return false;
    }

    XSizeHints hints{};
    hints.flags = PSize | PBaseSize | PMinSize;
    hints.width = hints.base_width = self->width;
    hints.height = hints.base_height = self->height;
    hints.min_width = MIN_WIDTH;
    hints.min_height = MIN_HEIGHT;
    XSetWMNormalHints(d, self->window, &hints);
    XStoreName(d, self->window, "ostrevo");
    XMapWindow(d, self->window);
    self->gc = XCreateGC(d, self->window, 0, nullptr);
    self->visual = DefaultVisual(d, screen);
    self->depth = DefaultDepth(d, screen);
    XFlush(d);
    return self->gc != nullptr;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    for (const char* required : {LV2_UI__parent, LV2_UI__idleInterface}) {
        if (!has_feature(features, required)) {
            std::fprintf(stderr, "ostrevo UI: the host does not provide %s, which it needs; not opening\n",
                         required);
            return nullptr;
        }
    }
    const void* parent = feature_data(features, LV2_UI__parent);
    // calloc and placement: the library needs nothing of the C++ runtime.
    void* memory = std::calloc(1, sizeof(x11_ui));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* self = std::construct_at(static_cast<x11_ui*>(memory));
    self->write = write;
    self->controller = controller;
    self->lay = make_layout();
    self->model = ui_model_default(host_sample_rate(features));
    self->display = XOpenDisplay(nullptr);
    if (self->display == nullptr) {
        std::fprintf(stderr, "ostrevo UI: cannot open the X display; not opening\n");
        destroy(self);
        return nullptr;
    }
    if (!create_window(self, static_cast<Window>(reinterpret_cast<uintptr_t>(parent)))) {
        std::fprintf(stderr, "ostrevo UI: cannot create its window in the host's; not opening\n");
        destroy(self);
        return nullptr;
    }
    if (const auto* resize = static_cast<const LV2UI_Resize*>(feature_data(features, LV2_UI__resize));
        resize != nullptr && has_feature(features, LV2_UI__resize) && resize->ui_resize != nullptr) {
        resize->ui_resize(resize->handle, self->width, self->height);
    }
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(self->window));
    return self;
}

void cleanup(LV2UI_Handle handle)
{
    destroy(static_cast<x11_ui*>(handle));
}

void port_event(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
                const void* buffer)
{
    auto* self = static_cast<x11_ui*>(handle);
    if (format != 0 || size != sizeof(float) || buffer == nullptr || port >= UI_PORT_COUNT ||
        port < FIRST_CONTROL_PORT) {
        return;
    }
    float v;
    std::memcpy(&v, buffer, sizeof v);
    if (port == TEMPO_OUT_PORT) {
        self->model.tempo_out_known = true;
    }
    // From the host; nothing is written back.
    if (std::memcmp(&v, &self->model.values[port], sizeof v) != 0) {
        self->model.values[port] = v;
        self->dirty = true;
    }
}

void send(x11_ui* self, const edit_list& edits)
{
    for (int i = 0; i < edits.count; ++i) {
        const port_edit& e = edits.items[static_cast<size_t>(i)];
        if (self->write != nullptr) {
            self->write(self->controller, e.port, sizeof(float), 0, &e.value);
        }
    }
}

void handle_event(x11_ui* self, XEvent& event)
{
    const view_transform v = view_for(self->width, self->height);
    double x = 0.0;
    double y = 0.0;
    edit_list edits;
    switch (event.type) {
    case Expose:
        self->dirty = self->dirty || event.xexpose.count == 0;
        break;
    case ConfigureNotify:
        if (event.xconfigure.width != self->width || event.xconfigure.height != self->height) {
            self->width = event.xconfigure.width;
            self->height = event.xconfigure.height;
            self->dirty = true;
        }
        break;
    case ButtonPress:
        window_to_canvas(v, event.xbutton.x, event.xbutton.y, x, y);
        self->dirty |= pointer_press(self->model, self->pointer, self->lay, x, y,
                                     static_cast<int>(event.xbutton.button), event.xbutton.time,
                                     (event.xbutton.state & ShiftMask) != 0, edits);
        break;
    case MotionNotify:
        // Only the latest position of a burst matters.
        while (XCheckTypedWindowEvent(self->display, self->window, MotionNotify, &event)) {
        }
        window_to_canvas(v, event.xmotion.x, event.xmotion.y, x, y);
        self->dirty |= pointer_motion(self->model, self->pointer, x, y,
                                      (event.xmotion.state & ShiftMask) != 0, edits);
        break;
    case ButtonRelease:
        self->dirty |= pointer_release(self->pointer, static_cast<int>(event.xbutton.button));
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == self->window) {
            self->closed = true;
        }
        break;
    default: break;
    }
    send(self, edits);
}

// The visual takes cairo's 32-bit pixels as they are (TrueColor, 8 bits
// per channel in the usual places), or each pixel is converted.
bool takes_cairo_pixels(const Visual* v, int depth)
{
    return depth >= 24 && v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
}

void put_frame(x11_ui* self)
{
    const int w = self->width;
    const int h = self->height;
    const int stride = cairo_image_surface_get_stride(self->frame);
    auto* data = reinterpret_cast<char*>(cairo_image_surface_get_data(self->frame));
    if (takes_cairo_pixels(self->visual, self->depth)) {
        XImage* image = XCreateImage(self->display, self->visual, static_cast<unsigned>(self->depth),
                                     ZPixmap, 0, data, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 32, stride);
        if (image != nullptr) {
            XPutImage(self->display, self->window, self->gc, image, 0, 0, 0, 0,
                      static_cast<unsigned>(w), static_cast<unsigned>(h));
            image->data = nullptr;  // cairo's
            XDestroyImage(image);
        }
        return;
    }
    XImage* image = XCreateImage(self->display, self->visual, static_cast<unsigned>(self->depth),
                                 ZPixmap, 0, nullptr, static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), 32, 0);
    if (image == nullptr) {
        return;
    }
    image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) *
                                                 static_cast<size_t>(h)));
    if (image->data != nullptr) {
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
            for (int x = 0; x < w; ++x) {
                const uint32_t p = row[x];
                XColor c{};
                c.red = static_cast<unsigned short>(((p >> 16) & 0xff) * 257);
                c.green = static_cast<unsigned short>(((p >> 8) & 0xff) * 257);
                c.blue = static_cast<unsigned short>((p & 0xff) * 257);
                const unsigned long pixel =
                    ((c.red * static_cast<unsigned long>(self->visual->red_mask) / 65535) & self->visual->red_mask) |
                    ((c.green * static_cast<unsigned long>(self->visual->green_mask) / 65535) & self->visual->green_mask) |
                    ((c.blue * static_cast<unsigned long>(self->visual->blue_mask) / 65535) & self->visual->blue_mask);
                XPutPixel(image, x, y, pixel);
            }
        }
        XPutImage(self->display, self->window, self->gc, image, 0, 0, 0, 0,
                  static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    XDestroyImage(image);  // frees the converted pixels
}

void redraw(x11_ui* self)
{
    if (self->frame == nullptr || cairo_image_surface_get_width(self->frame) != self->width ||
        cairo_image_surface_get_height(self->frame) != self->height) {
        if (self->frame != nullptr) {
            cairo_surface_destroy(self->frame);
        }
        self->frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, self->width, self->height);
    }
    if (cairo_surface_status(self->frame) != CAIRO_STATUS_SUCCESS) {
        return;
    }
    model_echo_train(self->model, self->train);
    cairo_t* cr = cairo_create(self->frame);
    draw_view(cr, self->width, self->height, self->lay, self->model, self->train, self->pointer);
    cairo_destroy(cr);
    cairo_surface_flush(self->frame);
    put_frame(self);
    XFlush(self->display);
    self->dirty = false;
}

int idle(LV2UI_Handle handle)
{
    auto* self = static_cast<x11_ui*>(handle);
    while (!self->closed && XPending(self->display) > 0) {
        XEvent event;
        XNextEvent(self->display, &event);
        handle_event(self, event);
    }
    if (self->closed) {
        return 1;
    }
    if (self->dirty) {
        redraw(self);
    }
    return 0;
}

const LV2UI_Idle_Interface IDLE = {idle};

const void* extension_data(const char* uri)
{
    return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &IDLE : nullptr;
}

const LV2UI_Descriptor DESCRIPTOR = {UI_URI, instantiate, cleanup, port_event, extension_data};

}  // namespace

}  // namespace ostrevo::ui

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &ostrevo::ui::DESCRIPTOR : nullptr;
}
