// Automatic inter-frame transparency: key colour, repainting and the canvas.
#pragma once

#include <kavro_export.h>
#include <kavro_agif_encoder.h>

struct WuQuantCtx;

extern "C" {

// Chooses the frame's key cell (kKeyCellMagenta, kKeyCellOlive, or 0 for none) from the
// quantiser input: a cell that holds a pixel of alpha other than 255 is refused.
KAVRO_EXPORT void selectTR565(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount);
// Repaints the pixels that match what is on screen with the key colour, moves
// them into the key cell and marks them in the record's key mask. 1, or 0 when
// the mask cannot be allocated.
KAVRO_EXPORT int32_t makeTransPixelAndIndex(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount);
// Snaps palette entries to the canvas colours they stand for (transPair).
KAVRO_EXPORT void snapTransPairPalette(WuQuantCtx* record, AGIFEncHandle* handle);
// Paints the frame's final colours into the canvas (every pixel on the first
// frame, the opaque ones after). 1, or 0 without a canvas.
KAVRO_EXPORT int32_t updateOnScreenPixels(AGIFEncHandle* handle, int32_t firstFrame);
// The white-key variant of the repainting, on the handle's own copy of the
// frame's RGBA pixels; not used by the frame pipeline.
KAVRO_EXPORT void makePixelsTransparent(AGIFEncHandle* handle, int32_t pixelCount);

}  // extern "C"

namespace kavro_agif {

// The two key cells of automatic transparency and their colours.
constexpr int32_t kKeyCellMagenta = 34906;  // (255, 0, 192): R 248-255, G 0-7, B 192-199
constexpr int32_t kKeyCellOlive = 19075;    // (128, 128, 0): R 128-135, G 128-135, B 0-7

// The key colour of a key cell into rgb; false, rgb untouched, for any other
// cell (0: the frame has no key colour).
bool keyColour(int32_t cell, uint8_t rgb[3]);

}  // namespace kavro_agif
