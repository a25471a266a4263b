#include "engine/run.hpp"

#include "engine/block_update.hpp"
#include "engine/control_snapshot.hpp"
#include "engine/fp_mode.hpp"
#include "engine/signal_flow.hpp"
#include "engine/state_recovery.hpp"
#include "engine/steady_block.hpp"

namespace ostrevo {

namespace {

// Kept out of line so that no arithmetic can be moved across the mode
// switches around it.
[[gnu::noinline]] void process_block(delay_instance& self, const control_snapshot& controls,
                                     uint32_t n)
{
    state_recover_nonfinite(self);
    // After a steady block, with every control as it was, the update would
    // only confirm its caches: the kept values and variant stand.
    if (steady_block_holds(self, controls)) {
        *self.tempo_out = self.last_tempo;
        if (n > 0) {
            self.steady.flow(self, self.steady.values, n);
        }
        return;
    }
    const block_values b = block_update(self, controls);
    const flow_choice choice = signal_flow_choose(self, b);
    steady_block_keep(self, controls, b, choice);
    if (n > 0) {
        choice.run(self, b, n);
    }
}

}  // namespace

void run_block(delay_instance& self, const control_snapshot& controls, uint32_t n)
{
    const scoped_processing_fp_mode mode;
    process_block(self, controls, n);
}

}  // namespace ostrevo
