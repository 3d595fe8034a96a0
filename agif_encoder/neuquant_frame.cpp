// The NeuQuant steps of the frame analysis (the quantiser chosen by
// setQuality): learn a 256-colour palette, or load the caller's palette
// unlearned, and map every pixel to its closest entry. This path encodes no
// transparency.
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/frame_pipeline.h"
#include "agif_encoder/quantizers/neuquant.h"

#include <kavrofenk_os.h>

#include <cstring>

namespace {

// Entries of the caller palette the network may hold: at most 256 whole
// triples. 0 without a palette; -1 for a palette too short to hold a colour.
int32_t callerEntries(const AGIFEncHandle* handle) {
    if (handle->userTable == nullptr) return 0;
    int32_t bytes = handle->userTableBytes;
    if (bytes > 3 * kNeuQuantMaxNetSize) bytes = 3 * kNeuQuantMaxNetSize;
    return bytes >= 3 ? bytes / 3 : -1;
}

bool mapPixels(AGIFEncHandle* handle, NeuQuantCtx* record, int32_t entries) {
    const int32_t n = handle->analysisBytes / 3;
    std::memset(handle->entryUsed, 0, sizeof handle->entryUsed);
    // An empty network has no entry.
    if (!kavro_neuquant::mapTriples(record, record->picture, n, handle->indexPixels)) return false;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t index = handle->indexPixels[i];
        if (index >= entries) return false;
        handle->entryUsed[index] = 1;
    }
    return true;
}

}  // namespace

extern "C" int32_t analyzeNeuQuantPixels(AGIFEncHandle* handle) {
    int32_t entries = callerEntries(handle);
    if (entries < 0) {
        KAGIF_LOG_FAIL();  // a caller palette needs at least one colour
        return 0;
    }
    auto* record = static_cast<NeuQuantCtx*>(KAVROFENK_OsMalloc(sizeof(NeuQuantCtx)));
    if (record == nullptr) {
        KAGIF_LOG_ALLOC(static_cast<int64_t>(sizeof(NeuQuantCtx)));
        return 0;
    }
    // The record takes the converted input over and frees it.
    uint8_t* picture = handle->analysisPixels;
    handle->analysisPixels = nullptr;
    bool ok = initNeuQuant(record, picture, handle->analysisBytes, handle->quality,
                           entries > 0 ? entries : kNeuQuantMaxNetSize) == 1;
    if (ok) {
        handle->colourTable = entries > 0 ? getUserPalette(handle, record, 0) : process(record);
        ok = handle->colourTable != nullptr;
        if (!ok) KAGIF_LOG_FAIL();
    }
    if (ok) {
        handle->colourTableBytes = record->netsize * 3;
        ok = mapPixels(handle, record, record->netsize);
        if (!ok) KAGIF_LOG_FAIL();
    }
    finishNeuQuant(record);
    KAVROFENK_OsFree(record);
    if (!ok) {
        KAVROFENK_OsFree(handle->colourTable);
        handle->colourTable = nullptr;
        handle->colourTableBytes = 0;
        return 0;
    }
    handle->colourDepth = 8;
    handle->paletteSizeBits = 7;
    return 1;
}
