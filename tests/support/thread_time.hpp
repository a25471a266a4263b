// The processor time of the calling thread, for timing the UI's own work on
// it, so that a busy machine cannot fail a bound; and whether the build is
// sanitized, where the bounds of time do not hold.
#pragma once

#include <ctime>

#if defined(__SANITIZE_ADDRESS__)
#define OSTREVO_TEST_SANITIZED
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREVO_TEST_SANITIZED
#endif
#endif

namespace ostrevo::test {

inline double thread_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

}  // namespace ostrevo::test
