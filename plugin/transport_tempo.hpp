// The tempo of the host's transport, as the transport port last brought it.
#pragma once

namespace ostrevo {

// Once a time:Position with a tempo has arrived, that tempo stands in for
// the Host Tempo control until another one arrives, across activations.
struct transport_tempo {
    bool arrived;
    float bpm;
};

}  // namespace ostrevo
