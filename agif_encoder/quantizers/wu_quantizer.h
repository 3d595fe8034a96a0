// Wu colour quantiser: greedy orthogonal bipartition of a 33 x 33 x 33 histogram
// of 5-bit channels into 255 boxes; index 255 stays free for a transparent key.
#pragma once

#include <kavro_export.h>
#include <kavro_agif_encoder.h>

#include <cstdint>

constexpr int32_t kWuCells = 33 * 33 * 33;  // 35937
constexpr int32_t kWuBoxCount = 255;

// Direction codes of the box routines.
constexpr int32_t kWuAxisByte2 = 0;  // stride 1
constexpr int32_t kWuAxisByte1 = 1;  // stride 33
constexpr int32_t kWuAxisByte0 = 2;  // stride 1089

// Cell of a colour: slot (v >> 3) + 1 per channel.
inline int32_t wuCellOf(int32_t c0, int32_t c1, int32_t c2) {
    return ((c0 >> 3) + 1) * 1089 + ((c1 >> 3) + 1) * 33 + (c2 >> 3) + 1;
}

struct WuBox {
    int32_t r0, r1, g0, g1, b0, b1, vol;  // cells r0 < r <= r1, ... ; vol = cell count
};

// One frame's working record. The integer moments are 64-bit: a single cell can
// hold 16,777,215 pixels of value 255, far beyond 32 bits.
struct WuQuantCtx {
    float m2[kWuCells];
    int64_t wt[kWuCells];
    int64_t mr[kWuCells];
    int64_t mg[kWuCells];
    int64_t mb[kWuCells];
    float* keptM2;  // the handle's globalMoments, used in global-palette modes 1 and 2
    int64_t* keptWt;
    int64_t* keptMr;
    int64_t* keptMg;
    int64_t* keptMb;
    uint8_t* pixels;  // 4 bytes per pixel; not owned
    int32_t afterFirstFrame;
    int32_t dither;
    int32_t keyIndex;
    int32_t transparencyMode;  // the handle's transparent setting
    int32_t width, height;
    int32_t screenWidth, screenHeight, frameX, frameY;
    int32_t pixelCount;
    int32_t boxCount;
    uint16_t* cellIndices;     // owned
    uint8_t* outputIndices;    // owned
    uint8_t* canvas;           // not owned
    uint8_t paletteR[256], paletteG[256], paletteB[256];
    int32_t keyCell;
    int32_t globalPaletteMode;
    uint8_t* keptTag;
    int32_t threshold;
    int32_t canvasWidth, canvasHeight;  // dimensions of `canvas`
    // 1 for each pixel the automatic transparency repainted with the key colour
    // (owned; null when nothing was marked).
    uint8_t* keyMask;
};

extern "C" {

KAVRO_EXPORT int32_t initWuQuant(WuQuantCtx* ctx, int32_t width, int32_t height, uint8_t* pixels);
KAVRO_EXPORT void destroyWuQuant(WuQuantCtx* ctx);
// 1, or 0 without a cell-index buffer.
KAVRO_EXPORT int32_t makeIndexBuffer(WuQuantCtx* ctx);
KAVRO_EXPORT uint8_t* WuQuantizer(WuQuantCtx* ctx, int32_t keepTag);

KAVRO_EXPORT int32_t Hist3d(WuQuantCtx* ctx, int64_t* wt, int64_t* mr, int64_t* mg, int64_t* mb, float* m2);
KAVRO_EXPORT void M3d(int64_t* wt, int64_t* mr, int64_t* mg, int64_t* mb, float* m2);
KAVRO_EXPORT int64_t Vol(const WuBox* box, const int64_t* m);
KAVRO_EXPORT int64_t Bottom(const WuBox* box, int32_t dir, const int64_t* m);
KAVRO_EXPORT int64_t Top(const WuBox* box, int32_t dir, int32_t pos, const int64_t* m);
KAVRO_EXPORT float Var(WuQuantCtx* ctx, const WuBox* box);
KAVRO_EXPORT float Maximize(WuQuantCtx* ctx, const WuBox* box, int32_t dir, int32_t first, int32_t last,
               int32_t* cut, int64_t wholeR, int64_t wholeG, int64_t wholeB, int64_t wholeW);
KAVRO_EXPORT int32_t Cut(WuQuantCtx* ctx, WuBox* set1, WuBox* set2);
KAVRO_EXPORT void Mark(const WuBox* box, int32_t label, uint8_t* tag);

// Palette mapping with optional error-diffusion dither (quantizers/dither.cpp).
KAVRO_EXPORT void dither(WuQuantCtx* ctx, uint8_t* tag);

}  // extern "C"
