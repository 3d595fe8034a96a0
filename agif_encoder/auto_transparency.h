// Automatic inter-frame transparency: key colour, repainting and the canvas.
#pragma once

#include <kavro_agif_encoder.h>

struct WuQuantCtx;

extern "C" {

void selectTR565(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount);
void makeTransPixelAndIndex(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount);
// Snaps palette entries to the canvas colours they stand for (transPair).
void snapTransPairPalette(WuQuantCtx* record, AGIFEncHandle* handle);
int32_t updateOnScreenPixels(AGIFEncHandle* handle, int32_t firstFrame);
void makePixelsTransparent(AGIFEncHandle* handle, int32_t pixelCount);

}  // extern "C"
