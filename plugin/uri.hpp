// The plug-in's URI, which the descriptor, the bundle and the tests share.
#pragma once

namespace ostrevo {

inline constexpr const char* PLUGIN_URI = "https://ostrevo.org/lv2/ostrevo";

}  // namespace ostrevo
