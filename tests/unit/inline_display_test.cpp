// The mixer-strip picture, rendered directly through the descriptor's
// extension data as a host renders it: size and format, a picture that is
// not blank, a redraw asked for only when a control of the picture moved,
// and a changed control that changes the picture.
#include "plugin/inline_display.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "ports/port_table.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace ostrevo {
namespace {

struct strip_host {
    const LV2_Descriptor* d = lv2_descriptor(0);
    LV2_Handle h = nullptr;
    std::array<float, PORT_COUNT> ports{};
    std::vector<float> audio = std::vector<float>(256, 0.0f);
    int redraws = 0;
    inline_display_queue_draw queue{this, [](void* self) { ++static_cast<strip_host*>(self)->redraws; }};
    LV2_Feature queue_feature{INLINE_DISPLAY_QUEUE_DRAW_URI, &queue};
    const inline_display_interface* display = nullptr;

    explicit strip_host(bool offer_queue = true)
    {
        const LV2_Feature* features[] = {offer_queue ? &queue_feature : nullptr, nullptr};
        h = d->instantiate(d, 48000.0, "", features);
        for (uint32_t p = 0; p < PORT_CONTROLS_END; ++p) {
            ports[p] = PORT_TABLE[p].default_value;
            d->connect_port(h, p, p < PORT_ENABLE ? audio.data() : &ports[p]);
        }
        d->activate(h);
        display = static_cast<const inline_display_interface*>(
            d->extension_data(INLINE_DISPLAY_INTERFACE_URI));
    }
    ~strip_host() { d->cleanup(h); }
    strip_host(const strip_host&) = delete;
    strip_host& operator=(const strip_host&) = delete;

    void run() { d->run(h, 256); }
    std::vector<uint32_t> render(uint32_t w, uint32_t max_h, int* height = nullptr)
    {
        const inline_display_image* img = display->render(h, w, max_h);
        if (img == nullptr) {
            return {};
        }
        EXPECT_EQ(img->width, static_cast<int>(w));
        EXPECT_LE(img->height, static_cast<int>(max_h));
        EXPECT_GE(img->stride, img->width * 4);
        if (height != nullptr) {
            *height = img->height;
        }
        std::vector<uint32_t> pixels;
        for (int y = 0; y < img->height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(img->data + y * img->stride);
            pixels.insert(pixels.end(), row, row + img->width);
        }
        return pixels;
    }
};

bool premultiplied(uint32_t argb)
{
    const uint32_t a = argb >> 24;
    return ((argb >> 16) & 0xff) <= a && ((argb >> 8) & 0xff) <= a && (argb & 0xff) <= a;
}

TEST(InlineDisplay, RendersAPictureOfTheRightSizeAndFormat)
{
    strip_host host;
    ASSERT_NE(host.display, nullptr);
    host.run();
    int height = 0;
    const std::vector<uint32_t> pixels = host.render(240, 100, &height);
    ASSERT_EQ(pixels.size(), 240u * static_cast<size_t>(height));
    EXPECT_GE(height, 20);
    std::set<uint32_t> colours;
    for (const uint32_t p : pixels) {
        ASSERT_TRUE(premultiplied(p)) << std::hex << p;
        colours.insert(p);
    }
    EXPECT_GE(colours.size(), 5u) << "background, lanes, grid and both sides' bars";
    // Short strips take the height they are given.
    int short_height = 0;
    EXPECT_EQ(host.render(240, 24, &short_height).size(), 240u * 24u);
    EXPECT_EQ(short_height, 24);
    // No picture where none fits.
    EXPECT_TRUE(host.render(2, 100).empty());
}

TEST(InlineDisplay, AsksForARedrawOnlyWhenThePictureMoves)
{
    strip_host host;
    host.run();
    EXPECT_EQ(host.redraws, 0) << "the defaults are what it shows from the start";
    const std::vector<uint32_t> before = host.render(200, 80);

    host.ports[PORT_DIVISION_R] = 6.0f;
    host.run();
    EXPECT_EQ(host.redraws, 1);
    host.run();
    host.run();
    EXPECT_EQ(host.redraws, 1) << "nothing moved since";
    const std::vector<uint32_t> after = host.render(200, 80);
    EXPECT_NE(before, after);

    // Controls the picture does not show ask for nothing.
    host.ports[PORT_DRY_LEVEL] = -20.0f;
    host.ports[PORT_LOOP_LP_ENABLE] = 1.0f;
    host.run();
    EXPECT_EQ(host.redraws, 1);

    // (At 100 bpm the span is not the old one scaled, as it would be at
    // 80 bpm, where the whole picture only stretches with the tempo.)
    const std::pair<uint32_t, float> moves[] = {{PORT_FEEDBACK, 80.0f}, {PORT_TEMPO, 100.0f},
                                                {PORT_WET_LEVEL, -30.0f}, {PORT_PING_PONG, 1.0f},
                                                {PORT_ENABLE, 0.0f}};
    for (const auto& [port, value] : moves) {
        const std::vector<uint32_t> was = host.render(200, 80);
        const int redraws = host.redraws;
        host.ports[port] = value;
        host.run();
        EXPECT_EQ(host.redraws, redraws + 1) << PORT_TABLE[port].symbol;
        EXPECT_NE(host.render(200, 80), was) << PORT_TABLE[port].symbol;
    }
}

TEST(InlineDisplay, WorksWithoutTheHostsRedrawFeature)
{
    strip_host host(false);
    host.run();
    const std::vector<uint32_t> before = host.render(120, 40);
    host.ports[PORT_DIVISION_L] = 0.0f;
    host.run();
    EXPECT_FALSE(before.empty());
    EXPECT_NE(host.render(120, 40), before);
}

}  // namespace
}  // namespace ostrevo
