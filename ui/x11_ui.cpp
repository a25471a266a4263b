// The LV2 UI: an Xlib child window of the host's parent, driven by the
// host's idle calls. Each frame is drawn with cairo into an image of the
// window's size (up to the largest frame) and put into the window at once,
// so nothing flickers and cairo keeps nothing per display. No threads; each
// instance has its own display connection, and every request on it is made
// inside an error scope (x_error_trap.hpp), the one state shared with other
// instances.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <optional>
#include <time.h>

#include "ui/echo_map.hpp"
#include "ui/hover.hpp"
#include "ui/interaction.hpp"
#include "ui/keyboard.hpp"
#include "ui/keyboard_view.hpp"
#include "ui/layout.hpp"
#include "ui/peak_hold.hpp"
#include "ui/tap_tempo.hpp"
#include "ui/theme.hpp"
#include "ui/tooltip.hpp"
#include "ui/ui_scale.hpp"
#include "ui/uri.hpp"
#include "ui/view.hpp"
#include "ui/x_error_trap.hpp"

namespace ostrevo::ui {

namespace {

struct x11_ui {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    cairo_surface_t* frame = nullptr;  // the image each frame is drawn into
    double scale = 1.0;  // ui_scale.hpp: the window's natural size and its largest frame
    int width = static_cast<int>(BASE_WIDTH);
    int height = static_cast<int>(BASE_HEIGHT);
    LV2UI_Write_Function write = nullptr;
    LV2UI_Controller controller = nullptr;
    layout lay{};
    ui_model model{};
    pointer_state pointer{};
    keyboard_state keys{};
    echo_train train{};
    x_error_log errors{};
    const LV2UI_Touch* touch = nullptr;  // the host's, when it offers one
    int touched = -1;                    // port of the drag, wheel, key or entry gesture under way
    unsigned long last_notch_ms = 0;     // of the wheel or key gesture
    hover_state hover{};                 // on now_ms()'s clock
    tap_count taps{};                    // on the server's clock, of the events
    unsigned long last_tap_time = 0;     // the server's, and
    unsigned long last_tap_ms = 0;       // now_ms()'s
    beat_light beat{};
    std::array<peak_hold, METER_PORT_COUNT> peaks{};  // on now_ms()'s clock
    view_extras shown{};                 // the tooltip and the Tap button as drawn
    bool dirty = true;
    bool closed = false;  // its window is gone
};

// The data of a feature; NULL when the host passes none, or passes it
// without data, which is as good as none.
const void* feature_data(const LV2_Feature* const* features, const char* uri)
{
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, uri) == 0) {
            return (*f)->data;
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

// The values the host passes through the options for the key `uri`, each
// read as a double when it is a float or a double, in turn until `take`
// returns true; false when none is taken.
template <class Take>
bool read_option(const LV2_Feature* const* features, const char* uri, Take take)
{
    const auto* map = static_cast<const LV2_URID_Map*>(feature_data(features, LV2_URID__map));
    const auto* options =
        static_cast<const LV2_Options_Option*>(feature_data(features, LV2_OPTIONS__options));
    if (map == nullptr || map->map == nullptr || options == nullptr) {
        return false;
    }
    const LV2_URID key = map->map(map->handle, uri);
    const LV2_URID float_type = map->map(map->handle, LV2_ATOM__Float);
    const LV2_URID double_type = map->map(map->handle, LV2_ATOM__Double);
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->key != key || o->value == nullptr) {
            continue;
        }
        if (o->type == float_type && o->size == sizeof(float)) {
            if (take(*static_cast<const float*>(o->value))) {
                return true;
            }
        } else if (o->type == double_type && o->size == sizeof(double)) {
            if (take(*static_cast<const double*>(o->value))) {
                return true;
            }
        }
    }
    return false;
}

// The host's sample rate, when it names one through the options.
double host_sample_rate(const LV2_Feature* const* features)
{
    double rate = FALLBACK_SAMPLE_RATE;
    read_option(features, LV2_PARAMETERS__sampleRate, [&](double v) {
        const bool usable = v > 0.0 && v < 1e7;
        rate = usable ? v : rate;
        return usable;
    });
    return rate;
}

