#include "engine/signal_flow.hpp"

#include <array>
#include <utility>

#include "engine/signal_flow_body.hpp"

namespace ostrevo {

namespace {

using flow_function = void (*)(delay_instance&, const block_values&, uint32_t);

template <unsigned F>
void flow_baseline(delay_instance& self, const block_values& b, uint32_t n)
{
    signal_flow_body<F>(self, b, n);
}

template <size_t... F>
constexpr std::array<flow_function, FLOW_TABLE_SIZE> baseline_table(std::index_sequence<F...>)
{
    return {flow_baseline<flow_canonical(F)>...};
}

constexpr auto BASELINE_FLOWS = baseline_table(std::make_index_sequence<FLOW_TABLE_SIZE>{});

#if defined(__x86_64__)
// The same loop compiled for x86-64-v3: std::fma becomes one instruction
// instead of a library call. Every operation still rounds exactly as in the
// baseline build.
template <unsigned F>
[[gnu::target("arch=x86-64-v3")]] void flow_v3(delay_instance& self, const block_values& b,
                                               uint32_t n)
{
    signal_flow_body<F>(self, b, n);
}

template <size_t... F>
constexpr std::array<flow_function, FLOW_TABLE_SIZE> v3_table(std::index_sequence<F...>)
{
    return {flow_v3<flow_canonical(F)>...};
}

constexpr auto V3_FLOWS = v3_table(std::make_index_sequence<FLOW_TABLE_SIZE>{});
#endif

}  // namespace

flow_isa flow_isa_available()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
#if defined(__clang__)
    // clang knows x86-64-v3 as a target but not by this name; these are
    // the features of the level that its code generation uses.
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
    const bool v3 = __builtin_cpu_supports("x86-64-v3");
#endif
    if (v3) {
        return flow_isa::x86_64_v3;
    }
#endif
    return flow_isa::baseline;
}

void signal_flow_with(flow_isa isa, delay_instance& self, const block_values& b, uint32_t n)
{
    const unsigned variant = flow_features(self, b);
#if defined(__x86_64__)
    if (isa == flow_isa::x86_64_v3) {
        V3_FLOWS[variant](self, b, n);
        return;
    }
#endif
    (void)isa;
    BASELINE_FLOWS[variant](self, b, n);
}

void signal_flow(delay_instance& self, const block_values& b, uint32_t n)
{
    signal_flow_with(flow_isa_available(), self, b, n);
}

}  // namespace ostrevo
