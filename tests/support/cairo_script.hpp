// What a drawing does, as the cairo script it turns into: the test reads
// the fonts it sets and the text it shows from there.
#pragma once

#include <cairo-script.h>
#include <cairo.h>

#include <string>
#include <vector>

namespace ostrevo::test {

// The script of `draw(cr)` on a surface of w x h.
template <class Draw>
std::string cairo_script_of(double w, double h, Draw draw)
{
    std::string script;
    cairo_device_t* device = cairo_script_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &script);
    cairo_surface_t* surface = cairo_script_surface_create(device, CAIRO_CONTENT_COLOR_ALPHA, w, h);
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    cairo_device_finish(device);
    cairo_device_destroy(device);
    return script;
}

// Every text the script shows, in order: the string that each
// show-text-glyphs line starts with, unescaped.
inline std::vector<std::string> texts_shown(const std::string& script)
{
    std::vector<std::string> texts;
    const std::string op = " show-text-glyphs";
    for (size_t at = script.find(op); at != std::string::npos; at = script.find(op, at + 1)) {
        size_t i = script.rfind('\n', at);
        i = i == std::string::npos ? 0 : i + 1;
        if (script[i] != '(') {
            continue;
        }
        std::string text;
        for (++i; i < at && script[i] != ')'; ++i) {
            if (script[i] == '\\' && i + 1 < at) {
                ++i;
            }
            text += script[i];
        }
        texts.push_back(text);
    }
    return texts;
}

}  // namespace ostrevo::test
