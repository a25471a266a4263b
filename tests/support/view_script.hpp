// The whole view drawn at scale 1 onto a cairo script surface: the script
// it turns into names every font size and every text it draws.
#pragma once

#include <cairo-script.h>
#include <cairo.h>

#include <string>
#include <vector>

#include "ui/echo_map.hpp"
#include "ui/view.hpp"

namespace ostrevo::test {

inline cairo_status_t append_to_string(void* closure, const unsigned char* data,
                                       unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

inline std::string view_script(const ui::ui_model& m, const ui::pointer_state& p = {})
{
    std::string script;
    cairo_device_t* device = cairo_script_create_for_stream(append_to_string, &script);
    cairo_surface_t* surface = cairo_script_surface_create(
        device, CAIRO_CONTENT_COLOR_ALPHA, ui::BASE_WIDTH, ui::BASE_HEIGHT);
    cairo_t* cr = cairo_create(surface);
    echo_train train{};
    ui::model_echo_train(m, train);
    ui::draw_view(cr, static_cast<int>(ui::BASE_WIDTH), static_cast<int>(ui::BASE_HEIGHT),
                  ui::make_layout(), m, train, p);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    cairo_device_finish(device);
    cairo_device_destroy(device);
    return script;
}

// The texts of a script, in the order drawn: each string operand of a
// show-text-glyphs, the bytes past ASCII (escaped as octal digits) dropped.
inline std::vector<std::string> texts_in_script(const std::string& script)
{
    std::vector<std::string> texts;
    const std::string key = "show-text-glyphs";
    for (size_t at = script.find(key); at != std::string::npos; at = script.find(key, at + 1)) {
        const size_t line = script.rfind('\n', at);
        size_t open = script.find('(', line == std::string::npos ? 0 : line);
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
