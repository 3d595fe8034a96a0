// Pieces shared by the iMCU-row decoders: the status codes they return, the checks
// before a row, and the window position of the output row being produced.
#pragma once

#include "jpeg/common/jpeg_types.h"

namespace kavro_jpeg {

// What an iMCU-row decoder returns: the row is done, the scan is done, the input
// ended early, or it failed.
constexpr int kRowDone = FENKJ_STATUS_ROW_DONE;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;
constexpr int kInputShort = FENKJ_STATUS_INPUT_SHORT;
constexpr int kError = FENKJ_STATUS_ERROR;

// Whether the state holds what a scaled row needs: controller, context, main buffer,
// clamp tables and, for every scan component, its record and multipliers.
inline bool scaledRowReady(const JpegDecoder* d) {
    if (d->imcu == nullptr || d->decInfo == nullptr || d->mainBuffer == nullptr || d->mcuHeight == 0 ||
        d->scanComponentCount == 0 || d->scanComponentCount > FENKJ_MAX_COMPONENTS || d->rangeLimit == nullptr ||
        d->chromaRangeLimit == nullptr)
        return false;
    for (uint32_t j = 0; j < d->scanComponentCount; ++j) {
        const ComponentInfo* c = d->scanComponents[j];
        if (c == nullptr || c->multipliers == nullptr || c->index >= d->componentCount) return false;
    }
    return true;
}

constexpr uint32_t kImcuBufferBytes = FENKJ_MAX_BLOCKS_IN_MCU * 64 * sizeof(int16_t);

// Clears the first `bytes` of the MCU coefficient buffer (at most all of it).
inline void clearMcuBytes(JpegDecoder* d, uint32_t bytes) {
    __builtin_memset(d->imcu->blocks[0], 0, bytes < kImcuBufferBytes ? bytes : kImcuBufferBytes);
}

// The output row being produced, in final-picture rows.
inline int64_t imcuWindowPosition(const JpegDecoder* d) {
    if (d->scaledHeight == 0) return 0;
    return static_cast<int64_t>(d->outputRow) * d->finalHeight / d->scaledHeight;
}

// The sample of a block holding only the DC value (or a mean of DC values) v, with
// DC multiplier m0 and the range pointer of its scan position: what the 1x1 inverse
// DCT gives.
inline uint8_t dcOnlySample(const uint8_t* range, int32_t m0, int32_t v) {
    return range[((static_cast<int64_t>(m0) * v + 4) >> 3) & 1023];
}

}  // namespace kavro_jpeg
