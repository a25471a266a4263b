// Every text of the UI can be read: each colour keeps its contrast against
// what it is drawn on, and at scale 1 no text is drawn smaller than the
// smallest size the theme allows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/view_script.hpp"
#include "ui/theme.hpp"

namespace ostrevo::ui {
namespace {

// Relative luminance of an sRGB colour, and the contrast of two colours.
double linear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(colour c)
{
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(colour a, colour b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::fmax(la, lb) + 0.05) / (std::fmin(la, lb) + 0.05);
}

TEST(Legibility, EveryTextRoleKeepsItsContrast)
{
    for (const text_role& t : TEXT_ROLES) {
        EXPECT_GE(contrast(t.text, t.background), t.min_contrast) << t.role;
    }
}

TEST(Legibility, NoNamedFontSizeIsTooSmall)
{
    for (const double size : FONT_SIZES) {
        EXPECT_GE(size, SMALLEST_FONT_SIZE);
    }
}

// The sizes of all text the view draws at scale 1, read from the cairo
// script it turns into.
std::vector<double> font_sizes_drawn(const ui_model& m, const pointer_state& p)
{
    const std::string script = test::view_script(m, p);
    std::vector<double> sizes;
    const std::string key = "set-font-matrix";
    for (size_t at = script.find(key); at != std::string::npos; at = script.find(key, at + 1)) {
        const size_t open = script.rfind('[', at);
        double xx = 0.0, yx = 0.0, xy = 0.0, yy = 0.0;
        if (std::sscanf(script.c_str() + open, "[%lf %lf %lf %lf", &xx, &yx, &xy, &yy) == 4) {
            sizes.push_back(std::fmin(std::hypot(xx, yx), std::hypot(xy, yy)));
        }
    }
    return sizes;
}

TEST(Legibility, NoTextDrawnAtScaleOneIsTooSmall)
{
    struct view_case {
        const char* name;
        uint32_t port;  // set to `value`, or PORT_COUNT for none
        float value;
        bool menus_open;
    };
    const view_case cases[] = {
        {"defaults", PORT_COUNT, 0.0f, false},
        {"each menu open", PORT_COUNT, 0.0f, true},
        {"host tempo", PORT_TEMPO_SOURCE, 1.0f, true},
        {"ping-pong", PORT_PING_PONG, 1.0f, false},
        {"trails only", PORT_ENABLE, 0.0f, false},
    };
    for (const view_case& v : cases) {
        ui_model m = ui_model_default(48000.0);
        if (v.port != PORT_COUNT) {
            m.values[v.port] = v.value;
        }
        std::vector<pointer_state> pointers(1);
        for (uint32_t i = 0; v.menus_open && i < CONTROL_COUNT; ++i) {
            if (CONTROLS[i].kind == control_kind::menu) {
                pointers.emplace_back();
                pointers.back().open_menu = static_cast<int>(i);
            }
        }
        for (const pointer_state& p : pointers) {
            const std::vector<double> sizes = font_sizes_drawn(m, p);
            ASSERT_FALSE(sizes.empty()) << v.name;
            for (const double size : sizes) {
                EXPECT_GE(size, SMALLEST_FONT_SIZE - 1e-9) << v.name << ", menu " << p.open_menu;
            }
        }
    }
}

}  // namespace
}  // namespace ostrevo::ui
