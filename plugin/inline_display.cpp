#include "plugin/inline_display.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "dsp/control_rules.hpp"
#include "dsp/echo_decay.hpp"
#include "dsp/echo_span.hpp"
#include "dsp/echo_train.hpp"
#include "dsp/free_time_length.hpp"
#include "engine/fp_mode.hpp"
#include "plugin/pixel_font.hpp"
#include "ports/port_table.hpp"

namespace ostrevo {

namespace {

constexpr uint32_t MAX_SIDE = 4096;  // pixels, either way
constexpr double DB_TOP = 6.0;
constexpr double DB_BOTTOM = -60.0;
// Below this width the picture is two rows of ticks with their note values.
constexpr uint32_t NARROW_BELOW = 100;
constexpr int NARROW_ROW = 13;  // pixels: the note value and a pixel or more above and below
constexpr int LABEL_MARGIN = 2;
constexpr int32_t ONE_BEAT_DIVISION = 3;  // 1/4

// 0xAARRGGBB, opaque, so premultiplied as they are.
constexpr uint32_t BACKGROUND = 0xff121418u;
constexpr uint32_t LANE = 0xff1c1f25u;
constexpr uint32_t BEAT = 0xff2c3038u;
constexpr uint32_t BAR_LINE = 0xff4a4f5au;
constexpr uint32_t LEFT = 0xffff9e43u;
constexpr uint32_t RIGHT = 0xff43c6f7u;
constexpr uint32_t CEILING = 0xffef5764u;
constexpr uint32_t RINGING = 0xfffbcc4du;  // the frame while trails ring out

float value_of(const float* v, uint32_t port)
{
    return v[picture_index(port)];
}

// A side in milliseconds mode, as the processing reads its mode.
bool in_ms(const float* v, int lane)
{
    return value_of(v, lane == 0 ? PORT_TIME_MODE_L : PORT_TIME_MODE_R) != 0.0f;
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

// Bypassed: every colour a darker grey of its own lightness.
void grey_out(const canvas& cv)
{
    for (int i = 0; i < cv.width * cv.height; ++i) {
        const uint32_t c = cv.pixels[i];
        const uint32_t luma = (((c >> 16) & 0xffu) * 77u + ((c >> 8) & 0xffu) * 150u + (c & 0xffu) * 29u) >> 8;
        const uint32_t v = 12u + luma / 2u;
        cv.pixels[i] = 0xff000000u | (v << 16) | (v << 8) | v;
    }
}

void frame(const canvas& cv, uint32_t c)
{
    cv.fill(0, 0, cv.width, 1, c);
    cv.fill(0, cv.height - 1, cv.width, cv.height, c);
    cv.fill(0, 0, 1, cv.height, c);
    cv.fill(cv.width - 1, 0, cv.width, cv.height, c);
}

double db_of(float gain)
{
    return 20.0 * std::log10(std::max(gain, 1e-9f));
}

// What the picture shows: the train, with its levels at the frequency that
// fades slowest, and its span.
struct picture_train {
    float tempo;
    double span;
};

picture_train train_of(const float* v, double rate, echo_train& train)
{
    const float tempo = tempo_in_use(value_of(v, PORT_TEMPO_SOURCE), value_of(v, PORT_TEMPO),
                                     value_of(v, PORT_TEMPO_ALT));
    const echo_controls controls = {tempo,
                                    value_of(v, PORT_DIVISION_L),
                                    value_of(v, PORT_DIVISION_R),
                                    value_of(v, PORT_FEEDBACK),
                                    value_of(v, PORT_CROSSFEED),
                                    value_of(v, PORT_PING_PONG),
                                    value_of(v, PORT_WET_LEVEL),
                                    value_of(v, PORT_TIME_MODE_L),
                                    value_of(v, PORT_TIME_MODE_R),
                                    value_of(v, PORT_TIME_MS_L),
                                    value_of(v, PORT_TIME_MS_R)};
    auto section = [&](uint32_t enable) {
        return filter_controls{value_of(v, enable), value_of(v, enable + 1), value_of(v, enable + 2)};
    };
    const echo_filters filters = {section(PORT_IN_LP_ENABLE), section(PORT_IN_HP_ENABLE),
                                  section(PORT_LOOP_LP_ENABLE), section(PORT_LOOP_HP_ENABLE)};
    echo_train_for_picture(controls, filters, rate, train);
    return {tempo, echo_train_span(train, rate)};
}

// Lanes of the echoes: where each side's ticks stand, left above right.
struct lanes {
    int x0, x1;     // the time axis, from x0 to x1
    int top[2];
    int height;
};

void draw_ticks(const canvas& cv, const lanes& l, const echo_train& train, double rate,
                double span, int tick_w)
{
    auto x_of = [&](double seconds) {
        return l.x0 + static_cast<int>(std::floor(seconds / span * (l.x1 - l.x0)));
    };
    for (uint32_t i = 0; i < train.count; ++i) {
        const echo& e = train.echoes[i];
        const double seconds = e.time / rate;
        if (seconds > span) {
            break;
        }
        const double db = db_of(e.gain);
        if (db < DB_BOTTOM) {
            continue;
        }
        const int lane = e.side == echo_side::left ? 0 : 1;
        const double t = std::clamp((DB_TOP - db) / (DB_TOP - DB_BOTTOM), 0.0, 1.0);
        const int y = l.top[lane] + static_cast<int>(std::lround(t * (l.height - 1)));
        const int x = x_of(seconds);
        cv.fill(x, y, x + tick_w, l.top[lane] + l.height, lane == 0 ? LEFT : RIGHT);
    }
}

void draw_beats(const canvas& cv, const lanes& l, float tempo, double span, bool bars_only)
{
    if (!(tempo > 0.0f) || !std::isfinite(tempo)) {
        return;
    }
    const double beat = 60.0 / tempo;
    const bool beats_fit = !bars_only && beat / span * (l.x1 - l.x0) >= 4.0;
    for (int k = 1; k * beat < span && k < 4096; ++k) {
        if (k % 4 != 0 && !beats_fit) {
            continue;
        }
        const int x = l.x0 + static_cast<int>(std::floor(k * beat / span * (l.x1 - l.x0)));
        for (int lane = 0; lane < 2; ++lane) {
            cv.fill(x, l.top[lane], x + 1, l.top[lane] + l.height, k % 4 == 0 ? BAR_LINE : BEAT);
        }
    }
}

// Wide: both lanes the whole width, the beat grid and the normaliser's
// ceiling; a side in milliseconds says so at its lane's top right, on a
// patch of the lane that keeps the ceiling's dashes off it.
void draw_wide(const canvas& cv, const picture_train& p, const echo_train& train, double rate,
               const float* v)
{
    cv.fill(0, 0, cv.width, cv.height, BACKGROUND);
    // Left above, right below, a pixel apart.
    const int lane_h = (cv.height - 1) / 2;
    const lanes l = {0, cv.width, {0, cv.height - lane_h}, lane_h};
    for (const int top : l.top) {
        cv.fill(0, top, cv.width, top + lane_h, LANE);
    }
    draw_beats(cv, l, p.tempo, p.span, false);
    const double ceiling = std::clamp((DB_TOP - db_of(train.ceiling_gain)) / (DB_TOP - DB_BOTTOM), 0.0, 1.0);
    for (const int top : l.top) {
        const int y = top + static_cast<int>(std::lround(ceiling * lane_h));
        for (int x = 0; x < cv.width; x += 4) {
            cv.fill(x, y, x + 2, y + 1, CEILING);
        }
    }
    draw_ticks(cv, l, train, rate, p.span, cv.width >= 160 ? 2 : 1);
    const int mark_w = pixel_text_width("ms");
    for (int lane = 0; lane < 2; ++lane) {
        if (in_ms(v, lane) && lane_h >= PIXEL_FONT_HEIGHT + 2) {
            const uint32_t c = lane == 0 ? LEFT : RIGHT;
            const int x = cv.width - mark_w - LABEL_MARGIN;
            cv.fill(x - LABEL_MARGIN, l.top[lane], cv.width, l.top[lane] + PIXEL_FONT_HEIGHT + 2, LANE);
            pixel_text_dots("ms", x, l.top[lane] + 1,
                            [&](int px, int py) { cv.fill(px, py, px + 1, py + 1, c); });
        }
    }
}

// A free time as the narrow picture names it: "250ms", "1.25s", "12.5s";
// below the shortest, or not a number, the shortest, as it sounds.
void free_time_label(float ms, char* out, size_t size)
{
    const float t = ms >= FREE_TIME_MIN_MS ? ms : FREE_TIME_MIN_MS;
    if (t < 999.5f) {
        std::snprintf(out, size, "%.0fms", t);
    } else if (t < 9995.0f) {
        std::snprintf(out, size, "%.2fs", t / 1000.0f);
    } else {
        std::snprintf(out, size, "%.1fs", std::min(t, 99999.0f) / 1000.0f);
    }
}

// Narrow: a row for each side, its note value (or free time) at the left in the side's
// colour and its ticks beside it.
void draw_narrow(const canvas& cv, const picture_train& p, const echo_train& train,
                 double rate, const float* v)
{
    cv.fill(0, 0, cv.width, cv.height, BACKGROUND);
    char names[2][16] = {};
    int label_w = 0;
    for (int lane = 0; lane < 2; ++lane) {
        if (in_ms(v, lane)) {
            free_time_label(value_of(v, lane == 0 ? PORT_TIME_MS_L : PORT_TIME_MS_R), names[lane],
                            sizeof names[lane]);
        } else {
            const int32_t index = division_index(value_of(v, lane == 0 ? PORT_DIVISION_L : PORT_DIVISION_R));
            // An index outside the table counts as one beat, as the processing reads it.
            const bool known = index >= 0 && static_cast<size_t>(index) < std::size(DIVISIONS);
            std::snprintf(names[lane], sizeof names[lane], "%s",
                          DIVISIONS[known ? index : ONE_BEAT_DIVISION].label);
        }
        label_w = std::max(label_w, pixel_text_width(names[lane]));
    }
    const int row = (cv.height - 1) / 2;
    const bool labelled = row >= PIXEL_FONT_HEIGHT + 2 && cv.width >= label_w + 2 * LABEL_MARGIN + 8;
    const int x0 = labelled ? label_w + 2 * LABEL_MARGIN : 0;
    const lanes l = {x0, cv.width, {0, cv.height - row}, row};
    for (int lane = 0; lane < 2; ++lane) {
        cv.fill(x0, l.top[lane], cv.width, l.top[lane] + row, LANE);
        if (labelled) {
            const uint32_t c = lane == 0 ? LEFT : RIGHT;
            const int y = l.top[lane] + (row - PIXEL_FONT_HEIGHT) / 2;
            pixel_text_dots(names[lane], LABEL_MARGIN, y,
                            [&](int x, int yy) { cv.fill(x, yy, x + 1, yy + 1, c); });
        }
    }
    draw_beats(cv, l, p.tempo, p.span, true);
    draw_ticks(cv, l, train, rate, p.span, 1);
}

}  // namespace

inline_display* inline_display_create(double sample_rate, const LV2_Feature* const* features)
{
    auto* d = static_cast<inline_display*>(std::calloc(1, sizeof(inline_display)));
    if (d == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < PICTURE_VALUE_COUNT; ++i) {
        const float v = PORT_TABLE[CONTROL_INPUT_PORTS[i]].default_value;
        std::construct_at(&d->latest[i], v);
        std::memcpy(&d->published[i], &v, sizeof v);
    }
    std::construct_at(&d->sounding, false);
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, INLINE_DISPLAY_QUEUE_DRAW_URI) == 0 && (*f)->data != nullptr) {
            d->queue = static_cast<const inline_display_queue_draw*>((*f)->data);
        }
    }
    d->sample_rate = sample_rate;
    {
        // The host's mode may trap the rounding.
        const scoped_processing_fp_mode mode;
        d->hold_samples = static_cast<float>(sample_rate * SOUNDING_HOLD_SECONDS);
    }
    // Nothing has sounded yet.
    d->quiet_samples = QUIET_LONGEST;
    return d;
}

