#include "engine/signal_flow.hpp"

#include "dsp/sine_block.hpp"
#include "engine/fp_mode.hpp"
#include "engine/signal_flow_variants.hpp"

namespace ostrevo {

namespace {

flow_isa detect_flow_isa()
{
    // Loading must leave the host's floating-point mode as it was, flags
    // included, and must not trap where the host has unmasked exceptions:
    // the sines of the check below are taken in the processing mode, as
    // the loop takes them.
    const scoped_processing_fp_mode mode;
    // The vector build's sines must be the ones this libm gives.
    if (processor_has_x86_64_v3() && sine_block_x86_64_v3_matches_libm()) {
        return flow_isa::x86_64_v3;
    }
    return flow_isa::baseline;
}

// Asked once, when the library is loaded: the processor does not change
// under a running host, and run then spends nothing on the question.
const flow_isa DETECTED_ISA = detect_flow_isa();

}  // namespace

bool processor_has_x86_64_v3()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
#if defined(__clang__)
    // clang knows x86-64-v3 as a target but not by this name; these are
    // the features of the level that its code generation uses.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    return __builtin_cpu_supports("x86-64-v3");
#endif
#else
    return false;
#endif
}

flow_isa flow_isa_available()
{
    return DETECTED_ISA;
}

flow_choice signal_flow_choose_with(flow_isa isa, const echo_state& self,
                                   const block_values& b)
{
#if defined(__x86_64__)
    if (isa == flow_isa::x86_64_v3) {
        return flow_choose_x86_64_v3(self, b);
    }
#endif
    (void)isa;
    return flow_choose_baseline(self, b);
}

flow_choice signal_flow_choose(const echo_state& self, const block_values& b)
{
    return signal_flow_choose_with(DETECTED_ISA, self, b);
}

void signal_flow_with(flow_isa isa, echo_state& self, const block_values& b,
                      const block_audio& audio, uint32_t n)
{
    signal_flow_choose_with(isa, self, b).run(self, b, audio, n);
}

}  // namespace ostrevo
