// What a filter section does to a steady sine: the magnitude of the design's
// transfer function, from the single-precision coefficients it runs with.
#pragma once

#include <cmath>
#include <complex>

#include "dsp/biquad.hpp"

namespace ostrevo {

enum class biquad_kind { lowpass, highpass };

// The section designed as the processing designs it (frequency and Q limits
// and the stability rule included).
inline biquad biquad_designed(biquad_kind kind, float freq, float q, double rate)
{
    biquad s{};
    if (kind == biquad_kind::lowpass) {
        biquad_design_lowpass(s, freq, q, rate);
    } else {
        biquad_design_highpass(s, freq, q, rate);
    }
    return s;
}

// |H| at `freq` Hz, in double.
inline double biquad_magnitude(const biquad& s, double freq, double rate)
{
    constexpr double TWO_PI = 6.283185307179586;
    const std::complex<double> z1 = std::polar(1.0, -TWO_PI * freq / rate);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(s.b0) + double(s.b1) * z1 + double(s.b2) * z2;
    const std::complex<double> den = double(s.a0) + double(s.a1) * z1 + double(s.a2) * z2;
    return std::abs(num / den);
}

}  // namespace ostrevo
