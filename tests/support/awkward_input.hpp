// Values no declared range holds, a busy session, and a driver that runs
// it with loud noise, checking the state's ranges after every block: for
// the tests of what a broken host or upstream plug-in throws at the effect.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "tests/support/session.hpp"

namespace ostrevo::test {

// Values no declared range holds, for every control input alike.
struct named_value {
    const char* name;
    float value;
};

inline const named_value BAD_VALUES[] = {
    {"nan", std::numeric_limits<float>::quiet_NaN()},
    {"+inf", std::numeric_limits<float>::infinity()},
    {"-inf", -std::numeric_limits<float>::infinity()},
    {"+0", 0.0f},
    {"-0", -0.0f},
    {"denorm_min", std::numeric_limits<float>::denorm_min()},
    {"+max", FLT_MAX},
    {"-max", -FLT_MAX},
    {"+1e9", 1e9f},
    {"-1e9", -1e9f},
};

// Deterministic noise, the same on every machine.
class noise {
public:
    explicit noise(uint32_t seed) : state_(seed) {}
    float next(float amplitude)
    {
        state_ = state_ * 1664525u + 1013904223u;
        const float unit = static_cast<float>(state_ >> 8) * (1.0f / 8388608.0f) - 1.0f;
        return unit * amplitude;
    }

private:
    uint32_t state_;
};

// Every switch on and a short echo, so that a bad value meets every part of
// the loop soon after the block that brings it.
inline void busy_settings(session& s)
{
    auto& c = s.controls;
    c[PORT_ENABLE] = 1.0f;
    c[PORT_TEMPO] = 240.0f;
    c[PORT_TEMPO_ALT] = 200.0f;
    c[PORT_DIVISION_L] = 13.0f;  // a thirty-second-note triplet
    c[PORT_DIVISION_R] = 12.0f;
    c[PORT_FEEDBACK] = 60.0f;
    c[PORT_CROSSFEED] = 30.0f;
    c[PORT_WET_LEVEL] = 0.0f;
    c[PORT_MOD_ENABLE] = 1.0f;
    c[PORT_MOD_INVERT] = 1.0f;
    c[PORT_MOD_DEPTH_MS] = 5.0f;
    c[PORT_MOD_RATE] = 3.0f;
    c[PORT_IN_LP_ENABLE] = 1.0f;
    c[PORT_IN_HP_ENABLE] = 1.0f;
    c[PORT_LOOP_LP_ENABLE] = 1.0f;
    c[PORT_LOOP_HP_ENABLE] = 1.0f;
}

// Runs blocks with noise within +-1000 on both inputs and checks what must
// hold whatever the controls say.
class driver {
public:
    explicit driver(session& s, uint32_t seed = 1) : s_(s), noise_(seed) {}

    // Returns whether every output sample of the block was finite.
    bool block(uint32_t n, float amplitude = 1000.0f)
    {
        in_l_.resize(n);
        in_r_.resize(n);
        for (uint32_t k = 0; k < n; ++k) {
            in_l_[k] = noise_.next(amplitude);
            in_r_[k] = noise_.next(amplitude);
        }
        return block_with(in_l_, in_r_);
    }

    bool block_with(const std::vector<float>& in_l, const std::vector<float>& in_r)
    {
        const auto n = static_cast<uint32_t>(in_l.size());
        // Exactly n samples each, so that ASan sees any access past the block.
        out_l_.assign(n, -7.0f);
        out_r_.assign(n, -7.0f);
        s_.run(in_l.data(), in_r.data(), out_l_.data(), out_r_.data(), n);
        check_invariants();
        bool finite = true;
        for (uint32_t k = 0; k < n; ++k) {
            finite = finite && std::isfinite(out_l_[k]) && std::isfinite(out_r_[k]);
        }
        return finite;
    }

    void check_invariants()
    {
        const delay_instance& d = s_.state();
        ASSERT_GE(d.echo.carried.engage, ENGAGE_FADE_IN);
        ASSERT_LE(d.echo.carried.engage, ENGAGE_RUNNING);
        ASSERT_GE(d.echo.carried.write_pos, 0);
        ASSERT_LT(d.echo.carried.write_pos, DELAY_LINE_LENGTH);
        ASSERT_GE(d.echo.carried.fade_pos, 0);
        ASSERT_LE(d.echo.carried.fade_pos, d.echo.constants.fade_length);
    }

    const std::vector<float>& out_l() const { return out_l_; }
    const std::vector<float>& out_r() const { return out_r_; }

private:
    session& s_;
    noise noise_;
    std::vector<float> in_l_, in_r_, out_l_, out_r_;
};

}  // namespace ostrevo::test
