#include "ui/x_error_trap.hpp"

#include <pthread.h>

namespace ostrevo::ui {

namespace {

// Guards the two below: scopes open and close on any thread, and the
// handler runs on whichever thread reads an error.
pthread_mutex_t scopes_lock = PTHREAD_MUTEX_INITIALIZER;
x_error_scope* open_scopes = nullptr;  // the latest first
XErrorHandler replaced = nullptr;      // in place before ours, while any scope is open

int on_x_error(Display* display, XErrorEvent* error)
{
    pthread_mutex_lock(&scopes_lock);
    x_error_scope* scope = open_scopes;
    while (scope != nullptr && scope->display != display) {
        scope = scope->next;
    }
    if (scope != nullptr) {
        ++scope->log->count;
        if (error->error_code == BadWindow || error->error_code == BadDrawable) {
            scope->log->bad_drawable = error->resourceid;
        }
    }
    const XErrorHandler forward = replaced;
    pthread_mutex_unlock(&scopes_lock);
    // Not one of ours: the host's, and its own handler decides, outside
    // the lock, as it may take its time or never return.
    if (scope == nullptr && forward != nullptr) {
        return forward(display, error);
    }
    return 0;
}

}  // namespace

x_error_scope::x_error_scope(Display* d, x_error_log& l) : display(d), log(&l)
{
    pthread_mutex_lock(&scopes_lock);
    if (open_scopes == nullptr) {
        replaced = XSetErrorHandler(on_x_error);
        if (replaced == on_x_error) {
            replaced = nullptr;  // ours put back by someone who had saved it: no other is known
        }
    }
    next = open_scopes;
    open_scopes = this;
    pthread_mutex_unlock(&scopes_lock);
}

x_error_scope::~x_error_scope()
{
    pthread_mutex_lock(&scopes_lock);
    x_error_scope** link = &open_scopes;
    while (*link != nullptr && *link != this) {
        link = &(*link)->next;
    }
    if (*link == this) {
        *link = next;
    }
    if (open_scopes == nullptr) {
        // One installed after ours stays; it is what the host wants now.
        const XErrorHandler current = XSetErrorHandler(replaced);
        if (current != on_x_error) {
            XSetErrorHandler(current);
        }
        replaced = nullptr;
    }
    pthread_mutex_unlock(&scopes_lock);
}

}  // namespace ostrevo::ui
