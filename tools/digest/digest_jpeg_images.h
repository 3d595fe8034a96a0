// Baseline JPEG images generated for the digest cases: deterministic coefficient
// blocks entropy-coded with the example tables of the JPEG standard.
#pragma once

#include <cstdint>
#include <vector>

namespace kavro_digest {

// An image of `comps` components (luma h0 x v0, chroma 1 x 1) whose blocks are drawn
// from a fixed random sequence of `seed`.
std::vector<uint8_t> generatedJpeg(int width, int height, int comps, int h0, int v0, uint32_t seed);

}  // namespace kavro_digest
