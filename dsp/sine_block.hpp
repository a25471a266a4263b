// The sines of a run of oscillator phases, each exactly as libm's sinf
// gives it.
//
// The x86-64-v3 build takes four phases at a time with sine4; phases
// outside its range go to the library itself.
#pragma once

#include <cmath>
#include <cstdint>

namespace ostrevo {

[[gnu::always_inline]] inline void sine_block_libm(const float* phase, float* sine, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        sine[i] = sinf(phase[i]);
    }
}

#if defined(__x86_64__)
// Needs a processor of x86-64-v3.
void sine_block_x86_64_v3(const float* phase, float* sine, uint32_t n);

// Whether sine_block_x86_64_v3 gives what this process's libm gives, on a spread of
// phases over the oscillator's range and beyond: a library with another
// sine is then never matched by the vector build. Asked once, when the
// library is loaded, on a processor of x86-64-v3.
bool sine_block_x86_64_v3_matches_libm();
#endif

}  // namespace ostrevo
