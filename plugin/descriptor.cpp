// The exported entry and the one descriptor of the plug-in.
#include <lv2/core/lv2.h>

#include "engine/run.hpp"
#include "plugin/lifecycle.hpp"
#include "plugin/transport.hpp"
#include "plugin/uri.hpp"

namespace ostrevo {

namespace {

delay_instance* as_instance(LV2_Handle handle)
{
    return static_cast<delay_instance*>(handle);
}

LV2_Handle instantiate(const LV2_Descriptor*, double sample_rate, const char*,
                       const LV2_Feature* const* features)
{
    delay_instance* self = instance_create(sample_rate);
    if (self != nullptr) {
        self->transport.urids = transport_urids_map(features);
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

[[gnu::noinline]] void run_after_transport(delay_instance& self, uint32_t n_samples)
{
    transport_read(self.transport, self.tempo_from_transport);
    run_block(self, n_samples);
}

// Two tail calls, so that a run with the transport port unconnected pays
// one test and nothing else.
void run(LV2_Handle handle, uint32_t n_samples)
{
    delay_instance& self = *as_instance(handle);
    if (self.transport.sequence != nullptr) {
        run_after_transport(self, n_samples);
        return;
    }
    run_block(self, n_samples);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle)
{
    instance_destroy(as_instance(handle));
}

const void* extension_data(const char*)
{
    return nullptr;
}

const LV2_Descriptor DESCRIPTOR = {
    PLUGIN_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

}  // namespace

}  // namespace ostrevo

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &ostrevo::DESCRIPTOR : nullptr;
}
