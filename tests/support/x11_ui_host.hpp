// A small Xlib host for the plug-in's UI: a top-level parent window, the UI
// library loaded as a host loads it, the features a host passes (with the
// display's scale as an option, when it is set), every control value sent
// after instantiate, the idle calls, and the picture.
// Xlib is made safe for threads before anything uses it, as a host that
// runs UIs on several threads does.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/urid_map.hpp"

namespace ostrevo::test {

inline const Status X_THREADS = XInitThreads();

struct ui_write {
    uint32_t port;
    float value;
};

class x11_ui_host {
public:
    explicit x11_ui_host(const char* library)
    {
        library_ = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            error_ = dlerror();
            return;
        }
        using entry = const LV2UI_Descriptor* (*)(uint32_t);
        auto get = reinterpret_cast<entry>(dlsym(library_, "lv2ui_descriptor"));
        descriptor_ = get != nullptr ? get(0) : nullptr;
        display_ = XOpenDisplay(nullptr);
    }
    ~x11_ui_host()
    {
        close();
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }
    x11_ui_host(const x11_ui_host&) = delete;
    x11_ui_host& operator=(const x11_ui_host&) = delete;

    bool ready() const { return descriptor_ != nullptr && display_ != nullptr; }
    const LV2UI_Descriptor* descriptor() const { return descriptor_; }
    Display* display() const { return display_; }
    const std::string& error() const { return error_; }

    // Instantiates the UI in a fresh parent window. `leave_out` names one
    // feature not to pass; `parent_override` passes another window as the
    // parent. The features in `extra_features` follow the host's own.
    bool open(int width = 960, int height = 640, const char* leave_out = nullptr,
              Window parent_override = 0)
    {
        close();
        parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      0, 0, 0);
        XMapWindow(display_, parent_);
        XSync(display_, False);
        const Window given = parent_override != 0 ? parent_override : parent_;
        parent_feature_ = {LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(given))};
        idle_feature_ = {LV2_UI__idleInterface, nullptr};
        resize_ = {this, &x11_ui_host::on_resize};
        resize_feature_ = {LV2_UI__resize, &resize_};
        std::vector<const LV2_Feature*> list;
        for (const LV2_Feature* f : {&parent_feature_, &idle_feature_, &resize_feature_}) {
            if (leave_out == nullptr || std::strcmp(f->URI, leave_out) != 0) {
                list.push_back(f);
            }
        }
        for (const LV2_Feature& f : extra_features) {
            list.push_back(&f);
        }
        // ui:scaleFactor, as a host that knows the display's scale passes it.
        if (scale_factor.has_value()) {
            scale_value_ = *scale_factor;
            options_[0] = {LV2_OPTIONS_INSTANCE, 0, uris_(LV2_UI__scaleFactor), sizeof scale_value_,
                           uris_(LV2_ATOM__Float), &scale_value_};
            options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
            options_feature_ = {LV2_OPTIONS__options, options_};
            list.push_back(uris_.feature());
            list.push_back(&options_feature_);
        }
        list.push_back(nullptr);
        LV2UI_Widget widget = nullptr;
        handle_ = descriptor_->instantiate(descriptor_, "https://ostrevo.org/lv2/ostrevo", "",
                                           &x11_ui_host::on_write, this, &widget, list.data());
        if (handle_ == nullptr) {
            return false;
        }
        widget_ = static_cast<Window>(reinterpret_cast<uintptr_t>(widget));
        idle_ = static_cast<const LV2UI_Idle_Interface*>(
            descriptor_->extension_data(LV2_UI__idleInterface));
        return idle_ != nullptr;
    }

    void close()
    {
        if (handle_ != nullptr) {
            descriptor_->cleanup(handle_);
            handle_ = nullptr;
        }
        if (parent_ != 0) {
            XDestroyWindow(display_, parent_);
            XSync(display_, False);
            parent_ = 0;
        }
    }

    // The parent takes the UI's natural size, the base size of its hints,
    // as suil does; false when the UI gives none.
    bool fit_parent()
    {
        XSizeHints hints{};
        long supplied = 0;
        if (XGetWMNormalHints(display_, widget_, &hints, &supplied) == 0 ||
            (hints.flags & PBaseSize) == 0) {
            return false;
        }
        XResizeWindow(display_, parent_, static_cast<unsigned>(hints.base_width),
                      static_cast<unsigned>(hints.base_height));
        XSync(display_, False);
        return true;
    }

    // The host's parent goes first, as when a host tears its window down
    // before it cleans the UI up.
    void destroy_parent()
    {
        XDestroyWindow(display_, parent_);
        XSync(display_, False);
        parent_ = 0;
    }

    void port_event(uint32_t port, float value)
    {
        descriptor_->port_event(handle_, port, sizeof(float), 0, &value);
    }

    // One idle call, as it comes.
    int idle() { return idle_->idle(handle_); }

    // A few rounds of the host's idle calls, with the server caught up.
    int pump(int rounds = 3)
    {
        int result = 0;
        for (int i = 0; i < rounds; ++i) {
            XSync(display_, False);
            result = idle_->idle(handle_);
            XSync(display_, False);
        }
        return result;
    }

    Window widget() const { return widget_; }
    Window parent() const { return parent_; }
    LV2UI_Handle handle() const { return handle_; }
    std::vector<ui_write> writes;
    std::vector<std::pair<int, int>> resize_requests;
    std::vector<LV2_Feature> extra_features;
    std::optional<float> scale_factor;  // passed at the next open

    // The UI window's pixels, 0xRRGGBB, row by row.
    std::vector<uint32_t> capture(int& width, int& height)
    {
        XWindowAttributes a;
        XGetWindowAttributes(display_, widget_, &a);
        width = a.width;
        height = a.height;
        return capture_area(0, 0, width, height);
    }

    // The same of the rectangle from x, y on, of width by height pixels.
    std::vector<uint32_t> capture_area(int x, int y, int width, int height)
    {
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
        XImage* image = XGetImage(display_, widget_, x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < width; ++column) {
                pixels[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)] =
                    static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xffffffu;
            }
        }
        XDestroyImage(image);
        return pixels;
    }

private:
    static void on_write(LV2UI_Controller controller, uint32_t port, uint32_t size,
                         uint32_t format, const void* buffer)
    {
        auto* self = static_cast<x11_ui_host*>(controller);
        if (format == 0 && size == sizeof(float)) {
            float v;
            std::memcpy(&v, buffer, sizeof v);
            self->writes.push_back({port, v});
        }
    }
    static int on_resize(LV2UI_Feature_Handle handle, int width, int height)
    {
        static_cast<x11_ui_host*>(handle)->resize_requests.emplace_back(width, height);
        return 0;
    }

    void* library_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    Display* display_ = nullptr;
    Window parent_ = 0;
    Window widget_ = 0;
    LV2UI_Handle handle_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    LV2_Feature parent_feature_{};
    LV2_Feature idle_feature_{};
    LV2UI_Resize resize_{};
    LV2_Feature resize_feature_{};
    urid_map uris_;
    float scale_value_ = 1.0f;
    LV2_Options_Option options_[2]{};
    LV2_Feature options_feature_{};
    std::string error_;
};

}  // namespace ostrevo::test
