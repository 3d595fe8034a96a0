// The NeuQuant steps of the frame analysis (quantiser chosen by setQuality).
// The NeuQuant quantiser is not part of this build yet: frames on that path are
// refused, and the pipeline frees their converted input.
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/frame_pipeline.h"

extern "C" int32_t analyzeNeuQuantPixels(AGIFEncHandle* handle) {
    (void)handle;
    KAGIF_LOG_FAIL();
    return 0;
}