// The host's ui:scaleFactor, the first it passes, usable or not.
std::optional<float> host_scale_factor(const LV2_Feature* const* features)
{
    std::optional<float> factor;
    read_option(features, LV2_UI__scaleFactor, [&](double v) {
        factor = static_cast<float>(v);
        return true;
    });
    return factor;
}

// The window is gone when the server has said so, or has said that it does
// not exist (the host destroyed it, and the news has not come yet).
bool window_gone(x11_ui* self)
{
    if (self->window != 0 && self->errors.bad_drawable == self->window) {
        self->closed = true;
    }
    return self->closed;
}

// The wheel gesture ends this long after its last notch, and a burst of
// key steps after its last step.
constexpr unsigned long WHEEL_GESTURE_MS = 500;

unsigned long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<unsigned long>(t.tv_sec) * 1000ul + static_cast<unsigned long>(t.tv_nsec) / 1000000ul;
}

// Tells the host where a gesture on a port begins and ends, so that it can
// record touch automation; one gesture at a time.
void touch_port(x11_ui* self, int port)
{
    if (port == self->touched) {
        return;
    }
    if (self->touch != nullptr && self->touched >= 0) {
        self->touch->touch(self->touch->handle, static_cast<uint32_t>(self->touched), false);
    }
    self->touched = port;
    if (self->touch != nullptr && port >= 0) {
        self->touch->touch(self->touch->handle, static_cast<uint32_t>(port), true);
    }
}

void destroy(x11_ui* self)
{
    touch_port(self, -1);
    if (self->frame != nullptr) {
        cairo_surface_destroy(self->frame);
    }
    if (self->display != nullptr) {
        const x_error_scope trap(self->display, self->errors);
        if (self->gc != nullptr) {
            XFreeGC(self->display, self->gc);
        }
        if (self->window != 0 && !window_gone(self)) {
            XDestroyWindow(self->display, self->window);
        }
        XCloseDisplay(self->display);
    }
    std::destroy_at(self);
    std::free(self);
}

// The visual takes cairo's 32-bit pixels as they are (TrueColor, 8 bits
// per channel in the usual places), or each pixel is converted.
bool takes_cairo_pixels(const Visual* v, int depth)
{
    return depth >= 24 && v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
}

// A pixel of cairo's, 0xRRGGBB, as the visual has it.
unsigned long visual_pixel(const Visual* v, uint32_t rgb)
{
    const unsigned long red = ((rgb >> 16) & 0xff) * 257;
    const unsigned long green = ((rgb >> 8) & 0xff) * 257;
    const unsigned long blue = (rgb & 0xff) * 257;
    return ((red * v->red_mask / 65535) & v->red_mask) |
           ((green * v->green_mask / 65535) & v->green_mask) |
           ((blue * v->blue_mask / 65535) & v->blue_mask);
}

// The picture's background as cairo makes it a pixel, 0xRRGGBB: the
// window's own, which fills what the frame does not cover.
uint32_t background_rgb()
{
    uint32_t rgb = 0;
    cairo_surface_t* pixel = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(&rgb), CAIRO_FORMAT_RGB24, 1, 1, sizeof rgb);
    cairo_t* cr = cairo_create(pixel);
    set_colour(cr, BACKGROUND);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(pixel);
    return rgb & 0xffffffu;
}

// The keys are not among them: the window takes them only while it has the
// focus (keys_taken), so that until a click the host has every key, even
// with the pointer over the UI.
constexpr long WINDOW_EVENTS = ExposureMask | StructureNotifyMask | ButtonPressMask |
                               ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                               FocusChangeMask;

void keys_taken(x11_ui* self, bool taken)
{
    XSelectInput(self->display, self->window, taken ? WINDOW_EVENTS | KeyPressMask : WINDOW_EVENTS);
}

