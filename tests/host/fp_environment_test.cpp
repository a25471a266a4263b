// The library in a host that traps floating-point exceptions: loading it and
// every call of its descriptor must raise no signal and leave the caller's
// MXCSR exactly as it was, sticky flags included.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fenv.h>
#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ports/port_table.hpp"

#if defined(__x86_64__)
#include <xmmintrin.h>

namespace {

using namespace ostrevo;

// Exit codes of the child: which step changed the mode.
enum step_code : int {
    OK = 0,
    AFTER_DLOPEN = 10,
    AFTER_INSTANTIATE,
    AFTER_CONNECT,
    AFTER_ACTIVATE,
    AFTER_RUN,
    AFTER_DEACTIVATE,
    AFTER_CLEANUP,
    NO_LIBRARY,
};

constexpr uint32_t FRAMES = 512;

// Every value the calls below need, made before the traps are armed.
struct buffers {
    std::vector<float> in_l, in_r, out_l, out_r;
    std::array<float, PORT_COUNT> controls{};
};

[[noreturn]] void host_that_traps(buffers& io)
{
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_ALL_EXCEPT);
    const unsigned mode = _mm_getcsr();
    const auto check = [mode](step_code step) {
        if (_mm_getcsr() != mode) {
            std::_Exit(step);
        }
    };

    void* library = dlopen(OSTREVO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::_Exit(NO_LIBRARY);
    }
    check(AFTER_DLOPEN);
    const auto entry =
        reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
    const LV2_Descriptor* d = entry(0);
    for (const double rate : {8000.0, 44100.0, 48000.0, 96000.0, 768000.0, 44100.123456789}) {
        LV2_Handle h = d->instantiate(d, rate, "", nullptr);
        check(AFTER_INSTANTIATE);
        d->connect_port(h, PORT_IN_L, io.in_l.data());
        d->connect_port(h, PORT_IN_R, io.in_r.data());
        d->connect_port(h, PORT_OUT_L, io.out_l.data());
        d->connect_port(h, PORT_OUT_R, io.out_r.data());
        for (uint32_t p = PORT_ENABLE; p < PORT_CONTROLS_END; ++p) {
            d->connect_port(h, p, &io.controls[p]);
        }
        check(AFTER_CONNECT);
        d->activate(h);
        check(AFTER_ACTIVATE);
        auto& c = io.controls;
        for (int block = 0; block < 200; ++block) {
            // Enable toggles now and then; ping-pong for a stretch.
            c[PORT_ENABLE] = block % 60 < 50 ? 1.0f : 0.0f;
            c[PORT_PING_PONG] = block >= 100 && block < 150 ? 1.0f : 0.0f;
            d->run(h, block % 7 == 3 ? 0 : FRAMES);
            check(AFTER_RUN);
        }
        d->deactivate(h);
        check(AFTER_DEACTIVATE);
        d->cleanup(h);
        check(AFTER_CLEANUP);
    }
    std::_Exit(OK);
}

TEST(FloatingPointEnvironment, HostThatTrapsEveryExceptionLoadsAndRunsTheLibrary)
{
    buffers io;
    io.in_l.resize(FRAMES);
    io.in_r.resize(FRAMES);
    io.out_l.resize(FRAMES);
    io.out_r.resize(FRAMES);
    uint32_t seed = 5;
    for (uint32_t k = 0; k < FRAMES; ++k) {
        seed = seed * 1664525u + 1013904223u;
        io.in_l[k] = static_cast<float>(seed >> 9) / 8388608.0f - 0.5f;
        io.in_r[k] = -io.in_l[k];
    }
    for (uint32_t p = PORT_ENABLE; p < PORT_CONTROLS_END; ++p) {
        io.controls[p] = PORT_TABLE[p].default_value;
    }
    // Short echoes with every part of the loop in use.
    io.controls[PORT_TEMPO] = 2400.0f;
    io.controls[PORT_FEEDBACK] = 70.0f;
    io.controls[PORT_CROSSFEED] = 30.0f;
    for (const uint32_t p : {PORT_MOD_ENABLE, PORT_MOD_INVERT, PORT_IN_LP_ENABLE,
                             PORT_IN_HP_ENABLE, PORT_LOOP_LP_ENABLE, PORT_LOOP_HP_ENABLE}) {
        io.controls[p] = 1.0f;
    }
    EXPECT_EXIT(host_that_traps(io), ::testing::ExitedWithCode(OK), "");
}

}  // namespace

#endif