void inline_display_destroy(inline_display* d)
{
    if (d != nullptr) {
        std::free(d->pixels);
        std::free(d);
    }
}

void inline_display_publish(inline_display& d, const control_snapshot& c, bool controls_as_before,
                            const echo_carried& echo, uint32_t n)
{
    const bool loud = echo.env[0] > SOUNDING_FLOOR || echo.env[1] > SOUNDING_FLOOR;
    const bool past = n >= QUIET_LONGEST - d.quiet_samples;
    d.quiet_samples = loud ? 0 : (past ? QUIET_LONGEST : d.quiet_samples + n);
    const float longest = echo.delay_l > echo.delay_r ? echo.delay_l : echo.delay_r;
    const bool sounding = static_cast<float>(d.quiet_samples) <= longest + d.hold_samples;
    bool moved = false;
    if (sounding != d.sounding_published) {
        d.sounding_published = sounding;
        d.sounding.store(sounding, std::memory_order_relaxed);
        // It shows only while the echo is off and trails ring.
        moved = c.enable == 0.0f && c.trails != 0.0f;
    }
    // The common case, nothing moved, is one comparison of the values, or
    // none when the run found them all as before: they were published then.
    static_assert(PICTURE_VALUE_COUNT == CONTROL_INPUT_COUNT);
    if (!controls_as_before && control_snapshot_differs(c, d.published)) {
        const float* values = &c.enable;
        for (uint32_t i = 0; i < PICTURE_VALUE_COUNT; ++i) {
            uint32_t bits;
            __builtin_memcpy(&bits, &values[i], sizeof bits);
            if (bits != d.published[i]) {
                d.published[i] = bits;
                d.latest[i].store(values[i], std::memory_order_relaxed);
                moved = moved || !picture_ignores(i);
            }
        }
    }
    if (moved && d.queue != nullptr) {
        d.queue->queue_draw(d.queue->handle);
    }
}

