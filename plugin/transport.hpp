// The transport input: the host's time:Position objects, in the atom
// sequence of the LV2 time extension. Only their tempo is taken.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include "plugin/transport_tempo.hpp"

namespace ostrevo {

// All 0 when the host offers no urid:map; the port is then ignored.
struct transport_urids {
    LV2_URID atom_sequence;
    LV2_URID atom_object;
    LV2_URID atom_blank;
    LV2_URID atom_float;
    LV2_URID atom_double;
    LV2_URID atom_int;
    LV2_URID atom_long;
    LV2_URID time_position;
    LV2_URID time_beats_per_minute;
};

struct transport_port {
    transport_urids urids;
    const LV2_Atom_Sequence* sequence;  // NULL while unconnected
};

// Maps the URIDs through the host's urid:map, if the features hold one
// (not on the audio thread: the map may allocate and lock).
transport_urids transport_urids_map(const LV2_Feature* const* features);

// The tempo value of the latest time:Position in the sequence that has
// one, or NULL. Reads nothing past the sequence's size and skips any event
// or property that is malformed, of another type or of the wrong size.
const LV2_Atom* transport_latest_tempo(const LV2_Atom_Sequence& sequence,
                                       const transport_urids& urids);

// Takes the latest tempo of a connected port's sequence, if it brings one,
// into tempo. In the processing floating-point mode: the tempo is rounded
// to single precision.
void transport_read(const transport_port& port, transport_tempo& tempo);

}  // namespace ostrevo
