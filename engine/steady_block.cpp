#include "engine/steady_block.hpp"

#include <bit>
#include <iterator>

#include "plugin/delay_instance.hpp"
#include "plugin/ports.hpp"

namespace ostrevo {

namespace {

// Every control input, in port order.
constexpr const float* delay_instance::*CONTROL_INPUTS[] = {
    &delay_instance::enable,         &delay_instance::trails,
    &delay_instance::tempo_source,   &delay_instance::ping_pong,
    &delay_instance::tempo,          &delay_instance::tempo_alt,
    &delay_instance::division_l,     &delay_instance::division_r,
    &delay_instance::feedback,       &delay_instance::crossfeed,
    &delay_instance::dry_level,      &delay_instance::wet_level,
    &delay_instance::mod_enable,     &delay_instance::mod_invert,
    &delay_instance::mod_depth_ms,   &delay_instance::mod_rate,
    &delay_instance::in_lp_enable,   &delay_instance::in_lp_freq,
    &delay_instance::in_lp_q,        &delay_instance::in_hp_enable,
    &delay_instance::in_hp_freq,     &delay_instance::in_hp_q,
    &delay_instance::loop_lp_enable, &delay_instance::loop_lp_freq,
    &delay_instance::loop_lp_q,      &delay_instance::loop_hp_enable,
    &delay_instance::loop_hp_freq,   &delay_instance::loop_hp_q,
};
static_assert(std::size(CONTROL_INPUTS) == CONTROL_INPUT_COUNT);
static_assert(CONTROL_INPUT_COUNT == PORT_TEMPO_OUT - PORT_ENABLE);

uint32_t control_bits(const delay_instance& self, uint32_t i)
{
    return std::bit_cast<uint32_t>(*(self.*CONTROL_INPUTS[i]));
}

}  // namespace

bool steady_block_holds(const delay_instance& self)
{
    if (!self.steady.valid) {
        return false;
    }
    uint32_t differ = 0;
    // Unrolled, each port's place in the record is a constant.
#pragma GCC unroll 28
    for (uint32_t i = 0; i < CONTROL_INPUT_COUNT; ++i) {
        differ |= control_bits(self, i) ^ self.steady.controls[i];
    }
    return differ == 0;
}

void steady_block_keep(delay_instance& self, const block_values& b, flow_choice choice)
{
    // A tempo or division that is not a number never equals its cache: the
    // update converts it again, and writes the tempo output, in every block.
    const bool lengths_cached = b.tempo_in_use == self.last_tempo &&
                                *self.division_l == self.last_division_l &&
                                *self.division_r == self.last_division_r;
    self.steady.valid = choice.steady && lengths_cached;
    if (!self.steady.valid) {
        return;
    }
    for (uint32_t i = 0; i < CONTROL_INPUT_COUNT; ++i) {
        self.steady.controls[i] = control_bits(self, i);
    }
    self.steady.values = b;
    self.steady.flow = choice.run;
}

}  // namespace ostrevo
