// The level meters: the peak of each input and output over a run's block,
// in dBFS, on the meter ports the host has connected. They only read the
// audio. A host may hand the same buffer for an input and an output: the
// inputs are then scanned before the block; otherwise all four buffers go
// in one pass after it.
#pragma once

#include <cstdint>

#include "dsp/block_peak.hpp"

namespace ostrevo {

struct port_buffers;

// What the scan before the block found, if it had to scan.
struct input_peaks {
    stereo_peak_bits bits;
    bool scanned;
};

// Before the block: the inputs' peaks, when an input meter is connected and
// an input shares memory with an output.
input_peaks level_meters_scan_inputs(const port_buffers& ports, uint32_t n);

// After the block, in the processing floating-point mode: every connected
// meter, unless the block had no samples.
void level_meters_write(const port_buffers& ports, const input_peaks& in, uint32_t n);

}  // namespace ostrevo
