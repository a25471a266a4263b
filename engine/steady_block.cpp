#include "engine/steady_block.hpp"

namespace ostrevo {

void steady_block_keep(steady_block& steady, const block_caches& caches,
                       const control_snapshot& controls, const block_values& b,
                       flow_choice choice)
{
    // A tempo or division that is not a number never equals its cache: the
    // update converts it again in every block.
    const bool lengths_cached = b.tempo_in_use == caches.last_tempo &&
                                controls.division_l == caches.last_division_l &&
                                controls.division_r == caches.last_division_r;
    steady.valid = choice.steady && lengths_cached;
    if (!steady.valid) {
        return;
    }
    steady.controls = control_snapshot_bits(controls);
    steady.values = b;
    steady.flow = choice.run;
}

}  // namespace ostrevo
