// Finding the echo map's bars in a picture: the columns where a side's
// colour crosses a row.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace ostrevo::test {

// The hue of a side: orange for the left (lane 0), cyan for the right,
// whatever the shading; the grid and the background are grey.
inline bool of_side(uint32_t rgb, int lane)
{
    const int r = static_cast<int>((rgb >> 16) & 0xff);
    const int g = static_cast<int>((rgb >> 8) & 0xff);
    const int b = static_cast<int>(rgb & 0xff);
    return lane == 0 ? r > b + 40 && r > g : b > r + 40 && g > r + 20;
}

// Centres of the runs of a side's colour along row y, from x0 up to x1.
inline std::vector<double> bar_columns(const std::function<uint32_t(int, int)>& pixel, int y,
                                       int x0, int x1, int lane)
{
    std::vector<double> centres;
    int start = -1;
    for (int x = x0; x <= x1; ++x) {
        const bool hit = x < x1 && of_side(pixel(x, y), lane);
        if (hit && start < 0) {
            start = x;
        } else if (!hit && start >= 0) {
            centres.push_back((start + x - 1) * 0.5 + 0.5);
            start = -1;
        }
    }
    return centres;
}

}  // namespace ostrevo::test
