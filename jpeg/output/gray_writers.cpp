// Row writers of gray images: full-size rows of samples and resampled accumulator
// rows, in every format with a gray layout (chroma 128 in the YUV formats).
#include "jpeg/output/yuv_rows.h"
#include "jpeg/output/output.h"

using namespace kavro_output;

namespace {

// Writes n pixels whose three components come from rgb(j); false for a format
// without a packed gray layout.
template <class Rgb>
bool writePackedGray(JpegDecoder* d, int32_t n, Rgb rgb) {
    uint32_t f = d->outputFormat == kRgb565b ? static_cast<uint32_t>(kRgb565) : d->outputFormat;
    if (f != kRgb565 && f != kRgba && f != kBgra) return false;
    withPackedLayout(f, [&](auto layout) {
        using L = decltype(layout);
        uint8_t* out = d->outPixels;
        const ptrdiff_t step = pixelBytes<L>(d);
        for (int32_t j = 0; j < n; ++j, out += step) {
            int c[3];
            rgb(j, c);
            L::store(out, c[0], c[1], c[2]);
        }
    });
    d->outPixels += d->rowStep;
    return true;
}

template <class Luma>
void writeGrayRow(JpegDecoder* d, int32_t n, Luma luma) {
    if (d->outputFormat == kGray) {
        for (int32_t j = 0; j < n; ++j) d->outPixels[j] = static_cast<uint8_t>(luma(j));
        d->outPixels += planePitch(d);
        return;
    }
    auto neutral = [](int32_t) { return 128; };
    writeSubsampledYuvRow(d, n, luma, neutral, neutral);
}

}  // namespace

namespace kavro_output {

// The mask index of a full-size region decode without a map, whose rows start at a
// group of four MCUs: 16 for MCUs 16 samples wide, 17 for 8.
int32_t wholeMcuGroupMask(const JpegDecoder* d) { return d->mcuWidth > 8 ? 16 : 17; }

int32_t grayRowStart(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    const int32_t rx = ctx->regionX;
    int32_t mask;
    if (d->cloneLevel != 0) mask = regionXMask(mapXMaskIndex(ctx->sampleSize));
    else if (ctx->regionMode != 0) mask = regionXMask(d->xMaskIndex != 0 ? d->xMaskIndex : wholeMcuGroupMask(d));
    else return 0;
    // An even mask leaves the odd column of an odd region start to be added, in every
    // output format (as the YCbCr writers do).
    return (rx & mask) + ((mask & 1) == 0 ? (rx & 1) : 0);
}

int32_t regionRowStart(const JpegDecoder* d) {
    if (d->colorSpace == FENKJ_CS_GRAY) return grayRowStart(d);
    const int32_t rx = d->decInfo->regionX;
    return (rx & regionXMask(d->xMaskIndex)) + (rx & 1);
}

}  // namespace kavro_output

extern "C" {

void FENKJ_GrayWriteOutput1to1(JpegDecoder* d, const uint8_t* row, int32_t width) {
    const int32_t n = width > 0 ? width : 0;
    const uint8_t* g = row + grayRowStart(d);
    if (!writePackedGray(d, n, [g](int32_t j, int c[3]) { c[0] = c[1] = c[2] = g[j]; }))
        writeGrayRow(d, n, [g](int32_t j) { return g[j]; });
    d->outputRowCounter += 1;
}

void FENKJ_GrayWriteOutput(JpegDecoder* d, const uint32_t* row, int32_t width) {
    const int32_t n = width > 0 ? width : 0;
    if (!writePackedGray(d, n, [row](int32_t j, int c[3]) {
            c[0] = accumY(row[j]);
            c[1] = accumCb(row[j]);
            c[2] = accumCr(row[j]);
        }))
        writeGrayRow(d, n, [row](int32_t j) { return accumY(row[j]); });
    d->outputRowCounter += 1;
}

}  // extern "C"
