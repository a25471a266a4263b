#include "plugin/control_ports.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "plugin/port_buffers.hpp"
#include "ports/port_table.hpp"

namespace ostrevo {

static_assert(CONTROL_INPUT_PORT_COUNT == CONTROL_INPUT_COUNT,
              "every control input has its place in the snapshot, in index order");

namespace {

// A volatile load of the value's bits: the compiler may neither repeat it
// nor drop it, and as a whole word it goes straight to its place in the
// snapshot, without being gathered into vectors on the way.
uint32_t read_once(const float* port)
{
    return *reinterpret_cast<const volatile uint32_t*>(port);
}

}  // namespace

control_snapshot control_snapshot_read(const port_buffers& self)
{
    control_snapshot c;
    auto* values = reinterpret_cast<unsigned char*>(&c);
    // Unrolled, every index is a constant: a run of plain loads and stores.
#pragma GCC unroll 64
    for (uint32_t i = 0; i < CONTROL_INPUT_COUNT; ++i) {
        const uint32_t bits = read_once(self.controls[CONTROL_INPUT_PORTS[i]]);
        std::memcpy(values + i * sizeof bits, &bits, sizeof bits);
    }
    // A tempo from the host's transport takes the Host Tempo control's
    // place, as if the host had written it there.
    if (self.tempo_from_transport.arrived) {
        c.host_tempo = self.tempo_from_transport.bpm;
    }
    return c;
}

}  // namespace ostrevo
