#include "plugin/lifecycle.hpp"

#include <cstdlib>

#include "engine/echo_start.hpp"
#include "ports/port_table.hpp"

namespace ostrevo {

namespace {

constexpr size_t PAGE_BYTES = 4096;

// calloc may hand out untouched zero pages; fault them in now so the audio
// thread never takes a page fault on the first pass of the write position.
void touch_pages(void* memory, size_t bytes)
{
    auto* p = static_cast<volatile unsigned char*>(memory);
    for (size_t at = 0; at < bytes; at += PAGE_BYTES) {
        p[at] = 0;
    }
}

static_assert(
    [] {
        for (uint32_t p = 0; p < PORT_COUNT; ++p) {
            if ((PORT_TABLE[p].type == port_type::audio) != (p <= PORT_OUT_R)) {
                return false;
            }
        }
        return true;
    }(),
    "the audio ports are the first, up to PORT_OUT_R");

void connect_audio(block_audio& audio, uint32_t port, float* buffer)
{
    switch (port) {
    case PORT_IN_L: audio.in_l = buffer; break;
    case PORT_IN_R: audio.in_r = buffer; break;
    case PORT_OUT_L: audio.out_l = buffer; break;
    case PORT_OUT_R: audio.out_r = buffer; break;
    default: break;
    }
}

void connect_meter(level_meter_ports& meters, uint32_t port, float* buffer)
{
    switch (port) {
    case PORT_LEVEL_IN_L: meters.in_l = buffer; break;
    case PORT_LEVEL_IN_R: meters.in_r = buffer; break;
    case PORT_LEVEL_OUT_L: meters.out_l = buffer; break;
    case PORT_LEVEL_OUT_R: meters.out_r = buffer; break;
    default: break;
    }
}

}  // namespace

delay_instance* instance_create(double sr)
{
    echo_constants constants{};
    if (!echo_constants_for_rate(sr, constants)) {
        return nullptr;
    }
    auto* self = static_cast<delay_instance*>(std::calloc(1, sizeof(delay_instance)));
    if (self == nullptr) {
        return nullptr;
    }
    touch_pages(self, sizeof(delay_instance));
    self->echo.constants = constants;
    for (uint32_t port = PORT_ENABLE; port < PORT_COUNT; ++port) {
        instance_connect_port(*self, port, nullptr);
    }
    return self;
}

void instance_connect_port(delay_instance& instance, uint32_t port, void* data)
{
    if (port >= PORT_COUNT) {
        return;  // not a port of this plug-in
    }
    port_buffers& self = instance.ports;
    auto* value = static_cast<float*>(data);
    // The audio ports first, in few steps: many hosts connect them before
    // every block.
    if (port <= PORT_OUT_R) {
        connect_audio(self.audio, port, value);
        return;
    }
    const port_info& info = PORT_TABLE[port];
    if (port >= PORT_METERS_BEGIN) {
        connect_meter(self.meters, port, value);  // a meter left unconnected stays NULL
        return;
    }
    if (value == nullptr && info.type == port_type::control) {
        self.unconnected[port] = info.default_value;
        value = &self.unconnected[port];
    }
    switch (info.type) {
    case port_type::audio: break;  // connected above
    case port_type::control:
        if (info.direction == port_direction::input) {
            self.controls[port] = value;
        } else {
            self.tempo_out = value;
        }
        break;
    case port_type::atom:  // not a control: value is data as the host gave it
        self.transport.sequence = reinterpret_cast<const LV2_Atom_Sequence*>(value);
        break;
    }
}

void instance_activate(delay_instance& self)
{
    self.steady.valid = false;
    echo_state_start(self.echo);
}

void instance_destroy(delay_instance* self)
{
    std::free(self);
}

}  // namespace ostrevo
