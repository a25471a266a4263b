// The loop compiled for x86-64-v3: std::fma becomes one instruction instead
// of a library call. Every operation still rounds exactly as in the
// baseline build.
#include <array>
#include <utility>

#include "engine/engagement.hpp"
#include "engine/flow_features.hpp"
#include "engine/flow_scheduler.hpp"
#include "engine/flow_traits.hpp"
#include "engine/signal_flow_variants.hpp"

#if defined(__x86_64__)

namespace ostrevo {

namespace {

// The rest of a block that its variant stopped short (its engagement or
// its filters moved on inside it), in the variant for what holds now: out
// of line, as the rare case it is.
[[gnu::target("arch=x86-64-v3")]] [[gnu::noinline]] void flow_x86_64_v3_rest(
    echo_state& self, const block_values& b, const block_audio& audio, uint32_t done, uint32_t n)
{
    flow_choose_x86_64_v3(self, b).run(self, b, block_audio_from(audio, done), n - done);
}

// A priming in passes, out of line: one for each variant's input filters,
// routing and oscillator (priming_traits).
template <flow_traits P>
[[gnu::target("arch=x86-64-v3")]] [[gnu::noinline]] uint32_t flow_x86_64_v3_primed(
    echo_state& self, const block_values& b, const block_audio& audio, uint32_t n)
{
    return flow_primed<P>(self, b, audio, n);
}

template <unsigned F>
[[gnu::target("arch=x86-64-v3")]] void flow_x86_64_v3(echo_state& self, const block_values& b,
                                                      const block_audio& audio, uint32_t n)
{
    constexpr flow_traits T = flow_traits_of(F, lane_isa::x86_64_v3);
    uint32_t done = 0;
    if constexpr (!T.running && !T.bypass_hold) {
        if (self.carried.engage == ENGAGE_PRIMING) {
            done = flow_x86_64_v3_primed<priming_traits(T)>(self, b, audio, n);
            if (done == n) {
                return;
            }
        }
    }
    done += flow_scheduled<T>(self, b, block_audio_from(audio, done), n - done);
    if (done < n) [[unlikely]] {
        flow_x86_64_v3_rest(self, b, audio, done, n);
    }
}

template <size_t... F>
constexpr std::array<flow_function, FLOW_TABLE_SIZE> x86_64_v3_table(std::index_sequence<F...>)
{
    return {flow_x86_64_v3<flow_canonical(F)>...};
}

constexpr auto X86_64_V3_FLOWS = x86_64_v3_table(std::make_index_sequence<FLOW_TABLE_SIZE>{});

}  // namespace

// The choice of variant is made here too, so that its resting tests use the
// hardware multiply-add as well.
[[gnu::target("arch=x86-64-v3")]] flow_choice flow_choose_x86_64_v3(const echo_state& self,
                                                                    const block_values& b)
{
    const unsigned f = flow_features(self, b);
    return {X86_64_V3_FLOWS[f], flow_steady(f, self.carried.engage)};
}

}  // namespace ostrevo

#endif
