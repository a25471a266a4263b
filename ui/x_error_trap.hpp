// The X errors of the UI's own display connections, kept from the host.
// Xlib has one error handler for the whole process, and its default one
// ends the process: a window that the host destroys under the UI makes the
// UI's next request on it fail. So while the UI makes requests, an error
// scope is open on its display. While any scope is open, on any thread, our
// handler is installed: it logs the errors of those displays and hands every
// other display's error to the handler it replaced. The last scope to close
// puts that one back, unless another has been installed meanwhile.
#pragma once

#include <X11/Xlib.h>

namespace ostrevo::ui {

// What the server refused on one display.
struct x_error_log {
    int count;         // errors of any kind
    XID bad_drawable;  // the last window or drawable it said does not exist, or 0
};

// Opened on the stack around the requests of one display, on the thread
// that uses the display.
class x_error_scope {
public:
    x_error_scope(Display* display, x_error_log& log);
    ~x_error_scope();
    x_error_scope(const x_error_scope&) = delete;
    x_error_scope& operator=(const x_error_scope&) = delete;

    Display* const display;
    x_error_log* const log;
    // The scope opened before, on any display; relinked as others close,
    // a scope declared const included.
    mutable x_error_scope* next = nullptr;
};

}  // namespace ostrevo::ui
