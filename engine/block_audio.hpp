// The host's audio buffers of one block, as the engine sees them. Any of
// them may be the same buffer as another: each sample reads both inputs
// before it writes either output.
#pragma once

namespace ostrevo {

struct block_audio {
    const float* in_l;
    const float* in_r;
    float* out_l;
    float* out_r;
};

}  // namespace ostrevo
