// The host's audio buffers of one block, as the engine sees them. Any of
// them may be the same buffer as another: each sample reads both inputs
// before it writes either output.
#pragma once

#include <cstdint>

namespace ostrevo {

struct block_audio {
    const float* in_l;
    const float* in_r;
    float* out_l;
    float* out_r;
};

// The same buffers from sample `k` on: the rest of a block.
inline block_audio block_audio_from(const block_audio& a, uint32_t k)
{
    return {a.in_l + k, a.in_r + k, a.out_l + k, a.out_r + k};
}

}  // namespace ostrevo
