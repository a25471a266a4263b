// The exported entry and the one descriptor of the plug-in.
#include <lv2/core/lv2.h>

#include <cstring>

#include "engine/run.hpp"
#include "plugin/control_ports.hpp"
#include "plugin/inline_display.hpp"
#include "plugin/instance_run.hpp"
#include "plugin/lifecycle.hpp"
#include "plugin/transport.hpp"
#include "plugin/uri.hpp"

namespace ostrevo {

namespace {

delay_instance* as_instance(LV2_Handle handle)
{
    // The handle must be the pointer instantiate returned, since the cast checks nothing.
    return static_cast<delay_instance*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double sample_rate, const char*,
                       const LV2_Feature* const* features)
{
    delay_instance* self = instance_create(sample_rate);
    // A failed creation goes back to the host as a null handle, with no features read.
    if (self != nullptr) {
        self->ports.transport.urids = transport_urids_map(features);
        // May be null without making the instance fail: render and cleanup both accept that.
        self->display = inline_display_create(sample_rate, features);
    }
    return self;
}

void connect_port(LV2_Handle handle, uint32_t port, void* data)
{
    instance_connect_port(*as_instance(handle), port, data);
}

void activate(LV2_Handle handle)
{
    instance_activate(*as_instance(handle));
}

// Each control port is read once, after the transport's latest tempo has
// been taken; the inline display is handed the values the block ran with.
void run(LV2_Handle handle, uint32_t n_samples)
{
    delay_instance& self = *as_instance(handle);
    instance_run(self, n_samples, [&](const control_snapshot& c) {
        // No flow is passed here, unlike the fuzzer's plain run, so the block may use the
        // steady-block shortcut and the dispatched loop.
        return run_block(self.echo, self.steady, c, self.ports.audio, n_samples);
    });
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle)
{
    // The display goes first, because its pointer lives in the record that the next call destroys.
    inline_display_destroy(as_instance(handle)->display);
    instance_destroy(as_instance(handle));
}

inline_display_image* render(LV2_Handle handle, uint32_t width, uint32_t max_height)
{
    inline_display* d = as_instance(handle)->display;
    // The image belongs to the display: a later, larger render may move its pixels, and cleanup
    // frees them.
    return d != nullptr ? inline_display_render(*d, width, max_height) : nullptr;
}

const inline_display_interface INLINE_DISPLAY = {render};

const void* extension_data(const char* uri)
{
    return std::strcmp(uri, INLINE_DISPLAY_INTERFACE_URI) == 0 ? &INLINE_DISPLAY : nullptr;
}

// Filled by position, so the order must stay that of LV2_Descriptor's fields.
const LV2_Descriptor DESCRIPTOR = {
    PLUGIN_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

}  // namespace

}  // namespace ostrevo

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    // Hosts count up from 0 until they get null, so index 1 ends the list.
    return index == 0 ? &ostrevo::DESCRIPTOR : nullptr;
}
