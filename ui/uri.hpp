/*
 * Holds the URI by which an LV2 host identifies this UI.
 */
#pragma once

namespace ostrevo::ui {

inline constexpr const char* UI_URI = "https://ostrevo.org/lv2/ostrevo#ui";

}  // namespace ostrevo::ui
