// Automatic inter-frame transparency: key colour, repainting and the canvas.
#pragma once

#include <kavro_agif_encoder.h>

struct WuQuantCtx;

extern "C" {

// Chooses the frame's key cell (34906, 19075, or 0 for none) from the
// quantiser input: a cell that holds a pixel of alpha other than 255 is refused.
void selectTR565(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount);
// Repaints the pixels that match what is on screen with the key colour, moves
// them into the key cell and marks them in the record's key mask. 1, or 0 when
// the mask cannot be allocated.
int32_t makeTransPixelAndIndex(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount);
// Snaps palette entries to the canvas colours they stand for (transPair).
void snapTransPairPalette(WuQuantCtx* record, AGIFEncHandle* handle);
// Paints the frame's final colours into the canvas (every pixel on the first
// frame, the opaque ones after). 1, or 0 without a canvas.
int32_t updateOnScreenPixels(AGIFEncHandle* handle, int32_t firstFrame);
// The white-key variant of the repainting, on the handle's own copy of the
// frame's RGBA pixels; not used by the frame pipeline.
void makePixelsTransparent(AGIFEncHandle* handle, int32_t pixelCount);

}  // extern "C"
