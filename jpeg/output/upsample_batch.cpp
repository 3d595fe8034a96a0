// Hands decoded row groups on: straight to the direct merged writer, or upsampled to
// the colour driver, one batch of rows per call.
#include "jpeg/output/output_common.h"
#include "jpeg/output/output.h"

using namespace kavro_output;

namespace {

// Index of the current row group at the current scale.
inline uint32_t currentGroup(const JpegDecoder* d) {
    return (d->mainBuffer->rowGroupCount * d->scaleNumerator) >> d->scaleShift;
}

inline uint8_t*** currentList(const JpegDecoder* d) { return d->mainBuffer->pointerLists[d->mainBuffer->listSelector & 1]; }

void upsampleGroup(JpegDecoder* d) {
    Upsampler* up = d->upsampler;
    uint8_t*** list = currentList(d);
    uint32_t g = currentGroup(d);
    for (int c = d->componentCount - 1; c >= 0; --c)
        up->methods[c](d, &d->components[c], list[c] + up->rowGroupHeight[c] * g, &up->colorBuf[c]);
    up->nextRowOut = 0;
}

inline uint32_t batchRows(const JpegDecoder* d, const uint32_t* rowCounter, uint32_t capacity) {
    const Upsampler* up = d->upsampler;
    uint32_t n = capacity - *rowCounter;
    if (up->rowsToGo < n) n = up->rowsToGo;
    uint32_t left = static_cast<uint32_t>(d->maxV - up->nextRowOut);
    return left < n ? left : n;
}

inline void consume(JpegDecoder* d, uint32_t* rowCounter, uint32_t n) {
    Upsampler* up = d->upsampler;
    *rowCounter += n;
    up->nextRowOut += static_cast<int32_t>(n);
    up->rowsToGo -= n < up->rowsToGo ? n : up->rowsToGo;
}

inline void finishGroup(JpegDecoder* d) {
    if (d->upsampler->nextRowOut >= d->maxV) d->mainBuffer->rowGroupCount += d->rowGroupStep;
}

void directBatch(JpegDecoder* d, uint32_t* rowCounter) {
    Upsampler* up = d->upsampler;
    const uint32_t rows = d->directLayout;
    if (up->nextRowOut >= d->maxV) up->nextRowOut = 0;
    const DecInfo* ctx = d->decInfo;
    const int64_t line = d->outputRow;
    const int64_t top = ctx->regionY & FENKJ_RegionRowMaskTbl[rows < 5 ? rows : 0];
    const bool inside = line >= top && line < static_cast<int64_t>(ctx->regionY) + ctx->regionHeight;
    if (d->outputSkip != 0) {
        // Another decoder writes these rows: step over them.
        d->outPixels += static_cast<ptrdiff_t>(rows) * d->rowStep;
    } else if (inside) {
        uint8_t*** list = currentList(d);
        uint32_t g = currentGroup(d);
        uint8_t** luma = list[0] + up->rowGroupHeight[0] * g;
        if (luma[0] == nullptr) return;
        if (d->regionRecording == 0)
            d->outputDrivers->directWriter(d, luma[0], luma[1], list[1][up->rowGroupHeight[1] * g],
                                           list[2][up->rowGroupHeight[2] * g], regionColumnsInPicture(d));
    }
    consume(d, rowCounter, rows);
    finishGroup(d);
}

}  // namespace

extern "C" {

void FENKJ_SetupUpsample(JpegDecoder* d, uint8_t** outputRows, uint32_t* rowCounter, uint32_t capacity) {
    if (d->directLayout != 0) {
        directBatch(d, rowCounter);
        return;
    }
    Upsampler* up = d->upsampler;
    if (up->nextRowOut >= d->maxV) upsampleGroup(d);
    const uint32_t n = batchRows(d, rowCounter, capacity);
    if (d->regionRecording == 0) d->driverRepeat = 1;
    if (d->regionRecording == 0 || d->driverRepeat != 0) {
        const uint32_t limit = destinationRows(d);
        ColorDriverFn driver = d->outputDrivers->colorDriver;
        // Once the destination is full, or when a call makes no progress, the rows are
        // consumed without output so that the row loop always moves on.
        while (driver != nullptr && d->outputRowCounter < limit) {
            uint32_t before = d->outputRowCounter;
            driver(d, outputRows + *rowCounter, n);
            if (d->driverRepeat == 0 || d->outputRowCounter == before) break;
        }
    }
    consume(d, rowCounter, n);
    d->checkpointRows[0] = static_cast<int32_t>(static_cast<uint32_t>(d->checkpointRows[0]) +
                                                static_cast<uint32_t>(d->finalHeight));
    finishGroup(d);
}

void FENKJ_SkipRowUpsample(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t* rowCounter, uint32_t capacity) {
    if (d->upsampler->nextRowOut >= d->maxV) upsampleGroup(d);
    consume(d, rowCounter, batchRows(d, rowCounter, capacity));
    finishGroup(d);
}

}  // extern "C"
