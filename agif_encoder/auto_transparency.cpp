// Automatic inter-frame transparency. Not part of this build yet: no key colour
// is chosen, nothing is repainted, and the canvas update reports failure, so a
// frame in automatic mode is refused before anything of it is written.
#include "agif_encoder/auto_transparency.h"

#include "agif_encoder/quantizers/wu_quantizer.h"

extern "C" void selectTR565(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount) {
    (void)pixelCount;
    handle->keyCell = 0;
    record->keyCell = 0;
}

extern "C" void makeTransPixelAndIndex(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount) {
    (void)record;
    (void)handle;
    (void)pixelCount;
}

extern "C" void snapTransPairPalette(WuQuantCtx* record, AGIFEncHandle* handle) {
    (void)record;
    (void)handle;
}

extern "C" int32_t updateOnScreenPixels(AGIFEncHandle* handle, int32_t firstFrame) {
    (void)handle;
    (void)firstFrame;
    return 0;
}

extern "C" void makePixelsTransparent(AGIFEncHandle* handle, int32_t pixelCount) {
    (void)handle;
    (void)pixelCount;
}
