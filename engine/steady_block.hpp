// The shortcut past the block update. After a steady block (see
// engine/README.md), a block whose control ports all hold the values they had
// would get the same block values and the same variant of the loop: the
// update would only confirm its caches. Both are kept here for it.
#pragma once

#include <cstdint>

#include "engine/block_values.hpp"
#include "engine/control_snapshot.hpp"
#include "engine/echo_state.hpp"
#include "engine/flow_choice.hpp"

namespace ostrevo {

struct steady_block {
    bool valid;
    control_bits controls;  // the bits of each control input's value
    block_values values;
    flow_function flow;
};

// Whether the kept block stands for this one. Values are compared bit for
// bit, so -0 after 0 or a NaN takes the full update, which is always right.
[[gnu::always_inline]] inline bool steady_block_holds(const steady_block& steady,
                                                      const control_snapshot& controls)
{
    if (!steady.valid) {
        return false;
    }
    return !control_snapshot_differs(controls, steady.controls.data());
}

// After this block's update: keeps it if it is steady, else forgets.
void steady_block_keep(steady_block& steady, const block_caches& caches,
                       const control_snapshot& controls, const block_values& b,
                       flow_choice choice);

}  // namespace ostrevo
