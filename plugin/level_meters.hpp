// The level meters: the peak of each input and output over a run's block,
// in dBFS, on the meter ports the host has connected. They only read the
// audio. The inputs are scanned before the block, since a host may hand
// the same buffer for an input and an output.
#pragma once

#include <cstdint>

namespace ostrevo {

struct port_buffers;

// The bits of the inputs' peaks (see dsp/block_peak.hpp).
struct input_peaks {
    uint32_t left;
    uint32_t right;
};

// A peak in dBFS: 20 log10 of it, floored at -90 (silence); a value that
// is not finite reads as full scale, 0 dB.
float level_db_of_peak_bits(uint32_t bits);

// Before the block: the inputs of the meters that are connected.
input_peaks level_meters_scan_inputs(const port_buffers& ports, uint32_t n);

// After the block: every connected meter, unless the block had no samples.
void level_meters_write(const port_buffers& ports, const input_peaks& in, uint32_t n);

}  // namespace ostrevo
