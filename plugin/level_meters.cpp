#include "plugin/level_meters.hpp"

#include <cmath>
#include <cstring>

#include "dsp/block_peak.hpp"
#include "engine/signal_flow.hpp"
#include "plugin/port_buffers.hpp"

namespace ostrevo {

namespace {

constexpr float LEVEL_FLOOR_DB = -90.0f;
constexpr float FULL_SCALE_DB = 0.0f;

using peak_scan = uint32_t (*)(const float*, uint32_t);

peak_scan detect_peak_scan()
{
#if defined(__x86_64__)
    if (processor_has_x86_64_v3()) {
        return block_peak_bits_x86_64_v3;
    }
#endif
    return block_peak_bits;
}

// Asked once, when the library is loaded.
const peak_scan PEAK_SCAN = detect_peak_scan();

uint32_t peak_if_metered(const float* meter, const float* audio, uint32_t n)
{
    return meter != nullptr ? PEAK_SCAN(audio, n) : 0u;
}

void write_level(float* meter, uint32_t peak_bits)
{
    if (meter != nullptr) {
        *meter = level_db_of_peak_bits(peak_bits);
    }
}

}  // namespace

float level_db_of_peak_bits(uint32_t bits)
{
    if (bits >= NONFINITE_MAGNITUDE_BITS) {
        return FULL_SCALE_DB;
    }
    float peak;
    std::memcpy(&peak, &bits, sizeof(peak));
    const float db = 20.0f * log10f(peak);  // silence: -inf
    return db > LEVEL_FLOOR_DB ? db : LEVEL_FLOOR_DB;
}

input_peaks level_meters_scan_inputs(const port_buffers& ports, uint32_t n)
{
    const level_meter_ports& m = ports.meters;
    return {peak_if_metered(m.in_l, ports.audio.in_l, n),
            peak_if_metered(m.in_r, ports.audio.in_r, n)};
}

void level_meters_write(const port_buffers& ports, const input_peaks& in, uint32_t n)
{
    if (n == 0) {
        return;
    }
    const level_meter_ports& m = ports.meters;
    write_level(m.in_l, in.left);
    write_level(m.in_r, in.right);
    write_level(m.out_l, peak_if_metered(m.out_l, ports.audio.out_l, n));
    write_level(m.out_r, peak_if_metered(m.out_r, ports.audio.out_r, n));
}

}  // namespace ostrevo
