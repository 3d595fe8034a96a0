// Adding one frame: conversion, analysis (quantising and mapping) and writing.
#pragma once

#include <kavro_export.h>
#include <kavro_agif_encoder.h>

extern "C" {

KAVRO_EXPORT int32_t prepareIndexedPixels(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width,
                             int32_t height);
KAVRO_EXPORT int32_t getImagePixels(AGIFEncHandle* handle, int32_t format);
KAVRO_EXPORT int32_t analyzePixels(AGIFEncHandle* handle, int32_t format);
KAVRO_EXPORT int32_t findClosest(AGIFEncHandle* handle, int32_t colour);
KAVRO_EXPORT int32_t findColor(AGIFEncHandle* handle, const uint8_t* rgb);
KAVRO_EXPORT int32_t* getImageData(uintptr_t unused, const uint8_t* bytes, int32_t count, int32_t width,
                      int32_t height);

// The NeuQuant steps of the analysis (the quantiser chosen by setQuality).
KAVRO_EXPORT int32_t analyzeNeuQuantPixels(AGIFEncHandle* handle);

}  // extern "C"

namespace kavro_agif {
// Frees what the add made for the frame (the private copy, the converted input)
// and clears every pointer to the caller's pixels. Safe to call on any exit path.
void releaseFrameInputs(AGIFEncHandle* handle);
// The Wu steps of the analysis.
int32_t analyzeWuPixels(AGIFEncHandle* handle, int32_t format);
}  // namespace kavro_agif