bool create_window(x11_ui* self, Window parent)
{
    Display* d = self->display;
    const int screen = DefaultScreen(d);
    self->visual = DefaultVisual(d, screen);
    self->depth = DefaultDepth(d, screen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = visual_pixel(self->visual, background_rgb());
    attributes.event_mask = WINDOW_EVENTS;
    self->window = XCreateWindow(d, parent, 0, 0, static_cast<unsigned>(self->width),
                                 static_cast<unsigned>(self->height), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                 &attributes);
    XSync(d, False);
    if (self->errors.count != 0) {
        self->window = 0;  // never created
        return false;
    }

    // The size goes to the host through the window's own hints: the
    // canvas's at the UI's scale as the natural one, and the least it is
    // legible at.
    const window_sizes sizes = window_sizes_for(self->scale);
    XSizeHints hints{};
    hints.flags = PSize | PBaseSize | PMinSize;
    hints.width = hints.base_width = self->width;
    hints.height = hints.base_height = self->height;
    hints.min_width = sizes.min_width;
    hints.min_height = sizes.min_height;
    XSetWMNormalHints(d, self->window, &hints);
    XStoreName(d, self->window, "ostrevo");
    XMapWindow(d, self->window);
    self->gc = XCreateGC(d, self->window, 0, nullptr);
    // On the server before instantiate returns: a host reads the hints on
    // its own connection right after.
    XSync(d, False);
    return self->gc != nullptr;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    // The parent is the feature's data; the idle interface has none.
    const void* parent = feature_data(features, LV2_UI__parent);
    const char* missing = parent == nullptr ? LV2_UI__parent
                          : !has_feature(features, LV2_UI__idleInterface) ? LV2_UI__idleInterface
                                                                          : nullptr;
    if (missing != nullptr) {
        std::fprintf(stderr, "ostrevo UI: the host does not provide %s, which it needs; not opening\n",
                     missing);
        return nullptr;
    }
    // calloc and placement: the library needs nothing of the C++ runtime.
    void* memory = std::calloc(1, sizeof(x11_ui));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* self = std::construct_at(static_cast<x11_ui*>(memory));
    self->write = write;
    self->controller = controller;
    const auto* touch = static_cast<const LV2UI_Touch*>(feature_data(features, LV2_UI__touch));
    self->touch = touch != nullptr && touch->touch != nullptr ? touch : nullptr;
    self->lay = make_layout();
    self->model = ui_model_default(host_sample_rate(features));
    self->display = XOpenDisplay(nullptr);
    if (self->display == nullptr) {
        std::fprintf(stderr, "ostrevo UI: cannot open the X display; not opening\n");
        destroy(self);
        return nullptr;
    }
    // The host's scale, or the one the X server's resources imply.
    self->scale = ui_scale_for(host_scale_factor(features), XResourceManagerString(self->display));
    const window_sizes sizes = window_sizes_for(self->scale);
    self->width = sizes.width;
    self->height = sizes.height;
    bool created = false;
    {
        const x_error_scope trap(self->display, self->errors);
        created = create_window(self, static_cast<Window>(reinterpret_cast<uintptr_t>(parent)));
    }
    if (!created) {
        std::fprintf(stderr, "ostrevo UI: cannot create its window in the host's; not opening\n");
        destroy(self);
        return nullptr;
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
    if (port >= PORT_METERS_BEGIN && port < PORT_METERS_BEGIN + METER_PORT_COUNT) {
        peak_hold_reading(self->peaks[port - PORT_METERS_BEGIN], v, now_ms());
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

// A tap: its writes, each its own touch gesture, and the beat from now.
void press_tap(x11_ui* self, unsigned long time)
{
    edit_list edits;
    tap_press(self->model, self->taps, time, edits);
    self->last_tap_time = time;
    self->last_tap_ms = now_ms();
    beat_restart(self->beat, self->last_tap_ms);
    for (int i = 0; i < edits.count; ++i) {
        const port_edit& e = edits.items[static_cast<size_t>(i)];
        touch_port(self, static_cast<int>(e.port));
        if (self->write != nullptr) {
            self->write(self->controller, e.port, sizeof(float), 0, &e.value);
        }
    }
    touch_port(self, -1);
    self->dirty = true;
}

// The tooltip and the Tap button as they are now; the picture changes
// when they differ from what was drawn.
view_extras extras_now(x11_ui* self, unsigned long now)
{
    hover_tick(self->hover, now);
    view_extras e;
    e.tooltip = hover_tooltip(self->hover);
    e.tap_lit = beat_light_on(self->beat, now, model_tempo_in_use(self->model));
    e.taps = taps_counted(self->taps, self->last_tap_time + (now - self->last_tap_ms));
    for (uint32_t i = 0; i < METER_PORT_COUNT; ++i) {
        e.peaks[i] = peak_hold_shown(self->peaks[i], now);
    }
    return e;
}

// The window the keys went to before a click gave them to the UI: the
// host's top-level window, the highest ancestor that the window manager
// knows as a client (it has WM_STATE), else the highest below the root.
// Asked for each time: a host may have reparented the UI.
Window host_top_level(Display* d, Window w)
{
    const Atom wm_state = XInternAtom(d, "WM_STATE", True);
    Window highest = 0;
    Window client = 0;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) {
            return 0;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == 0 || parent == root) {
            return client != 0 ? client : highest;
        }
        w = parent;
        highest = w;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (wm_state != None &&
            XGetWindowProperty(d, w, wm_state, 0, 0, False, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success &&
            type != None) {
            client = w;
        }
        if (data != nullptr) {
            XFree(data);
        }
    }
}

// A key the UI has no use for goes on to the host's top-level window, where
// it would have gone but for the UI's focus, and so does the focus: the
// host's shortcuts (its transport on the space bar, Ctrl+S) work after a
// click on a control. The release is not selected here, so it reaches the
// host as it is. Hosts that read their keys through XInput 2 (GTK 3) take
// no sent key, and miss that first one; those that read the core events
// (GTK 2, Qt) take it too.
void key_to_host(x11_ui* self, XKeyEvent key)
{
    const Window top = host_top_level(self->display, self->window);
    if (top == 0) {
        return;
    }
    key.window = top;
    key.subwindow = None;
    XSendEvent(self->display, top, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    XSetInputFocus(self->display, top, RevertToParent, key.time);
    // The next key already goes there, with the pointer over the UI too.
    keys_taken(self, false);
    XFlush(self->display);
}

// The key as the keyboard logic knows it. With Ctrl or Alt held, a key is
// the host's shortcut, not a character to type.
key_press translate_key(XKeyEvent& e)
{
    char text[8] = {};
    KeySym sym = NoSymbol;
    const int length = XLookupString(&e, text, sizeof text - 1, &sym, nullptr);
    const bool shift = (e.state & ShiftMask) != 0;
    if ((e.state & (ControlMask | Mod1Mask)) != 0) {
        return {key_name::other, 0, shift};
    }
    switch (sym) {
    case XK_Tab:
    case XK_KP_Tab: return {key_name::tab, 0, shift};
    case XK_ISO_Left_Tab: return {key_name::tab, 0, true};
    case XK_Return:
    case XK_KP_Enter: return {key_name::enter, 0, shift};
    case XK_Escape: return {key_name::escape, 0, shift};
    case XK_space:
    case XK_KP_Space: return {key_name::space, 0, shift};
    case XK_Up:
    case XK_KP_Up: return {key_name::up, 0, shift};
    case XK_Down:
    case XK_KP_Down: return {key_name::down, 0, shift};
    case XK_Left:
    case XK_KP_Left: return {key_name::left, 0, shift};
    case XK_Right:
    case XK_KP_Right: return {key_name::right, 0, shift};
    case XK_Prior:
    case XK_KP_Prior: return {key_name::page_up, 0, shift};
    case XK_Next:
    case XK_KP_Next: return {key_name::page_down, 0, shift};
    case XK_Home:
    case XK_KP_Home: return {key_name::home, 0, shift};
    case XK_End:
    case XK_KP_End: return {key_name::end, 0, shift};
    case XK_BackSpace: return {key_name::backspace, 0, shift};
    case XK_Delete:
    case XK_KP_Delete: return {key_name::del, 0, shift};
    default: break;
    }
    if (length == 1 && text[0] >= 0x20 && text[0] < 0x7f) {
        return {key_name::character, text[0], shift};
    }
    return {key_name::other, 0, shift};
}

int port_of_control(int control)
{
    return control >= 0 ? static_cast<int>(CONTROLS[static_cast<size_t>(control)].port) : -1;
}

// The entry is a gesture of its own, from its opening to its closing; a
// burst of key steps is one as a burst of wheel notches is. The touch goes
// before the gesture's first write, its end after the last.
void key_gesture(x11_ui* self, int entry_before, const edit_list& edits)
{
    const int entry = self->keys.entry.control;
    if (entry >= 0 && entry != entry_before) {
        touch_port(self, port_of_control(entry));
    } else if (edits.count > 0) {
        touch_port(self, static_cast<int>(edits.items[0].port));
        self->last_notch_ms = now_ms();
    }
    send(self, edits);
    if (entry_before >= 0 && entry != entry_before) {
        touch_port(self, entry >= 0 ? port_of_control(entry) : -1);
    }
}

void handle_event(x11_ui* self, XEvent& event)
{
    const view_transform v = window_view(frame_for(self->width, self->height, self->scale));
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
    case ButtonPress: {
        // The keys come here once the UI is clicked (the host's window had
        // them before). In the idle call's error scope: a window that is
        // not viewable (yet) refuses the focus.
        XSetInputFocus(self->display, self->window, RevertToParent, event.xbutton.time);
        keys_taken(self, true);
        window_to_canvas(v, event.xbutton.x, event.xbutton.y, x, y);
        const auto button = static_cast<int>(event.xbutton.button);
        self->dirty |= hover_dismiss(self->hover);
        const int entry_before = self->keys.entry.control;
        const bool taken =
            entry_press(self->model, self->keys, self->pointer, self->lay, x, y, button);
        key_gesture(self, entry_before, edits);
        self->dirty = true;  // the focus may have moved
        if (taken) {
            break;
        }
        if (button == BUTTON_LEFT && self->pointer.open_menu < 0 && self->lay.tap.contains(x, y)) {
            press_tap(self, event.xbutton.time);
            break;
        }
        self->dirty |= pointer_press(self->model, self->pointer, self->lay, x, y, button,
                                     event.xbutton.time, (event.xbutton.state & ShiftMask) != 0, edits);
        // The touch goes before the first write of the gesture.
        if (self->pointer.dragging >= 0) {
            touch_port(self, static_cast<int>(CONTROLS[static_cast<size_t>(self->pointer.dragging)].port));
        } else if ((button == BUTTON_WHEEL_UP || button == BUTTON_WHEEL_DOWN) && edits.count > 0) {
            touch_port(self, static_cast<int>(edits.items[0].port));
            self->last_notch_ms = now_ms();
        }
        break;
    }
    case KeyPress: {
        // A modifier on its own is part of the key to come.
        const KeySym sym = XLookupKeysym(&event.xkey, 0);
        if (IsModifierKey(sym) || (sym >= XK_ISO_Lock && sym <= XK_ISO_Level5_Lock)) {
            return;
        }
        const int entry_before = self->keys.entry.control;
        const key_outcome outcome = key_down(self->model, self->keys, self->pointer, self->lay,
                                             translate_key(event.xkey), edits);
        self->dirty |= outcome.redraw;
        key_gesture(self, entry_before, edits);
        // A key the host sent here is not sent back: it would go round.
        if (!outcome.taken && !event.xkey.send_event) {
            key_to_host(self, event.xkey);
        }
        return;  // sent
    }
    case FocusIn:
    case FocusOut:
        // The keys come and go with the focus of the window itself, not
        // with a grab's or the pointer's.
        if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyPointer &&
            event.xfocus.detail != NotifyInferior) {
            const int entry_before = self->keys.entry.control;
            if (event.type == FocusIn) {
                self->dirty |= !self->keys.has_keys;
                self->keys.has_keys = true;
            } else {
                self->dirty |= keys_lost(self->keys);
            }
            keys_taken(self, event.type == FocusIn);
            key_gesture(self, entry_before, edits);
        }
        break;
    case MotionNotify:
        // Only the latest position of a burst matters. The burst ends at
        // the first other event: motion after a release moves nothing.
        while (XEventsQueued(self->display, QueuedAlready) > 0) {
            XEvent next;
            XPeekEvent(self->display, &next);
            if (next.type != MotionNotify || next.xmotion.window != self->window) {
                break;
            }
            XNextEvent(self->display, &event);
        }
        window_to_canvas(v, event.xmotion.x, event.xmotion.y, x, y);
        self->dirty |= pointer_motion(self->model, self->pointer, x, y,
                                      (event.xmotion.state & ShiftMask) != 0, edits);
        // No tooltip over a drag or an open list.
        self->dirty |= hover_moved(self->hover,
                                   self->pointer.dragging >= 0 || self->pointer.open_menu >= 0
                                       ? NOTHING
                                       : hover_target_at(self->lay, self->model, x, y),
                                   now_ms());
        break;
    case LeaveNotify:
        self->dirty |= hover_leave(self->hover);
        break;
    case ButtonRelease:
        if (pointer_release(self->pointer, static_cast<int>(event.xbutton.button))) {
            self->dirty = true;
            touch_port(self, -1);  // the drag's end
        }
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

void put_frame(x11_ui* self, const frame_rect& f)
{
    const int w = f.width;
    const int h = f.height;
    const int stride = cairo_image_surface_get_stride(self->frame);
    auto* data = reinterpret_cast<char*>(cairo_image_surface_get_data(self->frame));
    if (takes_cairo_pixels(self->visual, self->depth)) {
        XImage* image = XCreateImage(self->display, self->visual, static_cast<unsigned>(self->depth),
                                     ZPixmap, 0, data, static_cast<unsigned>(w),
                                     static_cast<unsigned>(h), 32, stride);
        if (image != nullptr) {
            XPutImage(self->display, self->window, self->gc, image, 0, 0, f.x, f.y,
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
                XPutPixel(image, x, y, visual_pixel(self->visual, row[x]));
            }
        }
        XPutImage(self->display, self->window, self->gc, image, 0, 0, f.x, f.y,
                  static_cast<unsigned>(w), static_cast<unsigned>(h));
    }
    XDestroyImage(image);  // frees the converted pixels
}

void redraw(x11_ui* self)
{
    const frame_rect f = frame_for(self->width, self->height, self->scale);
    if (self->frame == nullptr || cairo_image_surface_get_width(self->frame) != f.width ||
        cairo_image_surface_get_height(self->frame) != f.height) {
        if (self->frame != nullptr) {
            cairo_surface_destroy(self->frame);
        }
        self->frame = cairo_image_surface_create(CAIRO_FORMAT_RGB24, f.width, f.height);
    }
    if (cairo_surface_status(self->frame) != CAIRO_STATUS_SUCCESS) {
        return;
    }
    model_echo_train(self->model, self->train);
    cairo_t* cr = cairo_create(self->frame);
    draw_view(cr, f.width, f.height, self->lay, self->model, self->train, self->pointer, self->shown);
    draw_keyboard(cr, f.width, f.height, self->lay, self->keys);
    cairo_destroy(cr);
    cairo_surface_flush(self->frame);
    put_frame(self, f);
    // The server takes each frame before the next is drawn, so none pile
    // up behind a slow one, and a window that is gone is known at once.
    XSync(self->display, False);
    self->dirty = false;
}

int idle(LV2UI_Handle handle)
{
    auto* self = static_cast<x11_ui*>(handle);
    if (self->closed) {
        return 1;
    }
    const x_error_scope trap(self->display, self->errors);
    while (!window_gone(self) && XPending(self->display) > 0) {
        XEvent event;
        XNextEvent(self->display, &event);
        handle_event(self, event);
    }
    const view_extras now = extras_now(self, now_ms());
    if (now.tooltip != self->shown.tooltip || now.tap_lit != self->shown.tap_lit ||
        now.taps != self->shown.taps || now.peaks != self->shown.peaks) {
        self->shown = now;
        self->dirty = true;
    }
    if (!window_gone(self) && self->dirty) {
        redraw(self);
    }
    if (self->touched >= 0 && self->pointer.dragging < 0 && self->keys.entry.control < 0 &&
        now_ms() - self->last_notch_ms >= WHEEL_GESTURE_MS) {
        touch_port(self, -1);  // the wheel or the keys have been still
    }
    return window_gone(self) ? 1 : 0;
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
