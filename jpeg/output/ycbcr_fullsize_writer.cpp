// One output row from one row each of Y, Cb and Cr at full sampling, in any format
// with a YCbCr layout; the packed pixel loop is the kernel record's.
#include "jpeg/output/yuv_rows.h"
#include "jpeg/output/output.h"

using namespace kavro_output;

extern "C" {

void FENKJ_YcbcrWriteOutput1to1(JpegDecoder* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                int32_t width) {
    const int32_t n = width > 0 ? width : 0;
    const int32_t rx = d->decInfo->regionX;
    const uint32_t f = d->outputFormat;
    const uint8_t* range = d->rangeLimit;
    if (f == kRgb565 || f == kRgba || f == kBgra || f == kArgb) {
        const int32_t s = (rx & regionXMask(d->xMaskIndex)) + (rx & 1);
        withPackedLayout(f, [&](auto layout) {
            using L = decltype(layout);
            uint8_t* const out[2] = {d->outPixels, d->outPixels};
            const uint8_t* const luma[2] = {y, y};
            outputDsp().yccFull[L::index](out, pixelBytes<L>(d), luma, cb, cr, s, n, 1, range);
        });
        d->outPixels += d->rowStep;
    } else if (f == kI420 || f == kNv21 || f == kNv12) {
        // Luma starts one column further for an odd region start; chroma does not.
        const int32_t m = rx & regionXMask(d->decInfo->sampleSize);
        const uint8_t* ly = y + m + (rx & 1);
        writeSubsampledYuvRow(
            d, n, [&](int32_t j) { return ly[j]; }, [&](int32_t k) { return cb[m + 2 * k]; },
            [&](int32_t k) { return cr[m + 2 * k]; });
    } else if (f == kYuv422p || f == kYuyv) {
        writeSubsampledYuvRow(
            d, n, [&](int32_t j) { return y[j]; }, [&](int32_t k) { return cb[2 * k]; },
            [&](int32_t k) { return cr[2 * k]; });
    } else if (f == kYuv440p) {
        const int32_t m = rx & regionXMask(d->decInfo->sampleSize);
        KAVROFENK_OsMemcpy(d->outPixels, y + m + (rx & 1), static_cast<size_t>(n));
        if ((d->outputRowCounter & 1) == 0) {
            KAVROFENK_OsMemcpy(d->outU, cb + m, static_cast<size_t>(n));
            KAVROFENK_OsMemcpy(d->outV, cr + m, static_cast<size_t>(n));
            d->outU += d->requestedWidth;
            d->outV += d->requestedWidth;
        }
        d->outPixels += d->requestedWidth;
    } else if (f == kYuv444p) {
        KAVROFENK_OsMemcpy(d->outPixels, y, static_cast<size_t>(n));
        KAVROFENK_OsMemcpy(d->outU, cb, static_cast<size_t>(n));
        KAVROFENK_OsMemcpy(d->outV, cr, static_cast<size_t>(n));
        d->outPixels += d->requestedWidth;
        d->outU += d->requestedWidth;
        d->outV += d->requestedWidth;
    }
    d->outputRowCounter += 1;
}

}  // extern "C"
