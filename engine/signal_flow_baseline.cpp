#include <array>
#include <utility>

#include "engine/signal_flow_body.hpp"
#include "engine/signal_flow_variants.hpp"

namespace ostrevo {

namespace {

using flow_function = void (*)(delay_instance&, const block_values&, uint32_t);

template <unsigned F>
void flow_baseline(delay_instance& self, const block_values& b, uint32_t n)
{
    signal_flow_body<F, lane_isa::baseline>(self, b, n);
}

template <size_t... F>
constexpr std::array<flow_function, FLOW_TABLE_SIZE> baseline_table(std::index_sequence<F...>)
{
    return {flow_baseline<flow_canonical(F)>...};
}

constexpr auto BASELINE_FLOWS = baseline_table(std::make_index_sequence<FLOW_TABLE_SIZE>{});

}  // namespace

void signal_flow_baseline(delay_instance& self, const block_values& b, uint32_t n)
{
    BASELINE_FLOWS[flow_features(self, b)](self, b, n);
}

}  // namespace ostrevo
