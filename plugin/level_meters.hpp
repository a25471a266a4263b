// The level meters: the peak of each input and output over a run's block,
// in dBFS, on the meter ports the host has connected. They only read the
// audio. The inputs are scanned before the block, since a host may hand
// the same buffer for an input and an output.
#pragma once

#include <cstdint>

#include "dsp/block_peak.hpp"

namespace ostrevo {

struct port_buffers;

// Before the block: the inputs' peaks, when a meter of theirs is connected.
stereo_peak_bits level_meters_scan_inputs(const port_buffers& ports, uint32_t n);

// After the block: every connected meter, unless the block had no samples.
void level_meters_write(const port_buffers& ports, const stereo_peak_bits& in, uint32_t n);

}  // namespace ostrevo
