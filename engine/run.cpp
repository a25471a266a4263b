#include "engine/run.hpp"

#include "engine/block_update.hpp"
#include "engine/fp_mode.hpp"
#include "engine/signal_flow.hpp"

namespace ostrevo {

namespace {

// Kept out of line so that no arithmetic can be moved across the mode
// switches around it.
[[gnu::noinline]] void process_block(delay_instance& self, uint32_t n)
{
    const block_values b = block_update(self);
    if (n > 0) {
        signal_flow(self, b, n);
    }
}

}  // namespace

void run_block(delay_instance& self, uint32_t n)
{
    const scoped_processing_fp_mode mode;
    process_block(self, n);
}

}  // namespace ostrevo
