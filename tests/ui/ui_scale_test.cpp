// The scale the UI opens at, from the host's ui:scaleFactor or the X
// server's Xft.dpi, and the sizes and the largest frame that follow it.
#include "ui/ui_scale.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ui/layout.hpp"

namespace ostrevo::ui {
namespace {

TEST(UiScale, FromTheHostsOptionElseXftDpiElseOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct scale_case {
        const char* what;
        std::optional<float> option;
        const char* resources;
        double scale;
    };
    const scale_case cases[] = {
        {"option 2", 2.0f, nullptr, 2.0},
        {"option 1.5", 1.5f, nullptr, 1.5},
        {"the option before the resource", 1.0f, "Xft.dpi:\t192\n", 1.0},
        {"Xft.dpi 144", std::nullopt, "Xft.dpi:\t144", 1.5},
        {"Xft.dpi 192 among others", std::nullopt,
         "Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0},
        {"Xft.dpi 96", std::nullopt, "Xft.dpi:\t96\n", 1.0},
        {"Xft.dpi with blanks and a fraction", std::nullopt, "  Xft.dpi :  120.0\n", 1.25},
        {"the last Xft.dpi counts", std::nullopt, "Xft.dpi:\t96\nXft.dpi:\t144\n", 1.5},
        {"a longer name is not Xft.dpi", std::nullopt, "Xft.dpiX:\t192\nXXft.dpi:\t192\n", 1.0},
        {"Xft.dpi without a number", std::nullopt, "Xft.dpi:\tlarge\n", 1.0},
        {"Xft.dpi of 0", std::nullopt, "Xft.dpi:\t0\n", 1.0},
        {"nothing", std::nullopt, nullptr, 1.0},
        {"no resources", std::nullopt, "", 1.0},
        {"option NaN, to Xft.dpi", nan, "Xft.dpi:\t144\n", 1.5},
        {"option 0, to Xft.dpi", 0.0f, "Xft.dpi:\t192\n", 2.0},
        {"option -1, to 1", -1.0f, nullptr, 1.0},
        {"option infinite, to 1", inf, nullptr, 1.0},
        {"option huge, held", 1e9f, nullptr, UI_SCALE_MAX},
        {"option tiny, held", 0.01f, nullptr, UI_SCALE_MIN},
        {"Xft.dpi huge, held", std::nullopt, "Xft.dpi:\t9600\n", UI_SCALE_MAX},
    };
    for (const scale_case& sc : cases) {
        EXPECT_EQ(ui_scale_for(sc.option, sc.resources), sc.scale) << sc.what;
    }
}

// The natural and the least size, and the largest frame: twice the canvas
// at the scale, but never more than MAX_FRAME_SCALE canvases, so that the
// memory of one frame stays bounded.
TEST(UiScale, SizesAndTheLargestFrameFollowTheScale)
{
    struct size_case {
        double scale;
        window_sizes sizes;
        frame_size most;
    };
    const size_case cases[] = {
        {1.0, {960, 640, 640, 427}, {1920, 1280}},
        {1.5, {1440, 960, 960, 641}, {2880, 1920}},
        {2.0, {1920, 1280, 1280, 854}, {3840, 2560}},
        {4.0, {3840, 2560, 2560, 1708}, {3840, 2560}},
        {0.5, {480, 320, 320, 214}, {960, 640}},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.scale);
        const window_sizes s = window_sizes_for(c.scale);
        EXPECT_EQ(s.width, c.sizes.width);
        EXPECT_EQ(s.height, c.sizes.height);
        EXPECT_EQ(s.min_width, c.sizes.min_width);
        EXPECT_EQ(s.min_height, c.sizes.min_height);
        const frame_size most = max_frame_for(c.scale);
        EXPECT_EQ(most.width, c.most.width);
        EXPECT_EQ(most.height, c.most.height);
        // The natural size is drawn whole, and a window of 4K or more is
        // the frame in its middle.
        const frame_rect natural = frame_for(s.width, s.height, c.scale);
        EXPECT_EQ(natural.width, s.width);
        EXPECT_EQ(natural.height, s.height);
        const frame_rect huge = frame_for(8000, 6000, c.scale);
        EXPECT_EQ(huge.width, most.width);
        EXPECT_EQ(huge.height, most.height);
        EXPECT_EQ(huge.x, (8000 - most.width) / 2);
    }
}

}  // namespace
}  // namespace ostrevo::ui
