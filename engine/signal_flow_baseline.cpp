#include <array>
#include <utility>

#include "engine/engagement.hpp"
#include "engine/flow_features.hpp"
#include "engine/flow_scheduler.hpp"
#include "engine/flow_traits.hpp"
#include "engine/signal_flow_variants.hpp"

namespace ostrevo {

namespace {

// The rest of a block that its variant stopped short (its engagement or
// its filters moved on inside it), in the variant for what holds now: out
// of line, as the rare case it is.
[[gnu::noinline]] void flow_baseline_rest(echo_state& self, const block_values& b,
                                          const block_audio& audio, uint32_t done, uint32_t n)
{
    flow_choose_baseline(self, b).run(self, b, block_audio_from(audio, done), n - done);
}

// A priming in passes, out of line: one for each variant's input filters,
// routing and oscillator (priming_traits).
template <flow_traits P>
[[gnu::noinline]] uint32_t flow_baseline_primed(echo_state& self, const block_values& b,
                                                const block_audio& audio, uint32_t n)
{
    return flow_primed<P>(self, b, audio, n);
}

template <unsigned F>
void flow_baseline(echo_state& self, const block_values& b, const block_audio& audio, uint32_t n)
{
    constexpr flow_traits T = flow_traits_of(F, lane_isa::baseline);
    uint32_t done = 0;
    if constexpr (!T.running && !T.bypass_hold) {
        if (self.carried.engage == ENGAGE_PRIMING) {
            done = flow_baseline_primed<priming_traits(T)>(self, b, audio, n);
            if (done == n) {
                return;
            }
        }
    }
    done += flow_scheduled<T>(self, b, block_audio_from(audio, done), n - done);
    if (done < n) [[unlikely]] {
        flow_baseline_rest(self, b, audio, done, n);
    }
}

template <size_t... F>
constexpr std::array<flow_function, FLOW_TABLE_SIZE> baseline_table(std::index_sequence<F...>)
{
    return {flow_baseline<flow_canonical(F)>...};
}

constexpr auto BASELINE_FLOWS = baseline_table(std::make_index_sequence<FLOW_TABLE_SIZE>{});

}  // namespace

flow_choice flow_choose_baseline(const echo_state& self, const block_values& b)
{
    const unsigned f = flow_features(self, b);
    return {BASELINE_FLOWS[f], flow_steady(f, self.carried.engage)};
}

}  // namespace ostrevo