inline_display_image* inline_display_render(inline_display& d, uint32_t width, uint32_t max_height)
{
    const scoped_processing_fp_mode mode;
    // Wide: a short strip, about a third as high as wide. Narrow: two rows
    // that hold the note values.
    const uint32_t wanted = width < NARROW_BELOW ? 2 * NARROW_ROW + 1 : std::max<uint32_t>(width / 3, 12);
    const uint32_t height = std::min(max_height, wanted);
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
    float v[PICTURE_VALUE_COUNT];
    for (uint32_t i = 0; i < PICTURE_VALUE_COUNT; ++i) {
        v[i] = d.latest[i].load(std::memory_order_relaxed);
    }
    const canvas cv = {d.pixels, static_cast<int>(width), static_cast<int>(height)};
    const picture_train p = train_of(v, d.sample_rate, d.train);
    if (width < NARROW_BELOW) {
        draw_narrow(cv, p, d.train, d.sample_rate, v);
    } else {
        draw_wide(cv, p, d.train, d.sample_rate, v);
    }
    // Off: grey, unless trails still ring, which a frame marks.
    if (value_of(v, PORT_ENABLE) == 0.0f) {
        if (value_of(v, PORT_TRAILS) != 0.0f && d.sounding.load(std::memory_order_relaxed)) {
            frame(cv, RINGING);
        } else {
            grey_out(cv);
        }
    }
    d.image = {reinterpret_cast<unsigned char*>(d.pixels), static_cast<int>(width),
               static_cast<int>(height), static_cast<int>(width * sizeof(uint32_t))};
    return &d.image;
}

}  // namespace ostrevo
