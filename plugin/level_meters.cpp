/*
 * Finds block peaks as raw float bits and turns them into dB only when the meters are written. The
 * scan before the block covers inputs whose memory an output shares, since processing may
 * overwrite them. Its result is passed to the write after the block, which scans only what is
 * still missing.
 */
#include "plugin/level_meters.hpp"

#include <array>
#include <cstdint>

#include "dsp/level_db.hpp"
#include "engine/signal_flow.hpp"
#include "plugin/port_buffers.hpp"

namespace ostrevo {

namespace {

using stereo_scan = stereo_peak_bits (*)(const float*, const float*, uint32_t);
using quad_scan = quad_peak_bits (*)(const float*, const float*, const float*, const float*,
                                     uint32_t);

struct peak_scans {
    stereo_scan stereo;
    quad_scan quad;
};

// Each name appears twice because the member's pointer type picks the stereo or the quad overload.
peak_scans detect_peak_scans()
{
#if defined(__x86_64__)
    if (processor_has_x86_64_v3()) {
        return {block_peak_bits_x86_64_v3, block_peak_bits_x86_64_v3};
    }
#endif
    return {block_peak_bits, block_peak_bits};
}

// Asked once, when the library is loaded.
const peak_scans PEAK_SCANS = detect_peak_scans();

bool overlap(const float* a, const float* b, uint32_t n)
{
    // Compared as integers, since ordering pointers into unrelated arrays is unspecified. The
    // ranges are half-open: with n = 64, buffers exactly 256 bytes apart do not overlap.
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    const uintptr_t bytes = uintptr_t{n} * sizeof(float);
    return x < y + bytes && y < x + bytes;
}

bool inputs_shared(const block_audio& a, uint32_t n)
{
    return overlap(a.in_l, a.out_l, n) || overlap(a.in_l, a.out_r, n) ||
           overlap(a.in_r, a.out_l, n) || overlap(a.in_r, a.out_r, n);
}

bool either(const float* a, const float* b)
{
    return a != nullptr || b != nullptr;
}

void write_level(float* meter, float db)
{
    if (meter != nullptr) {
        *meter = db;
    }
}

}  // namespace

input_peaks level_meters_scan_inputs(const port_buffers& ports, uint32_t n)
{
    const level_meter_ports& m = ports.meters;
    const block_audio& a = ports.audio;
    if (n == 0 || !either(m.in_l, m.in_r) || !inputs_shared(a, n)) {
        return {{0u, 0u}, false};
    }
    return {PEAK_SCANS.stereo(a.in_l, a.in_r, n), true};
}

void level_meters_write(const port_buffers& ports, const input_peaks& in, uint32_t n)
{
    if (n == 0) {
        return;
    }
    const level_meter_ports& m = ports.meters;
    const block_audio& a = ports.audio;
    const bool inputs = either(m.in_l, m.in_r) && !in.scanned;
    const bool outputs = either(m.out_l, m.out_r);
    // Starts from the earlier scan; the branches that replace the input bits run only when there
    // was none.
    quad_peak_bits p{in.bits, {0u, 0u}};
    if (inputs && outputs) {
        p = PEAK_SCANS.quad(a.in_l, a.in_r, a.out_l, a.out_r, n);
    } else if (inputs) {
        p.first = PEAK_SCANS.stereo(a.in_l, a.in_r, n);
    } else if (outputs) {
        p.second = PEAK_SCANS.stereo(a.out_l, a.out_r, n);
    }
    if (!inputs && !outputs && !in.scanned) {
        return;
    }
    // A side that was not scanned converts zero bits, but its meters are NULL, so write_level
    // drops the result.
    const std::array<float, 4> db =
        levels_db_of_bits({p.first.left, p.first.right, p.second.left, p.second.right});
    write_level(m.in_l, db[0]);
    write_level(m.in_r, db[1]);
    write_level(m.out_l, db[2]);
    write_level(m.out_r, db[3]);
}

}  // namespace ostrevo
