#include "engine/run.hpp"

#include "engine/block_update.hpp"
#include "engine/engagement.hpp"
#include "engine/signal_flow.hpp"
#include "engine/state_recovery.hpp"

namespace ostrevo {

namespace {

// The update both runs share, inlined into each so that the plug-in's path
// is compiled as if written out.
[[gnu::always_inline]] inline block_values update(echo_state& echo,
                                                  const control_snapshot& controls)
{
    const block_values b = block_update(controls, echo.constants, echo.caches);
    switch_off_rule(echo.carried.engage, controls.enable, controls.trails);
    return b;
}

// The block update, the choice of the loop's variant and the loop, out of
// line: the steady path, which takes none of them, then keeps no registers
// of its own.
[[gnu::noinline]] bool run_block_updated(echo_state& echo, steady_block& steady,
                                         const control_snapshot& controls,
                                         const block_audio& audio, uint32_t n)
{
    const block_values b = update(echo, controls);
    const flow_choice choice = signal_flow_choose(echo, b);
    steady_block_keep(steady, echo.caches, controls, b, choice);
    if (n > 0) {
        choice.run(echo, b, audio, n);
    }
    return false;
}

}  // namespace

bool run_block(echo_state& echo, steady_block& steady, const control_snapshot& controls,
               const block_audio& audio, uint32_t n)
{
    if (state_recover_nonfinite(echo)) [[unlikely]] {
        steady.valid = false;
    }
    // After a steady block, with every control as it was, the update would
    // only confirm its caches: the kept values and variant stand.
    if (steady_block_holds(steady, controls)) {
        if (n > 0) {
            steady.flow(echo, steady.values, audio, n);
        }
        return true;
    }
    return run_block_updated(echo, steady, controls, audio, n);
}

bool run_block(echo_state& echo, steady_block& steady, const control_snapshot& controls,
               const block_audio& audio, uint32_t n, flow_function flow)
{
    state_recover_nonfinite(echo);
    // The caches move on without the kept block: it no longer stands.
    steady.valid = false;
    const block_values b = update(echo, controls);
    if (n > 0) {
        flow(echo, b, audio, n);
    }
    return false;
}

}  // namespace ostrevo
