#include "plugin/level_meters.hpp"

#include "dsp/level_db.hpp"
#include "engine/fp_mode.hpp"
#include "engine/signal_flow.hpp"
#include "plugin/port_buffers.hpp"

namespace ostrevo {

namespace {

using peak_scan = stereo_peak_bits (*)(const float*, const float*, uint32_t);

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

level_db_table make_table()
{
    // Loading must neither trap nor leave flags where the host has set a
    // mode of its own.
    const scoped_processing_fp_mode mode;
    return level_db_table_make();
}

const level_db_table LEVEL_DB_TABLE = make_table();

// A pair is scanned when either of its meters is connected.
stereo_peak_bits pair_peaks(const float* meter_l, const float* meter_r, const float* audio_l,
                            const float* audio_r, uint32_t n)
{
    if (meter_l == nullptr && meter_r == nullptr) {
        return {0u, 0u};
    }
    return PEAK_SCAN(audio_l, audio_r, n);
}

void write_level(float* meter, uint32_t peak_bits)
{
    if (meter != nullptr) {
        *meter = level_db_of_bits(peak_bits, LEVEL_DB_TABLE);
    }
}

}  // namespace

stereo_peak_bits level_meters_scan_inputs(const port_buffers& ports, uint32_t n)
{
    const level_meter_ports& m = ports.meters;
    return pair_peaks(m.in_l, m.in_r, ports.audio.in_l, ports.audio.in_r, n);
}

void level_meters_write(const port_buffers& ports, const stereo_peak_bits& in, uint32_t n)
{
    if (n == 0) {
        return;
    }
    const level_meter_ports& m = ports.meters;
    const stereo_peak_bits out = pair_peaks(m.out_l, m.out_r, ports.audio.out_l, ports.audio.out_r, n);
    write_level(m.in_l, in.left);
    write_level(m.in_r, in.right);
    write_level(m.out_l, out.left);
    write_level(m.out_r, out.right);
}

}  // namespace ostrevo
