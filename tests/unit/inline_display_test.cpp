// The mixer-strip picture, rendered directly through the descriptor's
// extension data as a host renders it: size and format, a picture that is
// not blank, a redraw asked for only when a control of the picture moved,
// a changed control that changes the picture, two labelled rows in a
// narrow strip, grey when off, and a mark while trails ring out.
#include "plugin/inline_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "plugin/pixel_font.hpp"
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
        for (uint32_t p = 0; p < PORT_COUNT; ++p) {
            if (p == PORT_TRANSPORT) {
                continue;  // optional
            }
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
    // A block with every input at `level` (the buffer is the outputs too).
    void run_input(float level)
    {
        std::fill(audio.begin(), audio.end(), level);
        run();
    }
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
    host.ports[PORT_MOD_ENABLE] = 1.0f;
    host.ports[PORT_MOD_RATE] = 2.0f;
    host.run();
    EXPECT_EQ(host.redraws, 1);
    // A resonant loop low-pass, still off: once on, its peak sets the levels.
    host.ports[PORT_LOOP_LP_FREQ] = 1000.0f;
    host.ports[PORT_LOOP_LP_Q] = 1.4f;
    host.run();

    // (At 100 bpm the span is not the old one scaled, as it would be at
    // 80 bpm, where the whole picture only stretches with the tempo.)
    const std::pair<uint32_t, float> moves[] = {{PORT_FEEDBACK, 80.0f}, {PORT_TEMPO, 100.0f},
                                                {PORT_WET_LEVEL, -30.0f}, {PORT_LOOP_LP_ENABLE, 1.0f},
                                                {PORT_PING_PONG, 1.0f}, {PORT_ENABLE, 0.0f}};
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

// 0xRRGGBB of a pixel.
uint32_t rgb(uint32_t argb)
{
    return argb & 0xffffffu;
}

bool grey(uint32_t argb)
{
    const int r = static_cast<int>((argb >> 16) & 0xff);
    const int g = static_cast<int>((argb >> 8) & 0xff);
    const int b = static_cast<int>(argb & 0xff);
    return std::abs(r - g) <= 2 && std::abs(g - b) <= 2;
}

constexpr uint32_t LEFT_RGB = 0xff9e43u;
constexpr uint32_t RIGHT_RGB = 0x43c6f7u;

struct band {
    int first = -1, last = -1;  // rows holding the colour
};

band rows_of(const std::vector<uint32_t>& pixels, int width, uint32_t colour)
{
    band b;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if (rgb(pixels[i]) == colour) {
            const int y = static_cast<int>(i) / width;
            b.first = b.first < 0 ? y : b.first;
            b.last = y;
        }
    }
    return b;
}

// Each row is named by its note value, or by its time when the side is in
// milliseconds.
TEST(InlineDisplay, ANarrowStripShowsTwoRowsWithTheirNoteValues)
{
    struct name_case {
        float mode_l, ms_l, mode_r, ms_r;
        const char* names[2];
    };
    const name_case cases[] = {
        {0.0f, 250.0f, 0.0f, 1250.0f, {"1/4", "1/16."}},
        {1.0f, 250.0f, 0.0f, 1250.0f, {"250ms", "1/16."}},
        {0.0f, 250.0f, 1.0f, 1250.0f, {"1/4", "1.25s"}},
    };
    for (const name_case& nc : cases) {
    strip_host host;
    host.ports[PORT_DIVISION_L] = 3.0f;   // 1/4
    host.ports[PORT_DIVISION_R] = 11.0f;  // 1/16.
    host.ports[PORT_TIME_MODE_L] = nc.mode_l;
    host.ports[PORT_TIME_MS_L] = nc.ms_l;
    host.ports[PORT_TIME_MODE_R] = nc.mode_r;
    host.ports[PORT_TIME_MS_R] = nc.ms_r;
    host.run();
    for (const uint32_t width : {60u, 80u, 99u}) {
        SCOPED_TRACE(std::string(nc.names[0]) + " " + nc.names[1] + " at " + std::to_string(width));
        int height = 0;
        const std::vector<uint32_t> pixels = host.render(width, 100, &height);
        ASSERT_FALSE(pixels.empty());
        const auto w = static_cast<int>(width);
        // The left side's pixels in the upper band, the right side's in
        // the lower one, apart.
        const band left = rows_of(pixels, w, LEFT_RGB);
        const band right = rows_of(pixels, w, RIGHT_RGB);
        ASSERT_GE(left.first, 0);
        ASSERT_GE(right.first, 0);
        EXPECT_LT(left.last, right.first);
        EXPECT_LT(left.last, height / 2 + 1);
        EXPECT_GE(right.first, height / 2);
        // Each row begins with its note value, dot for dot, in its colour.
        const char* const* names = nc.names;
        const band bands[2] = {left, right};
        for (int lane = 0; lane < 2; ++lane) {
            const uint32_t colour = lane == 0 ? LEFT_RGB : RIGHT_RGB;
            std::set<std::pair<int, int>> dots;
            int top = height;
            int leftmost = w;
            for (int y = bands[lane].first; y <= bands[lane].last; ++y) {
                for (int x = 0; x < pixel_text_width(names[lane]) + 2; ++x) {
                    if (rgb(pixels[static_cast<size_t>(y * w + x)]) == colour) {
                        dots.insert({x, y});
                        top = std::min(top, y);
                        leftmost = std::min(leftmost, x);
                    }
                }
            }
            std::set<std::pair<int, int>> expected;
            pixel_text_dots(names[lane], 0, 0, [&](int x, int y) { expected.insert({x, y}); });
            const int glyph_left = expected.begin()->first;
            std::set<std::pair<int, int>> drawn;
            for (const auto& [x, y] : dots) {
                drawn.insert({x - leftmost + glyph_left, y - top});
            }
            EXPECT_EQ(drawn, expected) << names[lane];
        }
    }
    }
    strip_host host;
    // From 100 pixels on, the wide picture: no note values, and the
    // normaliser's ceiling drawn across both lanes.
    const std::vector<uint32_t> narrow = host.render(99, 100);
    const std::vector<uint32_t> wide = host.render(100, 100);
    auto has_ceiling = [](const std::vector<uint32_t>& p) {
        return std::any_of(p.begin(), p.end(), [](uint32_t c) { return rgb(c) == 0xef5764u; });
    };
    EXPECT_FALSE(has_ceiling(narrow));
    EXPECT_TRUE(has_ceiling(wide));
}

