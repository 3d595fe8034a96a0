// Colour drivers of gray images: full-size rows, the four-point downscaler (whole
// image and region) and the four-point upscaler. A gray sample travels through the
// accumulator as a pixel with three equal components.
#include "jpeg/output/four_point.h"
#include "jpeg/output/output.h"

using namespace kavro_output;

namespace {

// Feeds gray rows from the upsampler's first colour buffer to the row writers, directly or through
// the four-point resampler. sourceRow tracks progress and the accumulator rows hold half-finished
// target rows, so source rows have to arrive in order, top to bottom. The whole-image driver
// handles a batch of rows, the region and upscaling drivers one row per call. driverRepeat tells
// the caller whether the same row is wanted again, which only upscaling asks for.
const uint8_t* grayRow(const JpegDecoder* d, uint32_t i) {
    return d->upsampler->colorBuf[0][d->upsampler->nextRowOut + static_cast<int32_t>(i)];
}

bool haveAccumRows(const JpegDecoder* d) { return d->accumRows[0] != nullptr && d->accumRows[1] != nullptr; }

}  // namespace

extern "C" {

void FENKJ_DoGrayConvert(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    if (d->regionRecording != 0 || rowCount < 1) {
        d->driverRepeat = 0;
        return;
    }
    const Span sp = resampleSpan(d);
    for (uint32_t i = 0; i < rowCount; ++i) {
        const uint8_t* g = grayRow(d, i);
        // Negative for rows above the crop, which are skipped but still counted in sourceRow.
        const int64_t r = static_cast<int64_t>(d->sourceRow) - sp.y0;
        if (d->oneToOne != 0) {
            // The cover crop's rows and columns only.
            if (sp.valid && r >= 0 && r < d->finalHeight)
                FENKJ_GrayWriteOutput1to1(d, g + sp.x0, destinationWidth(d, sp.sw < sp.tw ? sp.sw : sp.tw));
        } else if (sp.valid && haveAccumRows(d) && r >= 0 && r < sp.sh) {
            // With sh 4 and th 2, source row 0 gives the first points of target row 0 and source
            // row 1 the second, so row 1 completes and writes it.
            downscaleRow(d, sp.sw, sp.sh, sp.tw, sp.th, r, graySource(g + sp.x0),
                         [d, &sp](const uint32_t* done) { FENKJ_GrayWriteOutput(d, done, sp.tw); });
        }
        d->sourceRow += 1;
    }
    d->driverRepeat = 0;
}

void FENKJ_DoGrayConvert_Partial(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    if (rowCount < 1) {
        d->driverRepeat = 0;
        return;
    }
    const DecInfo* ctx = d->decInfo;
    const uint8_t* g = grayRow(d, 0);
    const int64_t line = d->outputRow;
    if (d->oneToOne != 0) {
        if (line >= ctx->regionY && line < static_cast<int64_t>(ctx->regionY) + ctx->regionHeight) {
            int32_t w = regionColumnsInPicture(d);
            // Measured from cropX plus the region's start because the writer adds grayRowStart
            // itself; the pointer passed to it carries cropX alone.
            int32_t readable = readableSamples(d, d->cropX + grayRowStart(d));
            if (w > readable) w = readable;
            FENKJ_GrayWriteOutput1to1(d, g + d->cropX, w);
        }
    } else {
        const Span sp = resampleSpan(d);
        const int32_t x0 =
            sp.x0 + resampledWindowColumn(d, ctx->regionX & static_cast<int32_t>(d->snapshotInterval * d->mcuWidth - 1));
        int32_t sw = sp.sw;
        const int32_t readable = readableSamples(d, x0);
        if (sw > readable) sw = readable;
        if (sp.valid && sw > 0 && haveAccumRows(d)) {
            const int64_t t = static_cast<int64_t>(d->finalHeight) * line / sp.sh;
            downscaleRow(d, sw, sp.sh, sp.tw, sp.th, d->sourceRow, graySource(g + x0), [&](const uint32_t* done) {
                if (t >= ctx->regionY && d->regionRowsWritten < static_cast<uint32_t>(ctx->regionHeight)) {
                    FENKJ_GrayWriteOutput(d, done, destinationWidth(d, sp.tw));
                    d->regionRowsWritten += 1;
                }
            });
        }
    }
    d->sourceRow += 1;
    d->driverRepeat = 0;
}

void FENKJ_DoGrayUpscaleConvert(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    if (rowCount < 1) {
        d->checkpointRows[1] = d->checkpointRows[2] = 0;
        d->driverRepeat = 0;
        return;
    }
    const Span sp = resampleSpan(d);
    bool again = false;
    if (sp.valid && haveAccumRows(d)) {
        // sourceRow rises on repeated calls too, so the trackers are placed once and keep their
        // progress. With sh 2, th 4 and y0 0 they start at 0 and 1.
        if (d->sourceRow == 0) startUpscaleTrackers(d, sp.sh, sp.th, sp.y0);
        const int32_t width = destinationWidth(d, sp.tw);
        again = upscaleRow(d, sp.sw, sp.tw, sp.sh, sp.th, graySource(grayRow(d, 0) + sp.x0),
                           [d, width](const uint32_t* done) { FENKJ_GrayWriteOutput(d, done, width); });
    }
    d->sourceRow += 1;
    d->driverRepeat = again ? 1 : 0;
}

}  // extern "C"
