// The descriptor's operations around the processing.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

#include "plugin/delay_instance.hpp"

namespace ostrevo {

// Returns NULL when the allocation fails or the rate is unusable: not a
// finite number above 0, or so large that a per-rate constant would not fit
// its 32-bit field.
delay_instance* instance_create(double sample_rate);
void instance_connect_port(delay_instance& self, uint32_t port, void* data);
void instance_activate(delay_instance& self);
void instance_destroy(delay_instance* self);

}  // namespace ostrevo
