// libFuzzer target: the input is the body of the transport port's atom
// sequence (unit, pad, events), in a buffer of exactly its size, so that
// AddressSanitizer reports any read past what the sequence's header
// claims. A tempo that is found must lie inside the sequence, and taking
// it, in the processing floating-point mode as the run does, must arrive.
#include <lv2/atom/atom.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/fp_mode.hpp"
#include "plugin/transport.hpp"

namespace {

using namespace ostrevo;

// Small fixed URIDs, 1 upwards, so the fuzzer meets them soon.
const char* const URIS[] = {
    LV2_ATOM__Sequence, LV2_ATOM__Object, LV2_ATOM__Blank, LV2_ATOM__Float,
    LV2_ATOM__Double,   LV2_ATOM__Int,    LV2_ATOM__Long,  LV2_TIME__Position,
    LV2_TIME__beatsPerMinute,
};

LV2_URID map_uri(LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 0; i < std::size(URIS); ++i) {
        if (std::strcmp(URIS[i], uri) == 0) {
            return static_cast<LV2_URID>(i + 1);
        }
    }
    return static_cast<LV2_URID>(std::size(URIS) + 1);
}

transport_urids mapped_urids()
{
    LV2_URID_Map map{nullptr, map_uri};
    const LV2_Feature feature{LV2_URID__map, &map};
    const LV2_Feature* features[] = {&feature, nullptr};
    return transport_urids_map(features);
}

[[noreturn]] void finding()
{
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const transport_urids urids = mapped_urids();
    if (urids.atom_sequence == 0 || size > UINT32_MAX - sizeof(LV2_Atom)) {
        finding();
    }
    std::vector<uint8_t> buffer(sizeof(LV2_Atom) + size);
    const LV2_Atom head{static_cast<uint32_t>(size), urids.atom_sequence};
    std::memcpy(buffer.data(), &head, sizeof head);
    if (size > 0) {
        std::memcpy(buffer.data() + sizeof head, data, size);
    }
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(buffer.data());

    const LV2_Atom* value = transport_latest_tempo(*sequence, urids);
    if (value != nullptr) {
        const auto* at = reinterpret_cast<const uint8_t*>(value);
        LV2_Atom found;
        std::memcpy(&found, at, sizeof found);
        if (at < buffer.data() + sizeof head ||
            at + sizeof found + found.size > buffer.data() + buffer.size()) {
            finding();
        }
    }

    transport_tempo tempo{false, 0.0f};
    {
        const scoped_processing_fp_mode mode;
        transport_read({urids, sequence}, tempo);
    }
    if (tempo.arrived != (value != nullptr)) {
        finding();
    }
    return 0;
}
