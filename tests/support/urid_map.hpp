// urid:map as a test host offers it: URIs numbered from 1 in the order they
// are first asked for. It allocates, as a host's map may, so a test calls
// it only outside what it measures.
#pragma once

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace ostrevo::test {

class urid_map {
public:
    urid_map() = default;
    urid_map(const urid_map&) = delete;
    urid_map& operator=(const urid_map&) = delete;

    LV2_URID operator()(const char* uri) { return map_uri(this, uri); }
    LV2_URID_Map* map() { return &map_; }
    const LV2_Feature* feature() const { return &feature_; }

private:
    static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& uris = static_cast<urid_map*>(handle)->uris_;
        for (size_t i = 0; i < uris.size(); ++i) {
            if (uris[i] == uri) {
                return static_cast<LV2_URID>(i + 1);
            }
        }
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    std::vector<std::string> uris_;  // URID i + 1 is uris_[i]
    LV2_URID_Map map_{this, map_uri};
    LV2_Feature feature_{LV2_URID__map, &map_};
};

}  // namespace ostrevo::test
