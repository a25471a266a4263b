// The small echo map that some hosts (Ardour, Carla) draw in a mixer strip,
// through their inline-display extension. No header for it ships with the
// LV2 packages, so its few types are declared here.
//
// The audio thread only publishes the values the picture depends on, into
// relaxed atomics, and asks for a redraw when one of them moved; the host's
// GUI thread renders from those values into a buffer the instance owns.
#pragma once

#include <lv2/core/lv2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/echo_train.hpp"
#include "engine/control_snapshot.hpp"

namespace ostrevo {

inline constexpr const char* INLINE_DISPLAY_INTERFACE_URI =
    "http://harrisonconsoles.com/lv2/inlinedisplay#interface";
inline constexpr const char* INLINE_DISPLAY_QUEUE_DRAW_URI =
    "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";

// The extension's image: 32-bit ARGB, premultiplied, native byte order.
struct inline_display_image {
    unsigned char* data;
    int width;
    int height;
    int stride;  // bytes per row
};

struct inline_display_queue_draw {
    void* handle;
    void (*queue_draw)(void* handle);
};

struct inline_display_interface {
    inline_display_image* (*render)(LV2_Handle instance, uint32_t width, uint32_t max_height);
};

// The control values the picture is drawn from: ports 4 to 15 but dry_level,
// which the picture ignores; in the order of the run's control values.
enum picture_value : uint32_t {
    PICTURE_ENABLE,
    PICTURE_TRAILS,
    PICTURE_TEMPO_SOURCE,
    PICTURE_PING_PONG,
    PICTURE_TEMPO,
    PICTURE_TEMPO_ALT,
    PICTURE_DIVISION_L,
    PICTURE_DIVISION_R,
    PICTURE_FEEDBACK,
    PICTURE_CROSSFEED,
    PICTURE_DRY_LEVEL,  // compared with the others, never drawn
    PICTURE_WET_LEVEL,
    PICTURE_VALUE_COUNT,
};
static_assert(offsetof(control_snapshot, wet_level) - offsetof(control_snapshot, enable) ==
              PICTURE_WET_LEVEL * sizeof(float));

static_assert(std::atomic<float>::is_always_lock_free);

struct inline_display {
    // Written by run, read by render.
    std::atomic<float> latest[PICTURE_VALUE_COUNT];
    // Audio thread only: the bits last published.
    uint32_t published[PICTURE_VALUE_COUNT];
    const inline_display_queue_draw* queue;  // NULL when the host offers none
    double sample_rate;
    // GUI thread only: the picture, kept until cleanup.
    uint32_t* pixels;
    uint32_t capacity;  // pixels allocated
    inline_display_image image;
    echo_train train;
};

// NULL when the allocation fails; the plug-in then runs without a picture.
inline_display* inline_display_create(double sample_rate, const LV2_Feature* const* features);
void inline_display_destroy(inline_display* display);

// Audio thread, after the run's control values are read: publishes them and
// asks for a redraw only when a value the picture depends on moved.
inline void inline_display_publish(inline_display& d, const control_snapshot& c)
{
    // The common case, nothing moved, is one comparison of 48 bytes.
    const float* values = &c.enable;
    if (__builtin_memcmp(values, d.published, sizeof d.published) == 0) {
        return;
    }
    bool moved = false;
    for (uint32_t i = 0; i < PICTURE_VALUE_COUNT; ++i) {
        uint32_t bits;
        __builtin_memcpy(&bits, &values[i], sizeof bits);
        if (bits != d.published[i]) {
            d.published[i] = bits;
            d.latest[i].store(values[i], std::memory_order_relaxed);
            moved = moved || i != PICTURE_DRY_LEVEL;
        }
    }
    if (moved && d.queue != nullptr) {
        d.queue->queue_draw(d.queue->handle);
    }
}

// GUI thread: the picture, `width` wide and at most `max_height` high, or
// NULL when no picture can be made at that size.
inline_display_image* inline_display_render(inline_display& d, uint32_t width, uint32_t max_height);

}  // namespace ostrevo