// The wide picture marks a side in milliseconds with "ms" at its lane's
// top right, and places that side's ticks at its time.
TEST(InlineDisplay, AWideStripMarksASideInMilliseconds)
{
    const auto picture = [](float mode_l, float ms_l) {
        strip_host host;
        host.ports[PORT_TIME_MODE_L] = mode_l;
        host.ports[PORT_TIME_MS_L] = ms_l;
        host.run();
        return host.render(200, 100);
    };
    const int w = 200;
    // The left lane's ticks, columns where its colour reaches the lane's foot.
    const auto left_ticks = [&](const std::vector<uint32_t>& p) {
        const band b = rows_of(p, w, LEFT_RGB);
        std::vector<int> columns;
        for (int x = 0; x < w - pixel_text_width("ms") - 4; ++x) {
            if (rgb(p[static_cast<size_t>(b.last * w + x)]) == LEFT_RGB) {
                columns.push_back(x);
            }
        }
        return columns;
    };
    const auto mark_dots = [&](const std::vector<uint32_t>& p) {
        int n = 0;
        for (int y = 0; y < PIXEL_FONT_HEIGHT + 2; ++y) {
            for (int x = w - pixel_text_width("ms") - 4; x < w; ++x) {
                n += rgb(p[static_cast<size_t>(y * w + x)]) == LEFT_RGB ? 1 : 0;
            }
        }
        return n;
    };
    // 1/4 at 120 bpm is 500 ms: the same ticks either way, the mark apart.
    const std::vector<uint32_t> note = picture(0.0f, 500.0f);
    const std::vector<uint32_t> ms = picture(1.0f, 500.0f);
    EXPECT_EQ(mark_dots(note), 0);
    int expected = 0;
    pixel_text_dots("ms", 0, 0, [&](int, int) { ++expected; });
    EXPECT_EQ(mark_dots(ms), expected);
    EXPECT_EQ(left_ticks(note), left_ticks(ms));
    // A shorter free time: the first tick nearer the start.
    const std::vector<int> shorter = left_ticks(picture(1.0f, 250.0f));
    ASSERT_FALSE(shorter.empty());
    EXPECT_LT(shorter.front(), left_ticks(note).front());
}

TEST(InlineDisplay, GreyWhenOffAndMarkedWhileTrailsRingOut)
{
    auto all_grey = [](const std::vector<uint32_t>& p) {
        return std::all_of(p.begin(), p.end(), grey);
    };
    for (const uint32_t width : {80u, 200u}) {
        SCOPED_TRACE(width);
        strip_host host;
        for (int k = 0; k < 100; ++k) {
            host.run_input(0.3f);
        }
        const std::vector<uint32_t> on = host.render(width, 80);
        EXPECT_FALSE(all_grey(on));

        // Off without trails: bypassed, grey all over.
        host.ports[PORT_ENABLE] = 0.0f;
        host.run_input(0.0f);
        const std::vector<uint32_t> bypassed = host.render(width, 80);
        EXPECT_TRUE(all_grey(bypassed));
        EXPECT_NE(bypassed, on);

        // Off with trails while the echoes still sound: the colours, and a
        // frame that the enabled picture lacks.
        host.ports[PORT_ENABLE] = 1.0f;
        for (int k = 0; k < 100; ++k) {
            host.run_input(0.3f);
        }
        host.ports[PORT_ENABLE] = 0.0f;
        host.ports[PORT_TRAILS] = 1.0f;
        host.run_input(0.0f);
        const std::vector<uint32_t> ringing = host.render(width, 80);
        EXPECT_FALSE(all_grey(ringing));
        EXPECT_EQ(ringing[0], ringing[width - 1]);
        EXPECT_NE(rgb(ringing[0]), rgb(on[0]));
        EXPECT_NE(ringing, on);

        // Once they have died away (35 % every half second: -80 dB within
        // some five seconds), grey, and the host was asked to redraw.
        const int redraws = host.redraws;
        for (int k = 0; k < 48000 * 8 / 256; ++k) {
            host.run_input(0.0f);
        }
        EXPECT_EQ(host.redraws, redraws + 1);
        EXPECT_TRUE(all_grey(host.render(width, 80)));
    }
}

}  // namespace
}  // namespace ostrevo
