// The whole view drawn at scale 1 onto a cairo script surface: the script
// it turns into names every font size and every text it draws.
#pragma once

#include <string>

#include "tests/support/cairo_script.hpp"
#include "ui/echo_map.hpp"
#include "ui/view.hpp"

namespace ostrevo::test {

inline std::string view_script(const ui::ui_model& m, const ui::pointer_state& p = {})
{
    return cairo_script_of(ui::BASE_WIDTH, ui::BASE_HEIGHT, [&](cairo_t* cr) {
        echo_train train{};
        ui::model_echo_train(m, train);
        ui::draw_view(cr, static_cast<int>(ui::BASE_WIDTH), static_cast<int>(ui::BASE_HEIGHT),
                      ui::make_layout(), m, train, p);
    });
}

}  // namespace ostrevo::test
