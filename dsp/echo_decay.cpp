#include "dsp/echo_decay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/biquad_response.hpp"

namespace ostrevo {

namespace {

constexpr double FADE_DB = 60.0;
// Points of the logarithmic grid over the search range (about 35 to an
// octave), then a golden-section refinement between the best point's
// neighbours.
constexpr int GRID_POINTS = 361;
constexpr int REFINE_STEPS = 40;
// Within this share of the peak's gain a frequency counts as fading alike
// (0.009 dB a pass).
constexpr double ALIKE_SHARE = 1e-3;
// The search stays below Nyquist, where the designs end.
constexpr double HIGHEST_SHARE_OF_RATE = 0.45;
constexpr int RATE_STEPS = 200;  // bisection of the fade rate

double section_gain(const filter_controls& f, biquad_kind kind, double freq, double rate)
{
    if (f.enable == 0.0f) {
        return 1.0;
    }
    return biquad_magnitude(biquad_designed(kind, f.freq, f.q, rate), freq, rate);
}

// The loop filters designed once for the search.
struct loop_response {
    bool lp_on, hp_on;
    biquad lp, hp;
    double rate;
    double at(double freq) const
    {
        double g = 1.0;
        if (lp_on) {
            g *= biquad_magnitude(lp, freq, rate);
        }
        if (hp_on) {
            g *= biquad_magnitude(hp, freq, rate);
        }
        return g;
    }
};

struct peak {
    double freq;
    double gain;
};

// The logarithmic grid over the search range.
struct search_grid {
    double low, high, ratio;
    double point(int i) const { return i == GRID_POINTS - 1 ? high : low * std::pow(ratio, i); }
};

peak loudest_frequency(const loop_response& r, const search_grid& grid)
{
    int best = 0;
    double best_gain = -1.0;
    for (int i = 0; i < GRID_POINTS; ++i) {
        const double g = r.at(grid.point(i));
        if (g > best_gain) {
            best_gain = g;
            best = i;
        }
    }
    // Golden section on log frequency between the neighbours.
    double a = std::log(grid.point(std::max(best - 1, 0)));
    double b = std::log(grid.point(std::min(best + 1, GRID_POINTS - 1)));
    const double golden = 0.6180339887498949;
    double c = b - golden * (b - a);
    double d = a + golden * (b - a);
    double gc = r.at(std::exp(c));
    double gd = r.at(std::exp(d));
    for (int k = 0; k < REFINE_STEPS; ++k) {
        if (gc > gd) {
            b = d;
            d = c;
            gd = gc;
            c = b - golden * (b - a);
            gc = r.at(std::exp(c));
        } else {
            a = c;
            c = d;
            gc = gd;
            d = a + golden * (b - a);
            gd = r.at(std::exp(d));
        }
    }
    peak p{grid.point(best), best_gain};
    const double refined = std::clamp(std::exp(0.5 * (a + b)), grid.low, grid.high);
    const double refined_gain = r.at(refined);
    if (refined_gain > p.gain) {
        p = {refined, refined_gain};
    }
    return p;
}

// The middle, on a log scale, of the band that fades as slowly as the
// peak, near enough: a low-pass leaves everything below its corner alike
// and a high-pass everything above it, and the band is named by its
// middle, not by an end of the search range (the top being where the read
// between two samples takes the most off each pass).
double middle_of_alike_band(const loop_response& r, const search_grid& grid, const peak& top)
{
    const double alike = top.gain * (1.0 - ALIKE_SHARE);
    const auto is_alike = [&](int i) { return r.at(grid.point(i)) >= alike; };
    // Bisects on log frequency between a point inside the band and one
    // outside it.
    const auto edge = [&](int inside, int outside) {
        double in = std::log(grid.point(inside));
        double out = std::log(grid.point(outside));
        for (int k = 0; k < REFINE_STEPS; ++k) {
            const double mid = 0.5 * (in + out);
            (r.at(std::exp(mid)) < alike ? out : in) = mid;
        }
        return in;
    };
    int lowest = 0;
    while (lowest < GRID_POINTS && !is_alike(lowest)) {
        ++lowest;
    }
    int highest = GRID_POINTS - 1;
    while (highest >= 0 && !is_alike(highest)) {
        --highest;
    }
    if (lowest > highest) {
        return top.freq;  // a peak narrower than the grid
    }
    const double low_edge = lowest == 0 ? std::log(grid.low) : edge(lowest, lowest - 1);
    const double high_edge =
        highest == GRID_POINTS - 1 ? std::log(grid.high) : edge(highest, highest + 1);
    return std::exp(0.5 * (low_edge + high_edge));
}

// Spectral radius of h * diag(u, v) * [[a, b], [b, a]] (all entries
// non-negative, so the largest eigenvalue is real and positive).
double pass_radius(double h, double a, double b, double u, double v)
{
    const double trace = h * a * (u + v);
    const double det = h * h * (a * a - b * b) * u * v;
    const double disc = std::max(trace * trace - 4.0 * det, 0.0);
    return 0.5 * (trace + std::sqrt(disc));
}

// The fade rate in nepers per second: the one at which each line, grown
// back by its own length at that rate, keeps the pass at radius 1.
double fade_rate(double h, double a, double b, double d_l, double d_r)
{
    auto radius_at = [&](double alpha) {
        return pass_radius(h, a, b, std::exp(alpha * d_l), std::exp(alpha * d_r));
    };
    double low = 0.0;
    double high = 1.0 / std::max(d_l, d_r);
    while (radius_at(high) < 1.0 && high < 1e9) {
        low = high;
        high *= 2.0;
    }
    for (int k = 0; k < RATE_STEPS && high - low > 1e-15 * high; ++k) {
        const double mid = 0.5 * (low + high);
        (radius_at(mid) < 1.0 ? low : high) = mid;
    }
    return 0.5 * (low + high);
}

}  // namespace

path_gains echo_filter_gains(const echo_filters& f, double freq, double rate)
{
    return {section_gain(f.in_lp, biquad_kind::lowpass, freq, rate) *
                section_gain(f.in_hp, biquad_kind::highpass, freq, rate),
            section_gain(f.loop_lp, biquad_kind::lowpass, freq, rate) *
                section_gain(f.loop_hp, biquad_kind::highpass, freq, rate)};
}

echo_decay echo_decay_compute(const echo_controls& c, const echo_filters& f, double rate)
{
    echo_decay out{};
    const echo_delays delays = echo_delays_of(c, rate);
    const echo_routing routing = echo_routing_of(c);
    const double a = routing.feedback;
    const double b = routing.crossfeed;
    out.repeats = a > 0.0 || b > 0.0;

    const loop_response response = {
        f.loop_lp.enable != 0.0f, f.loop_hp.enable != 0.0f,
        biquad_designed(biquad_kind::lowpass, f.loop_lp.freq, f.loop_lp.q, rate),
        biquad_designed(biquad_kind::highpass, f.loop_hp.freq, f.loop_hp.q, rate), rate};
    if (response.lp_on || response.hp_on) {
        const double high = std::min(DECAY_SEARCH_HIGH_HZ, HIGHEST_SHARE_OF_RATE * rate);
        const double low = std::min(DECAY_SEARCH_LOW_HZ, high);
        const search_grid grid = {low, high, std::pow(high / low, 1.0 / (GRID_POINTS - 1))};
        const peak top = loudest_frequency(response, grid);
        // The time is the peak's; where the peak keeps or gains, the peak
        // is what to name.
        const bool grows = pass_radius(top.gain, a, b, 1.0, 1.0) >= 1.0;
        out.freq = grows ? top.freq : middle_of_alike_band(response, grid, top);
        out.loop_gain = top.gain;
    } else {
        out.freq = 0.0;
        out.loop_gain = 1.0;
    }
    out.pass_gain = pass_radius(out.loop_gain, a, b, 1.0, 1.0);
    // A NaN anywhere (a delay that is no length, a filter that is no
    // design) leaves nothing to measure: no repeats.
    const double d_l = delays.left / rate;
    const double d_r = delays.right / rate;
    if (!(d_l > 0.0) || !(d_r > 0.0) || !std::isfinite(d_l + d_r) ||
        !std::isfinite(out.pass_gain)) {
        out.repeats = false;
    }
    if (!out.repeats || !(out.pass_gain > 0.0)) {
        out.repeats = false;
        out.seconds = 0.0;
        return out;
    }
    if (out.pass_gain >= 1.0) {
        out.endless = true;
        out.seconds = std::numeric_limits<double>::infinity();
        return out;
    }
    const double alpha = fade_rate(out.loop_gain, a, b, d_l, d_r);
    out.seconds = FADE_DB / (20.0 / std::log(10.0) * alpha);
    return out;
}

}  // namespace ostrevo
