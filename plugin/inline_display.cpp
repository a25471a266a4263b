#include "plugin/inline_display.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/fp_mode.hpp"
#include "dsp/control_rules.hpp"
#include "dsp/echo_span.hpp"
#include "dsp/echo_train.hpp"
#include "ports/port_table.hpp"

namespace ostrevo {

namespace {

constexpr uint32_t MAX_SIDE = 4096;  // pixels, either way
constexpr double DB_TOP = 6.0;
constexpr double DB_BOTTOM = -60.0;

// 0xAARRGGBB, opaque, so premultiplied as they are.
constexpr uint32_t BACKGROUND = 0xff121418u;
constexpr uint32_t LANE = 0xff1c1f25u;
constexpr uint32_t BEAT = 0xff2c3038u;
constexpr uint32_t BAR_LINE = 0xff4a4f5au;
constexpr uint32_t LEFT = 0xffff9e43u;
constexpr uint32_t RIGHT = 0xff43c6f7u;
constexpr uint32_t CEILING = 0xffef5764u;

const uint32_t PORT_OF[PICTURE_VALUE_COUNT] = {
    PORT_ENABLE,     PORT_TRAILS,     PORT_TEMPO_SOURCE, PORT_PING_PONG,
    PORT_TEMPO,      PORT_TEMPO_ALT,  PORT_DIVISION_L,   PORT_DIVISION_R,
    PORT_FEEDBACK,   PORT_CROSSFEED,  PORT_DRY_LEVEL,    PORT_WET_LEVEL,
};

// Halfway to the background: how the picture looks while bypassed.
uint32_t dimmed(uint32_t c, bool dim)
{
    if (!dim) {
        return c;
    }
    const uint32_t half = ((c >> 1) & 0x7f7f7fu) + ((BACKGROUND >> 1) & 0x7f7f7fu);
    return 0xff000000u | half;
}

struct canvas {
    uint32_t* pixels;
    int width, height;
    void fill(int x0, int y0, int x1, int y1, uint32_t c) const
    {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, width);
        y1 = std::min(y1, height);
        for (int y = y0; y < y1; ++y) {
            std::fill(pixels + y * width + x0, pixels + y * width + std::max(x0, x1), c);
        }
    }
};

void draw(const canvas& cv, const float* v, double rate, echo_train& train)
{
    const float tempo = tempo_in_use(v[PICTURE_TEMPO_SOURCE], v[PICTURE_TEMPO], v[PICTURE_TEMPO_ALT]);
    const echo_controls controls = {tempo, v[PICTURE_DIVISION_L], v[PICTURE_DIVISION_R],
                                    v[PICTURE_FEEDBACK], v[PICTURE_CROSSFEED],
                                    v[PICTURE_PING_PONG], v[PICTURE_WET_LEVEL]};
    echo_train_for_picture(controls, echo_filters{}, rate, train);
    const double span = echo_train_span(train, rate);
    const bool bypassed = v[PICTURE_ENABLE] == 0.0f && v[PICTURE_TRAILS] == 0.0f;

    cv.fill(0, 0, cv.width, cv.height, BACKGROUND);
    // Left above, right below, a pixel apart.
    const int lane_h = (cv.height - 1) / 2;
    const int lane_top[2] = {0, cv.height - lane_h};
    for (const int top : lane_top) {
        cv.fill(0, top, cv.width, top + lane_h, LANE);
    }
    auto x_of = [&](double seconds) { return static_cast<int>(std::floor(seconds / span * cv.width)); };
    auto y_of = [&](int lane, double db) {
        const double t = std::clamp((DB_TOP - db) / (DB_TOP - DB_BOTTOM), 0.0, 1.0);
        return lane_top[lane] + static_cast<int>(std::lround(t * lane_h));
    };

    if (tempo > 0.0f && std::isfinite(tempo)) {
        const double beat = 60.0 / tempo;
        const bool beats_fit = beat / span * cv.width >= 4.0;
        for (int k = 1; k * beat < span && k < 4096; ++k) {
            if (k % 4 != 0 && !beats_fit) {
                continue;
            }
            const int x = x_of(k * beat);
            cv.fill(x, 0, x + 1, cv.height, dimmed(k % 4 == 0 ? BAR_LINE : BEAT, bypassed));
        }
    }
    const double ceiling_db = 20.0 * std::log10(std::max(train.ceiling_gain, 1e-9f));
    for (int lane = 0; lane < 2; ++lane) {
        const int y = y_of(lane, ceiling_db);
        for (int x = 0; x < cv.width; x += 4) {
            cv.fill(x, y, x + 2, y + 1, dimmed(CEILING, bypassed));
        }
    }
    const int bar_w = cv.width >= 160 ? 2 : 1;
    for (uint32_t i = 0; i < train.count; ++i) {
        const echo& e = train.echoes[i];
        const double seconds = e.time / rate;
        if (seconds > span) {
            break;
        }
        const double db = 20.0 * std::log10(std::max(e.gain, 1e-9f));
        if (db < DB_BOTTOM) {
            continue;
        }
        const int lane = e.side == echo_side::left ? 0 : 1;
        const int x = x_of(seconds);
        cv.fill(x, y_of(lane, db), x + bar_w, lane_top[lane] + lane_h,
                dimmed(lane == 0 ? LEFT : RIGHT, bypassed));
    }
}

}  // namespace

inline_display* inline_display_create(double sample_rate, const LV2_Feature* const* features)
{
    auto* d = static_cast<inline_display*>(std::calloc(1, sizeof(inline_display)));
    if (d == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < PICTURE_VALUE_COUNT; ++i) {
        const float v = PORT_TABLE[PORT_OF[i]].default_value;
        std::construct_at(&d->latest[i], v);
        std::memcpy(&d->published[i], &v, sizeof v);
    }
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, INLINE_DISPLAY_QUEUE_DRAW_URI) == 0 && (*f)->data != nullptr) {
            d->queue = static_cast<const inline_display_queue_draw*>((*f)->data);
        }
    }
    d->sample_rate = sample_rate;
    return d;
}

void inline_display_destroy(inline_display* d)
{
    if (d != nullptr) {
        std::free(d->pixels);
        std::free(d);
    }
}

inline_display_image* inline_display_render(inline_display& d, uint32_t width, uint32_t max_height)
{
    const scoped_processing_fp_mode mode;
    // A wide, short strip: about a third as high as wide.
    const uint32_t height = std::min(max_height, std::max<uint32_t>(width / 3, 12));
    if (width < 8 || height < 5 || width > MAX_SIDE || height > MAX_SIDE) {
        return nullptr;
    }
    const uint32_t needed = width * height;
    if (needed > d.capacity) {
        auto* grown = static_cast<uint32_t*>(std::realloc(d.pixels, needed * sizeof(uint32_t)));
        if (grown == nullptr) {
            return nullptr;
        }
        d.pixels = grown;
        d.capacity = needed;
    }
    float values[PICTURE_VALUE_COUNT];
    for (uint32_t i = 0; i < PICTURE_VALUE_COUNT; ++i) {
        values[i] = d.latest[i].load(std::memory_order_relaxed);
    }
    draw({d.pixels, static_cast<int>(width), static_cast<int>(height)}, values, d.sample_rate,
         d.train);
    d.image = {reinterpret_cast<unsigned char*>(d.pixels), static_cast<int>(width),
               static_cast<int>(height), static_cast<int>(width * sizeof(uint32_t))};
    return &d.image;
}

}  // namespace ostrevo
