// The parallel path. The worker-pool scheme is not part of this build yet:
// setMaxTaskTP refuses, so no parallel context is ever made and frames added
// with addFrameTP take the sequential path.
#include "agif_encoder/parallel_path.h"

#include "agif_encoder/encoder_log.h"

extern "C" int32_t setMaxTaskTP(AGIFEncHandle* handle, int32_t workers) {
    if (handle == nullptr || workers <= 1) return 0;
    KAGIF_LOG_FAIL();
    return 0;
}

extern "C" int32_t addFrameTP(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width, int32_t height) {
    if (handle == nullptr) return 0;
    if (handle->parallelContext == nullptr) return addFrameB(handle, pixels, format, width, height);
    KAGIF_LOG_FAIL();
    return 0;
}

namespace kavro_agif {
void drainParallelPath(AGIFEncHandle* handle) { (void)handle; }
void freeParallelContext(AGIFEncHandle* handle) { (void)handle; }
}  // namespace kavro_agif
