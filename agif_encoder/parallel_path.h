// The parallel path: frames quantised on the worker pool, written in order.
#pragma once

#include <kavro_agif_encoder.h>

extern "C" {

int32_t setMaxTaskTP(AGIFEncHandle* handle, int32_t workers);
int32_t addFrameTP(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width, int32_t height);

}  // extern "C"

namespace kavro_agif {
// Finish, before the trailer: runs what is still queued and writes out what the
// pool produced.
void drainParallelPath(AGIFEncHandle* handle);
// Finish, after the trailer: frees the parallel context and its frame records.
void freeParallelContext(AGIFEncHandle* handle);
}  // namespace kavro_agif
