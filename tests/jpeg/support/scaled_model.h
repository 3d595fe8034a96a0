// Support of the scaled-decoding tests: libjpeg-turbo's scaled decode and its
// coefficient blocks, and models of this decoder's reduced scales built from those
// coefficients (the kept coefficients through this library's reduced kernels; the
// DC-only sums, rounding and decimation below 1/8).
#pragma once

#include "tests/jpeg/support/decode_support.h"

#include <cstdint>
#include <vector>

namespace kavro_decode_test {

// libjpeg-turbo at num/denom (accurate integer IDCT, no fancy upsampling): YCbCr (or
// gray) samples, `comps` bytes a pixel.
struct ScaledPixels {
    int width = 0, height = 0, comps = 0;
    std::vector<uint8_t> px;
    uint8_t at(int c, int x, int y) const { return px[(static_cast<size_t>(y) * width + x) * comps + c]; }
};
bool libjpegScaled(const std::vector<uint8_t>& jpeg, int num, int denom, ScaledPixels* out);

// The quantised coefficient blocks of every component (jpeg_read_coefficients).
struct Coefficients {
    int width = 0, height = 0, components = 0, maxH = 1, maxV = 1;
    int h[3] = {1, 1, 1}, v[3] = {1, 1, 1};
    int blocksWide[3] = {}, blocksHigh[3] = {};  // blocks of the padded MCU grid
    uint16_t quant[3][64] = {};                  // natural order
    std::vector<int16_t> blocks[3];              // 64 per block, natural order
    const int16_t* block(int c, int bx, int by) const {
        return &blocks[c][(static_cast<size_t>(by) * blocksWide[c] + bx) * 64];
    }
    int mcusPerRow() const { return (width + 8 * maxH - 1) / (8 * maxH); }
    int mcuRows() const { return (height + 8 * maxV - 1) / (8 * maxV); }
};
bool readCoefficients(const std::vector<uint8_t>& jpeg, Coefficients* out);

// The reduced scales: 1/2, 1/4, 1/8 by shift, 3/8 with numerator 3.
struct Scale {
    int shift = 1;
    int numerator = 1;
    int cell() const { return numerator == 3 ? 3 : 8 >> shift; }
};

// Component planes of a scaled decode by this decoder's rules: each block's kept
// coefficients (those the reduced MCU decoders store) through the reduced kernel of
// its cell; planes cut to each component's scaled size.
struct ModelPlanes {
    int width = 0, height = 0, components = 0;  // scaled picture size
    int planeWidth[3] = {}, planeHeight[3] = {};
    int expandH[3] = {1, 1, 1}, expandV[3] = {1, 1, 1};  // replication onto the picture
    std::vector<uint8_t> plane[3];
    uint8_t at(int c, int x, int y) const { return plane[c][static_cast<size_t>(y) * planeWidth[c] + x]; }
};
// `decodedHeight`: the scaled height the decoder works with when the output cut it
// by one row (0: the scaled height).
ModelPlanes reducedModel(const Coefficients& k, Scale s, int decodedHeight = 0);
// The DC-only decoders at 1/16 (shift 4) to 1/64 (shift 6): the three-component
// 4:4:4, 4:2:2 and 4:2:0 decoders at 1/16, the general one otherwise.
ModelPlanes dcOnlyModel(const Coefficients& k, int shift);

// The planes replicated onto the picture (Y, Cb, Cr or gray at full scaled size).
Picture pictureOf(const ModelPlanes& m);

// The coefficients a reduced MCU decoder keeps of a block: the DC value and every AC
// coefficient whose code is read while the zigzag position is at most K (0: DC only).
void keptCoefficients(const int16_t* block, int K, int16_t* out);

}  // namespace kavro_decode_test
