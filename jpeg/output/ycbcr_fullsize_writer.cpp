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
    } else {
        // The region's first decoded column: a region decode without a map decodes from
        // a whole group of MCUs left of the region (the layout's mask), a region clone
        // from its own start (the sample size's). Luma starts one column further for an
        // odd region start; the chroma of pixel pairs does not.
        const int32_t m =
            rx & regionXMask(d->cloneLevel != 0 ? mapXMaskIndex(d->decInfo->sampleSize) : d->xMaskIndex);
        const int32_t lx = m + (rx & 1);
        const uint8_t* ly = y + lx;
        if (f == kI420 || f == kNv21 || f == kNv12 || f == kYuv422p || f == kYuyv) {
            writeSubsampledYuvRow(
                d, n, [&](int32_t j) { return ly[j]; }, [&](int32_t k) { return cb[m + 2 * k]; },
                [&](int32_t k) { return cr[m + 2 * k]; });
        } else if (f == kYuv440p) {
            KAVROFENK_OsMemcpy(d->outPixels, ly, static_cast<size_t>(n));
            if ((d->outputRowCounter & 1) == 0) {
                KAVROFENK_OsMemcpy(d->outU, cb + lx, static_cast<size_t>(n));
                KAVROFENK_OsMemcpy(d->outV, cr + lx, static_cast<size_t>(n));
                d->outU += planePitch(d);
                d->outV += planePitch(d);
            }
            d->outPixels += planePitch(d);
        } else if (f == kYuv444p) {
            KAVROFENK_OsMemcpy(d->outPixels, ly, static_cast<size_t>(n));
            KAVROFENK_OsMemcpy(d->outU, cb + lx, static_cast<size_t>(n));
            KAVROFENK_OsMemcpy(d->outV, cr + lx, static_cast<size_t>(n));
            d->outPixels += planePitch(d);
            d->outU += planePitch(d);
            d->outV += planePitch(d);
        }
    }
    d->outputRowCounter += 1;
}

}  // extern "C"
