// A direct per-pixel model of the output stage: what every output pixel should be,
// computed from the decoded planes without any of the streaming machinery.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/jpeg/support/output_harness.h"

namespace jpeg_output_test {

// The picture written into the caller's buffer, as components per pixel: Y, Cb, Cr
// (gray images: the sample and 128, 128), plus the Cb, Cr that the subsampled YUV
// formats store for pixel pair k of row j.
struct ModelPicture {
    int w = 0, h = 0;
    bool gray = false;
    std::vector<uint8_t> y, cb, cr;   // w x h
    std::vector<uint8_t> pcb, pcr;    // h x ceil(w / 2)
    uint8_t Y(int x, int yy) const { return y[static_cast<size_t>(yy) * w + x]; }
    uint8_t Cb(int x, int yy) const { return cb[static_cast<size_t>(yy) * w + x]; }
    uint8_t Cr(int x, int yy) const { return cr[static_cast<size_t>(yy) * w + x]; }
    uint8_t pairCb(int k, int yy) const { return pcb[static_cast<size_t>(yy) * ((w + 1) / 2) + k]; }
    uint8_t pairCr(int k, int yy) const { return pcr[static_cast<size_t>(yy) * ((w + 1) / 2) + k]; }
};

// The component samples at full sampling, by replication.
struct FullImage {
    int w = 0, h = 0, comps = 0;
    std::vector<uint8_t> c[3];
    uint8_t at(int k, int x, int y) const { return c[k][static_cast<size_t>(y) * w + x]; }
};
FullImage upsampleByReplication(const std::vector<Plane>& planes, const uint8_t* h, const uint8_t* v, int maxH,
                                int maxV, int w, int height);

// Pixel pairs take the chroma of their first pixel, or (4:4:4 written directly to
// I420) the truncated mean of the pair.
enum class PairChroma { kFirstPixel, kPairMean };

// 1:1 output of a span of the image.
ModelPicture wholeModel(const FullImage& img, int x0, int y0, int w, int h, PairChroma pairs);
// Four-point resampling of a span sw x sh at (x0, y0) onto tw x th.
ModelPicture fourPointModel(const FullImage& img, int x0, int y0, int sw, int sh, int tw, int th);
// Centre-phase nearest neighbour of a span onto tw x th (the chroma of pairs picked
// with ceil(tw / 2) columns over the span).
ModelPicture nearestModel(const FullImage& img, int x0, int y0, int sw, int sh, int tw, int th);

// The buffer a format holds after the picture is written at (offX, offY) of a
// bufW x bufH destination that held `fill` (rotation 8 turns the picture by half).
std::vector<uint8_t> expectedBuffer(uint32_t format, const ModelPicture& pic, int bufW, int bufH, int offX,
                                    int offY, uint8_t fill, uint32_t rotation = 0);

}  // namespace jpeg_output_test
