// The reads of a stretch in which both delays stand and the oscillator moves
// the read positions: each exactly as delay_line_read gives it.
#pragma once

#include <cstdint>

#include "dsp/stereo.hpp"

namespace ostrevo {

#if defined(__x86_64__)
// Needs a processor of x86-64-v3. Sample j reads behind write index
// write_pos + j, which stays inside the lines for the whole stretch.
void modulated_reads_x86_64_v3(const float* line_l, const float* line_r, int32_t write_pos,
                               float delay_l, float delay_r, const stereo* offsets, stereo* wet,
                               uint32_t n);
#endif

}  // namespace ostrevo
