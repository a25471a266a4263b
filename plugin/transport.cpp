#include "plugin/transport.hpp"

#include <lv2/time/time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>


namespace ostrevo {

namespace {

// Events and properties start on 64-bit boundaries.
constexpr uint64_t ATOM_ALIGNMENT = 8;

uint64_t padded(uint64_t size)
{
    return (size + ATOM_ALIGNMENT - 1) & ~(ATOM_ALIGNMENT - 1);
}

// The host's buffer promises 64-bit alignment, but nothing here relies on
// it: every header is copied out before it is looked at.
template <typename T>
T load(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool is_object(LV2_URID type, const transport_urids& u)
{
    return type == u.atom_object || type == u.atom_blank;
}

bool is_number(const LV2_Atom& value, const transport_urids& u)
{
    if (value.type == u.atom_float || value.type == u.atom_int) {
        return value.size == 4;
    }
    if (value.type == u.atom_double || value.type == u.atom_long) {
        return value.size == 8;
    }
    return false;
}

// body: the bytes after an object's atom header, size of them.
const LV2_Atom* position_tempo(const uint8_t* body, uint64_t size, const transport_urids& u)
{
    if (size < sizeof(LV2_Atom_Object_Body) ||
        load<LV2_Atom_Object_Body>(body).otype != u.time_position) {
        return nullptr;
    }
    const LV2_Atom* found = nullptr;
    uint64_t at = sizeof(LV2_Atom_Object_Body);
    while (at + sizeof(LV2_Atom_Property_Body) <= size) {
        const auto property = load<LV2_Atom_Property_Body>(body + at);
        const uint64_t end = at + sizeof(LV2_Atom_Property_Body) + property.value.size;
        if (end > size) {
            break;  // truncated: nothing after it can be found
        }
        if (property.key == u.time_beats_per_minute && is_number(property.value, u)) {
            found = reinterpret_cast<const LV2_Atom*>(body + at +
                                                      offsetof(LV2_Atom_Property_Body, value));
        }
        at = padded(end);
    }
    return found;
}

// Kept out of line so that the conversion cannot be moved across the mode
// switches around it: it rounds by the mode.
[[gnu::noinline]] float tempo_value(const LV2_Atom* value, const transport_urids& u)
{
    const auto* body = reinterpret_cast<const uint8_t*>(value + 1);
    const LV2_URID type = load<LV2_Atom>(reinterpret_cast<const uint8_t*>(value)).type;
    if (type == u.atom_float) {
        return load<float>(body);
    }
    if (type == u.atom_double) {
        return static_cast<float>(load<double>(body));
    }
    if (type == u.atom_int) {
        return static_cast<float>(load<int32_t>(body));
    }
    return static_cast<float>(load<int64_t>(body));
}

}  // namespace

transport_urids transport_urids_map(const LV2_Feature* const* features)
{
    const LV2_URID_Map* map = nullptr;
    for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0) {
            map = static_cast<const LV2_URID_Map*>((*f)->data);
        }
    }
    if (map == nullptr || map->map == nullptr) {
        return {};
    }
    const auto id = [map](const char* uri) { return map->map(map->handle, uri); };
    const transport_urids u = {
        id(LV2_ATOM__Sequence), id(LV2_ATOM__Object), id(LV2_ATOM__Blank),
        id(LV2_ATOM__Float),    id(LV2_ATOM__Double), id(LV2_ATOM__Int),
        id(LV2_ATOM__Long),     id(LV2_TIME__Position), id(LV2_TIME__beatsPerMinute),
    };
    // 0 is no URID: a map that fails for one leaves the port ignored.
    for (LV2_URID each : {u.atom_sequence, u.atom_object, u.atom_blank, u.atom_float,
                          u.atom_double, u.atom_int, u.atom_long, u.time_position,
                          u.time_beats_per_minute}) {
        if (each == 0) {
            return {};
        }
    }
    return u;
}

const LV2_Atom* transport_latest_tempo(const LV2_Atom_Sequence& sequence,
                                       const transport_urids& u)
{
    const auto* start = reinterpret_cast<const uint8_t*>(&sequence);
    const auto head = load<LV2_Atom>(start);
    if (head.type != u.atom_sequence) {
        return nullptr;
    }
    // Offsets from the sequence body; the events follow its unit and pad.
    const uint8_t* body = start + sizeof(LV2_Atom);
    const uint64_t size = head.size;
    const LV2_Atom* found = nullptr;
    uint64_t at = sizeof(LV2_Atom_Sequence_Body);
    while (at + sizeof(LV2_Atom_Event) <= size) {
        const auto event = load<LV2_Atom_Event>(body + at);
        const uint64_t data = at + sizeof(LV2_Atom_Event);
        const uint64_t end = data + event.body.size;
        if (end > size) {
            break;  // truncated: nothing after it can be found
        }
        if (is_object(event.body.type, u)) {
            if (const LV2_Atom* tempo = position_tempo(body + data, event.body.size, u)) {
                found = tempo;
            }
        }
        at = padded(end);
    }
    return found;
}

void transport_read(const transport_port& port, transport_tempo& tempo)
{
    if (port.urids.atom_sequence == 0) {
        return;  // no urid:map: nothing can be recognised
    }
    const LV2_Atom* value = transport_latest_tempo(*port.sequence, port.urids);
    if (value == nullptr) {
        return;
    }
    tempo.bpm = tempo_value(value, port.urids);
    tempo.arrived = true;
}

}  // namespace ostrevo
