// A small host for unit tests: one instance created through the plug-in's
// own descriptor, every port connected to storage held here.
#pragma once

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <vector>

#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"

// Drives the plug-in through its C descriptor as a host does: instantiate, connect the control
// ports, activate, run, clean up. The control ports point straight into the session's own array,
// so a test changes a setting by writing to that array between runs. Audio ports are connected
// afresh for each run, to the caller's buffers or to the session's own.
extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace ostrevo::test {

// Control values a musician starts from: a plain quarter-note echo at
// 120 bpm, every filter and the modulation off.
inline std::array<float, PORT_COUNT> default_controls()
{
    // Zeroes the whole array first, so a port not named below starts at 0.
    std::array<float, PORT_COUNT> c{};
    c[PORT_ENABLE] = 1.0f;
    c[PORT_TRAILS] = 0.0f;
    c[PORT_TEMPO_SOURCE] = 0.0f;
    c[PORT_PING_PONG] = 0.0f;
    c[PORT_TEMPO] = 120.0f;
    c[PORT_TEMPO_ALT] = 120.0f;
    // A quarter note at 120 bpm lasts 60 / 120 = 0.5 s, or 24000 samples at the session's default
    // 48000 Hz.
    c[PORT_DIVISION_L] = 3.0f;
    c[PORT_DIVISION_R] = 3.0f;
    c[PORT_FEEDBACK] = 0.0f;
    c[PORT_CROSSFEED] = 0.0f;
    c[PORT_DRY_LEVEL] = 0.0f;
    c[PORT_WET_LEVEL] = 0.0f;
    c[PORT_MOD_ENABLE] = 0.0f;
    c[PORT_MOD_INVERT] = 0.0f;
    c[PORT_MOD_DEPTH_MS] = 2.0f;
    c[PORT_MOD_RATE] = 0.5f;
    c[PORT_IN_LP_ENABLE] = 0.0f;
    c[PORT_IN_LP_FREQ] = 8000.0f;
    c[PORT_IN_LP_Q] = 0.707f;
    c[PORT_IN_HP_ENABLE] = 0.0f;
    c[PORT_IN_HP_FREQ] = 100.0f;
    c[PORT_IN_HP_Q] = 0.707f;
    c[PORT_LOOP_LP_ENABLE] = 0.0f;
    c[PORT_LOOP_LP_FREQ] = 5000.0f;
    c[PORT_LOOP_LP_Q] = 0.707f;
    c[PORT_LOOP_HP_ENABLE] = 0.0f;
    c[PORT_LOOP_HP_FREQ] = 150.0f;
    c[PORT_LOOP_HP_Q] = 0.707f;
    // No real tempo is negative, so a tempo written here later stands out from this start value.
    c[PORT_TEMPO_OUT] = -1.0f;
    return c;
}

class session {
public:
    explicit session(double sample_rate = 48000.0, bool activate_now = true)
        : controls(default_controls()), descriptor_(lv2_descriptor(0))
    {
        handle_ = descriptor_->instantiate(descriptor_, sample_rate, "", nullptr);
        // Leaves the handle null, so a test must check ok() before it uses the instance.
        if (handle_ == nullptr) {
            return;
        }
        for (uint32_t p = PORT_ENABLE; p < PORT_CONTROLS_END; ++p) {
            descriptor_->connect_port(handle_, p, &controls[p]);
        }
        // With false, the test has to call activate() itself before the first run.
        if (activate_now) {
            activate();
        }
    }
    ~session()
    {
        if (handle_ != nullptr) {
            descriptor_->cleanup(handle_);
        }
    }
    // A copy would clean up the same instance twice, and the ports would still point into the
    // first session's controls.
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    bool ok() const { return handle_ != nullptr; }
    delay_instance& state() { return *static_cast<delay_instance*>(handle_); }
    echo_state& echo() { return state().echo; }
    const LV2_Descriptor* descriptor() const { return descriptor_; }
    LV2_Handle handle() const { return handle_; }

    void activate() { descriptor_->activate(handle_); }
    void deactivate() { descriptor_->deactivate(handle_); }

    // Runs one block over separate input and output buffers.
    void run(const float* in_l, const float* in_r, float* out_l, float* out_r, uint32_t n)
    {
        // The port takes a plain void pointer for inputs too, hence the cast.
        descriptor_->connect_port(handle_, PORT_IN_L, const_cast<float*>(in_l));
        descriptor_->connect_port(handle_, PORT_IN_R, const_cast<float*>(in_r));
        descriptor_->connect_port(handle_, PORT_OUT_L, out_l);
        descriptor_->connect_port(handle_, PORT_OUT_R, out_r);
        descriptor_->run(handle_, n);
    }

    // Runs n samples of silence (or of a constant), discarding the output.
    void run_constant(uint32_t n, float value_l = 0.0f, float value_r = 0.0f)
    {
        in_l_.assign(n, value_l);
        in_r_.assign(n, value_r);
        out_l_.resize(n);
        out_r_.resize(n);
        run(in_l_.data(), in_r_.data(), out_l_.data(), out_r_.data(), n);
    }

    // Filled by run_constant() only; its next call overwrites them.
    const std::vector<float>& last_out_l() const { return out_l_; }
    const std::vector<float>& last_out_r() const { return out_r_; }

    std::array<float, PORT_COUNT> controls;

private:
    const LV2_Descriptor* descriptor_;
    LV2_Handle handle_ = nullptr;
    std::vector<float> in_l_, in_r_, out_l_, out_r_;
};

}  // namespace ostrevo::test
