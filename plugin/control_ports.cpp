#include "plugin/control_ports.hpp"

#include "plugin/port_buffers.hpp"

namespace ostrevo {

namespace {

// A volatile load: the compiler may neither repeat it nor drop it.
float read_once(const float* port)
{
    return *static_cast<const volatile float*>(port);
}

// A tempo from the host's transport takes the Host Tempo control's place,
// as if the host had written it there.
float host_tempo(const port_buffers& self)
{
    if (self.tempo_from_transport.arrived) {
        return self.tempo_from_transport.bpm;
    }
    return read_once(self.tempo_alt);
}

}  // namespace

control_snapshot control_snapshot_read(const port_buffers& self)
{
    return {
        read_once(self.enable),         read_once(self.trails),
        read_once(self.tempo_source),   read_once(self.ping_pong),
        read_once(self.tempo),          host_tempo(self),
        read_once(self.division_l),     read_once(self.division_r),
        read_once(self.feedback),       read_once(self.crossfeed),
        read_once(self.dry_level),      read_once(self.wet_level),
        read_once(self.mod_enable),     read_once(self.mod_invert),
        read_once(self.mod_depth_ms),   read_once(self.mod_rate),
        read_once(self.in_lp_enable),   read_once(self.in_lp_freq),
        read_once(self.in_lp_q),        read_once(self.in_hp_enable),
        read_once(self.in_hp_freq),     read_once(self.in_hp_q),
        read_once(self.loop_lp_enable), read_once(self.loop_lp_freq),
        read_once(self.loop_lp_q),      read_once(self.loop_hp_enable),
        read_once(self.loop_hp_freq),   read_once(self.loop_hp_q),
    };
}

}  // namespace ostrevo
