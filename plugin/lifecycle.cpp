#include "plugin/lifecycle.hpp"

#include <cstdlib>

#include "engine/echo_start.hpp"
#include "plugin/ports.hpp"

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
    port_buffers& self = instance.ports;
    auto* value = static_cast<float*>(data);
    if (value == nullptr && port >= PORT_ENABLE && port < PORT_CONTROLS_END) {
        self.unconnected[port] = PORT_TABLE[port].default_value;
        value = &self.unconnected[port];
    }
    switch (port) {
    case PORT_IN_L: self.audio.in_l = value; break;
    case PORT_IN_R: self.audio.in_r = value; break;
    case PORT_OUT_L: self.audio.out_l = value; break;
    case PORT_OUT_R: self.audio.out_r = value; break;
    case PORT_ENABLE: self.enable = value; break;
    case PORT_TRAILS: self.trails = value; break;
    case PORT_TEMPO_SOURCE: self.tempo_source = value; break;
    case PORT_PING_PONG: self.ping_pong = value; break;
    case PORT_TEMPO: self.tempo = value; break;
    case PORT_TEMPO_ALT: self.tempo_alt = value; break;
    case PORT_DIVISION_L: self.division_l = value; break;
    case PORT_DIVISION_R: self.division_r = value; break;
    case PORT_FEEDBACK: self.feedback = value; break;
    case PORT_CROSSFEED: self.crossfeed = value; break;
    case PORT_DRY_LEVEL: self.dry_level = value; break;
    case PORT_WET_LEVEL: self.wet_level = value; break;
    case PORT_MOD_ENABLE: self.mod_enable = value; break;
    case PORT_MOD_INVERT: self.mod_invert = value; break;
    case PORT_MOD_DEPTH_MS: self.mod_depth_ms = value; break;
    case PORT_MOD_RATE: self.mod_rate = value; break;
    case PORT_IN_LP_ENABLE: self.in_lp_enable = value; break;
    case PORT_IN_LP_FREQ: self.in_lp_freq = value; break;
    case PORT_IN_LP_Q: self.in_lp_q = value; break;
    case PORT_IN_HP_ENABLE: self.in_hp_enable = value; break;
    case PORT_IN_HP_FREQ: self.in_hp_freq = value; break;
    case PORT_IN_HP_Q: self.in_hp_q = value; break;
    case PORT_LOOP_LP_ENABLE: self.loop_lp_enable = value; break;
    case PORT_LOOP_LP_FREQ: self.loop_lp_freq = value; break;
    case PORT_LOOP_LP_Q: self.loop_lp_q = value; break;
    case PORT_LOOP_HP_ENABLE: self.loop_hp_enable = value; break;
    case PORT_LOOP_HP_FREQ: self.loop_hp_freq = value; break;
    case PORT_LOOP_HP_Q: self.loop_hp_q = value; break;
    case PORT_TEMPO_OUT: self.tempo_out = value; break;
    case PORT_TRANSPORT:  // not a control: value is data as the host gave it
        self.transport.sequence = reinterpret_cast<const LV2_Atom_Sequence*>(value);
        break;
    default: break;  // not a port of this plug-in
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
