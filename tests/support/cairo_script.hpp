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

// Every text the script shows, in the order drawn: each string operand of
// a show-text-glyphs, the bytes past ASCII (escaped as octal digits)
// dropped.
inline std::vector<std::string> texts_shown(const std::string& script)
{
    std::vector<std::string> texts;
    const std::string key = "show-text-glyphs";
    for (size_t at = script.find(key); at != std::string::npos; at = script.find(key, at + 1)) {
        const size_t line = script.rfind('\n', at);
        const size_t open = script.find('(', line == std::string::npos ? 0 : line);
        if (open == std::string::npos || open > at) {
            continue;
        }
        std::string text;
        for (size_t k = open + 1; k < at && script[k] != ')'; ++k) {
            if (script[k] != '\\') {
                text += script[k];
            } else if (k + 1 < at && script[k + 1] >= '0' && script[k + 1] <= '9') {
                k += 3;  // a byte past ASCII, as three octal digits
            } else {
                text += script[++k];  // an escaped parenthesis or backslash
            }
        }
        texts.push_back(text);
    }
    return texts;
}

}  // namespace ostrevo::test
