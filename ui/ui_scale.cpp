#include "ui/ui_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ui/layout.hpp"

namespace ostrevo::ui {

namespace {

bool usable(double v)
{
    return std::isfinite(v) && v > 0.0;
}

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// A decimal number at `p`, digits and an optional fraction, read the same
// whatever the host's locale; none when `p` has no digit.
std::optional<double> decimal_at(const char* p)
{
    double value = 0.0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p, digits = true) {
        value = value * 10.0 + (*p - '0');
    }
    if (*p == '.') {
        double unit = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, digits = true, unit *= 0.1) {
            value += (*p - '0') * unit;
        }
    }
    return digits ? std::optional<double>(value) : std::nullopt;
}

int scaled(double length, double ui_scale)
{
    return static_cast<int>(std::lround(length * ui_scale));
}

}  // namespace

std::optional<double> xft_dpi(const char* x_resources)
{
    constexpr const char* NAME = "Xft.dpi";
    const size_t name_length = std::strlen(NAME);
    // One resource a line: the name, a colon, the value; blanks around
    // either. The last line that names it counts, as in the server's own
    // database.
    std::optional<double> found;
    for (const char* line = x_resources; line != nullptr && *line != '\0';) {
        const char* p = line;
        while (blank(*p)) {
            ++p;
        }
        if (std::strncmp(p, NAME, name_length) == 0) {
            p += name_length;
            while (blank(*p)) {
                ++p;
            }
            if (*p == ':') {
                ++p;
                while (blank(*p)) {
                    ++p;
                }
                if (const std::optional<double> dpi = decimal_at(p); dpi && usable(*dpi)) {
                    found = dpi;
                }
            }
        }
        line = std::strchr(line, '\n');
        line = line != nullptr ? line + 1 : nullptr;
    }
    return found;
}

double ui_scale_for(std::optional<float> host_option, const char* x_resources)
{
    double scale = 1.0;
    if (host_option.has_value() && usable(*host_option)) {
        scale = *host_option;
    } else if (const std::optional<double> dpi = xft_dpi(x_resources)) {
        scale = *dpi / XFT_DPI_AT_SCALE_1;
    }
    return std::clamp(scale, UI_SCALE_MIN, UI_SCALE_MAX);
}

// The natural size always fits in one frame.
static_assert(MAX_FRAME_SCALE >= UI_SCALE_MAX);

window_sizes window_sizes_for(double ui_scale)
{
    return {scaled(BASE_WIDTH, ui_scale), scaled(BASE_HEIGHT, ui_scale),
            scaled(MIN_WIDTH, ui_scale), scaled(MIN_HEIGHT, ui_scale)};
}

}  // namespace ostrevo::ui
