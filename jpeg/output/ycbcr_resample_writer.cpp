// Writes one completed PackedAccumRow of the YCbCr resampler: the mean Y, Cb and Cr
// of each word, converted or stored by the output format (the packed pixel loop is
// the kernel record's).
#include "jpeg/output/yuv_rows.h"
#include "jpeg/output/output.h"

using namespace kavro_output;

extern "C" {

void FENKJ_YcbcrWriteOutput(JpegDecoder* d, const uint32_t* row, int32_t count) {
    const int32_t n = count > 0 ? count : 0;
    const uint32_t f = d->outputFormat;
    const uint8_t* range = d->rangeLimit;
    auto luma = [row](int32_t j) { return accumY(row[j]); };
    auto cbPair = [row](int32_t k) { return accumCb(row[2 * k]); };
    auto crPair = [row](int32_t k) { return accumCr(row[2 * k]); };
    if (f == kRgb565 || f == kRgba || f == kBgra) {
        withPackedLayout(f, [&](auto layout) {
            using L = decltype(layout);
            // Unrotated RGB565 is written adjacent whatever pixelStep holds.
            ptrdiff_t step = f == kRgb565 && d->rotation == FENKJ_ROTATE_0 ? 2 : pixelBytes<L>(d);
            outputDsp().yccAccum[L::index](d->outPixels, step, row, n, range);
        });
        d->outPixels += d->rowStep;
    } else if (f == kYuv444p) {
        for (int32_t j = 0; j < n; ++j) {
            d->outPixels[j] = static_cast<uint8_t>(accumY(row[j]));
            d->outU[j] = static_cast<uint8_t>(accumCb(row[j]));
            d->outV[j] = static_cast<uint8_t>(accumCr(row[j]));
        }
        d->outPixels += planePitch(d);
        d->outU += planePitch(d);
        d->outV += planePitch(d);
    } else {
        writeSubsampledYuvRow(d, n, luma, cbPair, crPair);
    }
    d->outputRowCounter += 1;
}

}  // extern "C"
