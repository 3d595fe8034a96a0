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

// Rows one writer call may write at most (a row group of up to four rows, or the two
// rows of a direct layout), with room to spare.
constexpr size_t kSinkRows = 8;

// While the output skip flag is set another decoder writes these rows. The writers
// run as usual but into a scratch sink of this decoder; their moves of the output
// positions are carried over to the real positions, so every pointer and counter
// stays exactly where writing the rows would have left it (chroma planes and the
// row parity of the planar formats included) and nothing of the output is touched.
class SkipSink {
public:
    explicit SkipSink(JpegDecoder* d) : d_(d) {
        Upsampler* up = d->upsampler;
        // Rotated or mirrored layouts write outside a row's span: not sinkable.
        if (d->rotation != FENKJ_ROTATE_0 || d->rowStep < 0 || d->pixelStep < 0 || d->pixelStep > 4) return;
        int64_t width = d->requestedWidth > d->outputWidth ? d->requestedWidth : d->outputWidth;
        if (planePitch(d) > width) width = planePitch(d);
        int64_t row = static_cast<int64_t>(d->rowStep);
        if (yuyvPitch(d) > row) row = yuyvPitch(d);
        if (4 * (width + 2) > row) row = 4 * (width + 2);
        const size_t bytes = static_cast<size_t>(row + 64) * kSinkRows;
        if (up->skipSink == nullptr || up->skipSinkBytes < bytes) {
            KAVROFENK_OsFree(up->skipSink);
            up->skipSinkBytes = 0;
            up->skipSink = static_cast<uint8_t*>(KAVROFENK_OsMalloc(3 * bytes));
            if (up->skipSink == nullptr) return;
            up->skipSinkBytes = bytes;
        }
        luma_ = up->skipSink;
        size_ = up->skipSinkBytes;
        saved_[0] = d->outPixels;
        saved_[1] = d->outU;
        saved_[2] = d->outV;
        d->outPixels = luma_;
        d->outU = luma_ + size_;
        d->outV = luma_ + 2 * size_;
    }
    bool ready() const { return luma_ != nullptr; }
    ~SkipSink() {
        if (luma_ == nullptr) return;
        const ptrdiff_t moved = d_->outPixels - luma_;
        uint8_t* const pixels = saved_[0] + moved;
        d_->outU = carried(d_->outU, 1, pixels);
        d_->outV = carried(d_->outV, 2, pixels);
        d_->outPixels = pixels;
    }
    SkipSink(const SkipSink&) = delete;
    SkipSink& operator=(const SkipSink&) = delete;

private:
    // A chroma pointer the writer left inside the luma row (the packed YUYV layout)
    // follows the row; one left in its own plane moves as the writer moved it.
    uint8_t* carried(uint8_t* after, int plane, uint8_t* pixels) const {
        if (after >= luma_ && after < luma_ + size_) return pixels + (after - d_->outPixels);
        if (saved_[plane] == nullptr) return nullptr;
        return saved_[plane] + (after - (luma_ + plane * size_));
    }
    JpegDecoder* d_;
    uint8_t* luma_ = nullptr;
    size_t size_ = 0;
    uint8_t* saved_[3] = {nullptr, nullptr, nullptr};
};

void directBatch(JpegDecoder* d, uint32_t* rowCounter) {
    Upsampler* up = d->upsampler;
    const uint32_t rows = d->directLayout;
    if (up->nextRowOut >= d->maxV) up->nextRowOut = 0;
    const DecInfo* ctx = d->decInfo;
    const int64_t line = d->outputRow;
    const int64_t top = ctx->regionY & FENKJ_RegionRowMaskTbl[rows < 5 ? rows : 0];
    const bool inside = line >= top && line < static_cast<int64_t>(ctx->regionY) + ctx->regionHeight;
    if (inside) {
        uint8_t*** list = currentList(d);
        uint32_t g = currentGroup(d);
        uint8_t** luma = list[0] + up->rowGroupHeight[0] * g;
        if (luma[0] == nullptr) return;
        if (d->regionRecording == 0) {
            auto write = [&] {
                d->outputDrivers->directWriter(d, luma[0], luma[1], list[1][up->rowGroupHeight[1] * g],
                                               list[2][up->rowGroupHeight[2] * g], regionColumnsInPicture(d));
            };
            if (d->outputSkip == 0) {
                write();
            } else {
                SkipSink sink(d);
                if (sink.ready()) write();
                else d->outputFailed = 1;
            }
        }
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
            if (d->outputSkip == 0) {
                driver(d, outputRows + *rowCounter, n);
            } else {
                SkipSink sink(d);
                if (!sink.ready()) {
                    d->outputFailed = 1;
                    break;
                }
                driver(d, outputRows + *rowCounter, n);
            }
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
