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
#include "engine/echo_state.hpp"
#include "ports/port_table.hpp"

namespace ostrevo {

inline constexpr const char* INLINE_DISPLAY_INTERFACE_URI =
    "http://harrisonconsoles.com/lv2/inlinedisplay#interface";
inline constexpr const char* INLINE_DISPLAY_QUEUE_DRAW_URI =
    "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";
// Listed in the description: hosts then show the picture in their generic
// editor too.
inline constexpr const char* INLINE_DISPLAY_IN_GUI_URI =
    "http://harrisonconsoles.com/lv2/inlinedisplay#in_gui";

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

// The picture is drawn from the run's control values, the whole of
// control_snapshot in its order: the control inputs by index, the free
// times last.
inline constexpr uint32_t PICTURE_VALUE_COUNT = CONTROL_INPUT_PORT_COUNT;
static_assert(sizeof(control_snapshot) == PICTURE_VALUE_COUNT * sizeof(float));

// Where a port's value sits among them.
inline constexpr uint32_t picture_index(uint32_t port)
{
    uint32_t i = 0;
    while (i < PICTURE_VALUE_COUNT && CONTROL_INPUT_PORTS[i] != port) {
        ++i;
    }
    return i;
}

// The values the picture never shows: moving them asks for no redraw.
inline constexpr bool picture_ignores(uint32_t value)
{
    return value == picture_index(PORT_DRY_LEVEL) ||
           (value >= picture_index(PORT_MOD_ENABLE) && value <= picture_index(PORT_MOD_RATE));
}

// An envelope above this (-80 dB) counts as an echo still sounding; within
// the longest delay and this much after it the gap between two repeats
// counts too.
inline constexpr float SOUNDING_FLOOR = 1e-4f;
inline constexpr double SOUNDING_HOLD_SECONDS = 0.25;
// Quiet for longer than any delay: the count stops here (exact in float).
inline constexpr uint32_t QUIET_LONGEST = 1u << 24;

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

struct inline_display {
    // Written by run, read by render.
    std::atomic<float> latest[PICTURE_VALUE_COUNT];
    std::atomic<bool> sounding;  // the echoes still sound (what trails ring out)
    // Audio thread only: the bits last published, and how long the
    // envelopes have been below the floor.
    uint32_t published[PICTURE_VALUE_COUNT];
    bool sounding_published;
    uint32_t quiet_samples;
    float hold_samples;  // SOUNDING_HOLD_SECONDS at the sample rate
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

// Audio thread, after the run's block of n samples, in the processing
// floating-point mode: publishes the control values and whether the echoes
// still sound, and asks for a redraw only when something the picture shows
// moved. Relaxed stores and a comparison; nothing else. `controls_as_before`:
// every value holds the bits it had in the run before, whose call published
// them.
void inline_display_publish(inline_display& d, const control_snapshot& c, bool controls_as_before,
                            const echo_carried& echo, uint32_t n);

// GUI thread: the picture, `width` wide and at most `max_height` high, or
// NULL when no picture can be made at that size.
inline_display_image* inline_display_render(inline_display& d, uint32_t width, uint32_t max_height);

}  // namespace ostrevo
