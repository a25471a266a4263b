// The audio thread must never take a page fault: instantiate touches every
// page of the instance, so the first pass of the write position through the
// delay lines finds them all present.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <vector>

#include "engine/engagement.hpp"
#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

long minor_faults_of_this_thread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

constexpr uint32_t BLOCK = 512;

// More than one lap of the write position through both lines, through
// priming, the fade-in and the running state.
long faults_over_a_lap(test::session& s)
{
    s.controls[PORT_FEEDBACK] = 50.0f;
    s.controls[PORT_CROSSFEED] = 20.0f;
    s.controls[PORT_MOD_ENABLE] = 1.0f;
    s.controls[PORT_IN_LP_ENABLE] = 1.0f;
    s.controls[PORT_LOOP_LP_ENABLE] = 1.0f;
    // Buffers are touched before counting; only the plug-in's own memory
    // is in question.
    std::vector<float> in_l(BLOCK, 0.25f), in_r(BLOCK, -0.25f), out_l(BLOCK, 1.0f),
        out_r(BLOCK, 1.0f);
    const long before = minor_faults_of_this_thread();
    const uint32_t blocks = DELAY_LINE_LENGTH / BLOCK + 16;
    for (uint32_t b = 0; b < blocks; ++b) {
        s.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), BLOCK);
    }
    EXPECT_EQ(s.state().echo.carried.engage, ENGAGE_RUNNING);
    return minor_faults_of_this_thread() - before;
}

TEST(PageFaults, NoneInRunOverAFullPassOfTheLines)
{
    {
        // A first instance brings in the code of every path taken and binds
        // the library calls, which a host's first blocks do once per process.
        test::session warm(48000.0);
        faults_over_a_lap(warm);
    }
    test::session s(48000.0);
    EXPECT_EQ(faults_over_a_lap(s), 0) << "page faults while running";
}

}  // namespace
}  // namespace ostrevo
