#include "plugin/control_ports.hpp"

#include <array>
#include <bit>

#include "plugin/port_buffers.hpp"
#include "ports/port_table.hpp"

namespace ostrevo {

static_assert(CONTROL_INPUT_PORT_COUNT == CONTROL_INPUT_COUNT,
              "every control input has its place in the snapshot, in index order");

namespace {

// A volatile load: the compiler may neither repeat it nor drop it.
float read_once(const float* port)
{
    return *static_cast<const volatile float*>(port);
}

}  // namespace

control_snapshot control_snapshot_read(const port_buffers& self)
{
    std::array<float, CONTROL_INPUT_COUNT> values;
    // Unrolled, every index is a constant: a run of plain loads, the one
    // test left being whether the transport has brought a tempo.
#pragma GCC unroll 64
    for (uint32_t i = 0; i < CONTROL_INPUT_COUNT; ++i) {
        const uint32_t port = CONTROL_INPUT_PORTS[i];
        // A tempo from the host's transport takes the Host Tempo control's
        // place, as if the host had written it there.
        if (port == PORT_TEMPO_ALT && self.tempo_from_transport.arrived) {
            values[i] = self.tempo_from_transport.bpm;
        } else {
            values[i] = read_once(self.controls[port]);
        }
    }
    return std::bit_cast<control_snapshot>(values);
}

}  // namespace ostrevo
