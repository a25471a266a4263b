#include "engine/steady_block.hpp"

#include <cstring>

#include "plugin/delay_instance.hpp"

namespace ostrevo {

bool steady_block_holds(const delay_instance& self, const control_snapshot& controls)
{
    if (!self.steady.valid) {
        return false;
    }
    // Bit for bit: -0 after 0, or another NaN, takes the full update.
    return std::memcmp(&controls, self.steady.controls.data(), sizeof(control_snapshot)) == 0;
}

void steady_block_keep(delay_instance& self, const control_snapshot& controls,
                       const block_values& b, flow_choice choice)
{
    // A tempo or division that is not a number never equals its cache: the
    // update converts it again, and writes the tempo output, in every block.
    const bool lengths_cached = b.tempo_in_use == self.last_tempo &&
                                controls.division_l == self.last_division_l &&
                                controls.division_r == self.last_division_r;
    self.steady.valid = choice.steady && lengths_cached;
    if (!self.steady.valid) {
        return;
    }
    self.steady.controls = control_snapshot_bits(controls);
    self.steady.values = b;
    self.steady.flow = choice.run;
}

}  // namespace ostrevo
