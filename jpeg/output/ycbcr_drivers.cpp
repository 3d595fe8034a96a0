// The YCbCr colour drivers of full-size and four-point output: whole image, region
// (with and without a region map) and upscaling. Each call handles the source rows
// the output stage hands over, from the upsampler's colour buffers.
#include "jpeg/output/four_point.h"
#include "jpeg/output/output.h"

using namespace kavro_output;

namespace {

// The span's samples of one source row, from column x0, for the four-point row pass.
FourPointSource yccAt(const SourceRow& row, int32_t x0) { return yccSource(row.c0 + x0, row.c1 + x0, row.c2 + x0); }

// A 1:1 row of the whole image: the rows and columns of the cover crop only.
void writeWholeRow(JpegDecoder* d, const SourceRow& row, int64_t r, const Span& sp) {
    if (r < 0 || r >= d->finalHeight) return;
    int32_t w = sp.sw < sp.tw ? sp.sw : sp.tw;
    FENKJ_YcbcrWriteOutput1to1(d, row.c0 + sp.x0, row.c1 + sp.x0, row.c2 + sp.x0, destinationWidth(d, w));
}

// A 1:1 row of a region decode: only the region's rows, the region's width.
void writeRegionRow(JpegDecoder* d, const SourceRow& row) {
    const DecInfo* ctx = d->decInfo;
    int64_t line = d->outputRow;
    if (line < ctx->regionY || line >= static_cast<int64_t>(ctx->regionY) + ctx->regionHeight) return;
    int32_t w = regionColumnsInPicture(d);
    int32_t readable = readableSamples(d, (ctx->regionX & regionXMask(d->xMaskIndex)) + (ctx->regionX & 1));
    if (w > readable) w = readable;
    FENKJ_YcbcrWriteOutput1to1(d, row.c0, row.c1, row.c2, w);
}

// Nearest neighbour in 16.16 fixed point for region decodes with a region map.
void regionMapRow(JpegDecoder* d, const SourceRow& row, bool fastBound) {
    const DecInfo* ctx = d->decInfo;
    const int64_t sw = d->scaledWidth, sh = d->scaledHeight;
    const int64_t tw = d->outputWidth, th = d->outputHeight;
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0 || d->accumRows[0] == nullptr) return;
    const int64_t vstep = (sh << 16) / th, hstep = (sw << 16) / tw;
    const int64_t top = ctx->regionY, bottom = static_cast<int64_t>(ctx->regionY) + ctx->regionHeight;
    const int64_t s = ((top + d->outputRowCounter) * vstep) >> 16;
    if (s != d->outputRow) return;
    int64_t words;
    if (ctx->sampleSize <= 8) {
        if (s < ((top * vstep) >> 16) || s >= ((bottom * vstep) >> 16)) return;
        words = tw;
    } else {
        const int64_t limit = (bottom * vstep) >> 16;
        if (fastBound ? (s >= bottom || s >= limit) : (d->outputRowCounter >= bottom || d->outputRowCounter >= limit))
            return;
        words = ctx->regionWidth < tw ? ctx->regionWidth : tw;
    }
    uint32_t* out = d->accumRows[d->accumRowIndex[0] & 1];
    const int64_t readable = readableSamples(d, 0);
    for (int64_t i = 0, x = 0; i < words; ++i, x += hstep) {
        int64_t c = x >> 16;
        if (c >= readable) c = readable - 1;
        if (c < 0) break;
        out[i] = (static_cast<uint32_t>(row.c0[c]) << 22) | (static_cast<uint32_t>(row.c1[c]) << 12) |
                 (static_cast<uint32_t>(row.c2[c]) << 2);
    }
    FENKJ_YcbcrWriteOutput(d, out, destinationWidth(d, static_cast<int32_t>(words)));
}

// The four-point region path: rows are mapped by the output row, and only the
// region's rows (at most its height, at most its width) are written.
void regionFourPointRow(JpegDecoder* d, const SourceRow& row, const Span& sp) {
    const DecInfo* ctx = d->decInfo;
    const int32_t x0 = resampledWindowColumn(d, ctx->regionX & regionXMask(d->xMaskIndex));
    const int64_t t = static_cast<int64_t>(d->finalHeight) * d->outputRow / sp.sh;
    int32_t sw = sp.sw;
    int32_t readable = readableSamples(d, x0);
    if (sw > readable) sw = readable;
    if (sw <= 0) return;
    downscaleRow(d, sw, sp.sh, sp.tw, sp.th, d->sourceRow, yccAt(row, x0), [&](const uint32_t* done) {
        if (t >= ctx->regionY && d->regionRowsWritten < static_cast<uint32_t>(ctx->regionHeight)) {
            FENKJ_YcbcrWriteOutput(d, done, destinationWidth(d, sp.tw));
            d->regionRowsWritten += 1;
        }
    });
}

void partialDriver(JpegDecoder* d, uint32_t rowCount, bool fastBound) {
    if (rowCount > 0) {
        // The region drivers take one row per call.
        SourceRow row = sourceRow(d, 0);
        if (d->oneToOne != 0) {
            writeRegionRow(d, row);
        } else if (d->decInfo->regionMap != nullptr && !resampledMapWindow(d)) {
            regionMapRow(d, row, fastBound);
        } else {
            Span sp = resampleSpan(d);
            if (sp.valid && d->accumRows[0] != nullptr && d->accumRows[1] != nullptr) regionFourPointRow(d, row, sp);
        }
        d->sourceRow += 1;
    }
    d->driverRepeat = 0;
}

}  // namespace

extern "C" {

void FENKJ_DoYcbcrToRgb(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    const Span sp = resampleSpan(d);
    const bool resample = d->oneToOne == 0 && sp.valid && d->accumRows[0] != nullptr && d->accumRows[1] != nullptr;
    for (uint32_t i = 0; i < rowCount; ++i) {
        SourceRow row = sourceRow(d, i);
        const int64_t r = static_cast<int64_t>(d->sourceRow) - sp.y0;
        if (d->oneToOne != 0) {
            if (sp.valid) writeWholeRow(d, row, r, sp);
        } else if (resample && r >= 0 && r < sp.sh) {
            downscaleRow(d, sp.sw, sp.sh, sp.tw, sp.th, r, yccAt(row, sp.x0),
                         [d, &sp](const uint32_t* done) { FENKJ_YcbcrWriteOutput(d, done, sp.tw); });
        }
        d->sourceRow += 1;
    }
    d->driverRepeat = 0;
}

void FENKJ_DoYcbcrToRgb_Partial(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    partialDriver(d, rowCount, false);
}

void FENKJ_DoFastYcbcrToRgb_Partial(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    partialDriver(d, rowCount, true);
}

void FENKJ_DoYcbcrToUpscaleRgb(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    if (rowCount == 0) {
        d->checkpointRows[1] = d->checkpointRows[2] = 0;
        d->driverRepeat = 0;
        return;
    }
    const Span sp = resampleSpan(d);
    bool again = false;
    if (sp.valid && d->accumRows[0] != nullptr && d->accumRows[1] != nullptr) {
        if (d->sourceRow == 0) startUpscaleTrackers(d, sp.sh, sp.th, sp.y0);
        const int32_t width = destinationWidth(d, sp.tw);
        again = upscaleRow(d, sp.sw, sp.tw, sp.sh, sp.th, yccAt(sourceRow(d, 0), sp.x0),
                           [d, width](const uint32_t* done) { FENKJ_YcbcrWriteOutput(d, done, width); });
    }
    d->sourceRow += 1;
    d->driverRepeat = again ? 1 : 0;
}

}  // extern "C"
