#include "plugin/lifecycle.hpp"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "engine/fp_mode.hpp"
#include "plugin/ports.hpp"

namespace ostrevo {

namespace {

constexpr double FADE_SECONDS = 0.05;
constexpr double TWO_PI = 6.283185307179586;
// 1 / (5 ms) and 1 / (100 ms), with the milliseconds taken in single precision.
constexpr double ENV_ATTACK_PER_SECOND = 199.9999905005102;
constexpr double ENV_RELEASE_PER_SECOND = 9.99999952502551;
// -ln 100: the envelope closes 99 % of a step within its time constant.
constexpr float MINUS_LN_100 = -4.6051702f;
constexpr double INITIAL_DELAY_SECONDS = 0.5;
constexpr size_t PAGE_BYTES = 4096;

float envelope_coefficient(double sample_rate, double per_second)
{
    const float a = static_cast<float>((1.0 / sample_rate) * per_second);
    return expf(a * MINUS_LN_100);
}

// calloc may hand out untouched zero pages; fault them in now so the audio
// thread never takes a page fault on the first pass of the write position.
void touch_pages(void* memory, size_t bytes)
{
    auto* p = static_cast<volatile unsigned char*>(memory);
    for (size_t at = 0; at < bytes; at += PAGE_BYTES) {
        p[at] = 0;
    }
}

}  // namespace

delay_instance* instance_create(double sr)
{
    // The constants must not depend on the caller's rounding mode.
    const scoped_processing_fp_mode mode;
    if (!(sr > 0.0) || !std::isfinite(sr)) {
        return nullptr;
    }
    const double fade_length = std::ceil(sr * FADE_SECONDS);
    const double guard = modulation_guard_samples(sr);
    if (fade_length > static_cast<double>(INT32_MAX) || guard > static_cast<double>(UINT32_MAX)) {
        return nullptr;
    }

    auto* self = static_cast<delay_instance*>(std::calloc(1, sizeof(delay_instance)));
    if (self == nullptr) {
        return nullptr;
    }
    touch_pages(self, sizeof(delay_instance));

    self->sample_rate = sr;
    self->fade_length = static_cast<int32_t>(fade_length);
    self->fade_pos = 0;
    self->guard = static_cast<uint32_t>(guard);
    self->lfo_increment_per_hz =
        static_cast<float>(TWO_PI / static_cast<double>(static_cast<float>(sr)));
    self->env_attack = envelope_coefficient(sr, ENV_ATTACK_PER_SECOND);
    self->env_release = envelope_coefficient(sr, ENV_RELEASE_PER_SECOND);
    for (uint32_t port = PORT_ENABLE; port < PORT_COUNT; ++port) {
        instance_connect_port(*self, port, nullptr);
    }
    return self;
}

void instance_connect_port(delay_instance& self, uint32_t port, void* data)
{
    auto* value = static_cast<float*>(data);
    if (value == nullptr && port >= PORT_ENABLE && port < PORT_CONTROLS_END) {
        self.unconnected[port] = PORT_TABLE[port].default_value;
        value = &self.unconnected[port];
    }
    switch (port) {
    case PORT_IN_L: self.in_l = value; break;
    case PORT_IN_R: self.in_r = value; break;
    case PORT_OUT_L: self.out_l = value; break;
    case PORT_OUT_R: self.out_r = value; break;
    case PORT_ENABLE: self.enable = value; break;
    case PORT_TRAILS: self.trails = value; break;
    case PORT_TEMPO_SOURCE: self.tempo_source = value; break;
    case PORT_PING_PONG: self.ping_pong = value; break;
    case PORT_TEMPO: self.tempo = value; break;
    case PORT_TEMPO_ALT: self.tempo_alt = value; break;
    case PORT_DIVISION_L: self.division_l = value; break;
    case PORT_DIVISION_R: self.division_r = value; break;
    case PORT_FEEDBACK: self.feedback = value; break;
    case PORT_CROSSFEED: self.crossfeed = value; break;
    case PORT_DRY_LEVEL: self.dry_level = value; break;
    case PORT_WET_LEVEL: self.wet_level = value; break;
    case PORT_MOD_ENABLE: self.mod_enable = value; break;
    case PORT_MOD_INVERT: self.mod_invert = value; break;
    case PORT_MOD_DEPTH_MS: self.mod_depth_ms = value; break;
    case PORT_MOD_RATE: self.mod_rate = value; break;
    case PORT_IN_LP_ENABLE: self.in_lp_enable = value; break;
    case PORT_IN_LP_FREQ: self.in_lp_freq = value; break;
    case PORT_IN_LP_Q: self.in_lp_q = value; break;
    case PORT_IN_HP_ENABLE: self.in_hp_enable = value; break;
    case PORT_IN_HP_FREQ: self.in_hp_freq = value; break;
    case PORT_IN_HP_Q: self.in_hp_q = value; break;
    case PORT_LOOP_LP_ENABLE: self.loop_lp_enable = value; break;
    case PORT_LOOP_LP_FREQ: self.loop_lp_freq = value; break;
    case PORT_LOOP_LP_Q: self.loop_lp_q = value; break;
    case PORT_LOOP_HP_ENABLE: self.loop_hp_enable = value; break;
    case PORT_LOOP_HP_FREQ: self.loop_hp_freq = value; break;
    case PORT_LOOP_HP_Q: self.loop_hp_q = value; break;
    case PORT_TEMPO_OUT: self.tempo_out = value; break;
    case PORT_TRANSPORT:  // not a control: value is data as the host gave it
        self.transport.sequence = reinterpret_cast<const LV2_Atom_Sequence*>(value);
        break;
    default: break;  // not a port of this plug-in
    }
}

void instance_activate(delay_instance& self)
{
    // The half-second targets are computed: not in the caller's mode.
    const scoped_processing_fp_mode mode;
    self.steady.valid = false;
    self.engage = ENGAGE_PRIMING;
    self.fade_pos = 0;
    self.write_pos = 0;
    // The lines count as cleared; the old audio is never written over here.
    self.lines_fresh = true;
    self.last_tempo = 0.0f;
    self.crossfeed_gain = 0.0f;
    self.feedback_gain = 0.0f;
    self.dry_gain = 0.0f;
    self.wet_gain = 0.0f;
    self.send_gain = 0.0f;
    self.mod_depth = 0.0f;
    // Below the -96 dB floor, so they convert to a target of 0.
    self.last_dry_db = -97.0f;
    self.last_wet_db = -97.0f;
    self.last_crossfeed_pct = 0.0f;
    self.last_feedback_pct = 0.0f;
    self.dry_target = 0.0f;
    self.wet_target = 0.0f;
    self.crossfeed_target = 0.0f;
    self.feedback_target = 0.0f;
    self.last_mod_rate = 0.0f;
    self.mod_invert_latched = 0.0f;
    const auto half_second = static_cast<float>(self.sample_rate * INITIAL_DELAY_SECONDS);
    self.target_delay_l = half_second;
    self.target_delay_r = half_second;
    self.delay_l = 0.0f;
    self.delay_r = 0.0f;
    self.lfo_increment = 0.0f;
    self.lfo_phase = 0.0f;
    self.env_l = 0.0f;
    self.env_r = 0.0f;
    for (biquad* section : {&self.loop_lp_l, &self.loop_lp_r, &self.loop_hp_l, &self.loop_hp_r,
                            &self.in_lp_l, &self.in_lp_r, &self.in_hp_l, &self.in_hp_r}) {
        biquad_reset(*section);
    }
}

void instance_destroy(delay_instance* self)
{
    std::free(self);
}

}  // namespace ostrevo
