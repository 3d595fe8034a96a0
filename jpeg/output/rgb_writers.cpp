// Row writers of RGB-family pixels: the full-size writer of RGB images and the writer
// of resampled rows (R, G and B sums in PackedAccumRow words) that the RGB, CMYK and
// YCCK resampling drivers share.
#include "jpeg/output/rgb_family.h"

using namespace kavro_output;

namespace {

// The row of the decoder's format in the writer table; null for a format no writer
// lays out.
const FormatWriters* formatRow(const JpegDecoder* d) { return formatWriters(d->outputFormat); }

}  // namespace

namespace kavro_output {

int32_t readableAllComponents(const JpegDecoder* d, int32_t start) {
    const Upsampler* up = d->upsampler;
    const MainBuffer* mb = d->mainBuffer;
    if (up == nullptr || mb == nullptr || start < 0) return 0;
    const int n = d->componentCount < 4 ? d->componentCount : 4;
    int64_t width = INT32_MAX;
    for (int c = 0; c < n; ++c) {
        const int64_t w = up->colorBufWidth[c] != 0 ? up->colorBufWidth[c] : mb->sampleRowWidth[c];
        if (w < width) width = w;
    }
    width -= start;
    return width > 0 ? static_cast<int32_t>(width) : 0;
}

int32_t regionWindowColumn(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    if (ctx == nullptr || ctx->regionMode == 0 || ctx->regionX <= 0 || d->mcuWidth == 0) return 0;
    // The region decode keeps MCU columns from a multiple of four MCUs on.
    const uint32_t startColumn = (static_cast<uint32_t>(ctx->regionX) / d->mcuWidth) & ~3u;
    return ctx->regionX - static_cast<int32_t>(startColumn * d->mcuWidth);
}

// The column of a region's first pixel by the layout's mask: the reduced scales'
// masks are even and drop bit 0 of an odd regionX, which belongs to the pixel.
int32_t maskedRegionColumn(const JpegDecoder* d) {
    const int32_t rx = d->decInfo != nullptr ? d->decInfo->regionX : 0;
    return rx & (regionXMask(d->xMaskIndex) | 1);
}

int32_t rgbFullSizeStart(const JpegDecoder* d) {
    // A reduced-scale region decode without a map keeps its columns from x with the
    // scale's alignment bits cleared, not from a group of four MCUs.
    const DecInfo* ctx = d->decInfo;
    if (ctx != nullptr && ctx->regionMode != 0 && ctx->regionMap == nullptr && d->scaleShift != 0)
        return maskedRegionColumn(d);
    // A clone of a map keeps its columns from the MCU its snapshot starts at, by the
    // clone's mask, as the YCbCr and gray writers read them.
    if (d->cloneLevel != 0) return maskedRegionColumn(d);
    return regionWindowColumn(d);
}

int32_t cmykFullSizeStart(const JpegDecoder* d) {
    // Every component of a pixel comes from the region's own column, in the packed
    // and the YUV layouts alike.
    return maskedRegionColumn(d);
}

}  // namespace kavro_output

extern "C" {

void FENKJ_RGBWriteOutput1to1(JpegDecoder* d, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                              int32_t width) {
    const int32_t n = width > 0 ? width : 0;
    const int32_t x0 = rgbFullSizeStart(d);
    const uint8_t *pr = r + x0, *pg = g + x0, *pb = b + x0;
    auto rgb = [pr, pg, pb](int32_t j, int c[3]) {
        c[0] = pr[j];
        c[1] = pg[j];
        c[2] = pb[j];
    };
    const FormatWriters* row = formatRow(d);
    if (row != nullptr && row->rgbFullSize) {
        if (row->packedBytes != 0) writePackedRgbRow(d, n, rgb);
        else writeYuvFromRgb(d, n, rgb);
    }
    d->outputRowCounter += 1;
}

void FENKJ_RGBWriteOutput(JpegDecoder* d, const uint32_t* row, int32_t width) {
    const int32_t n = width > 0 ? width : 0;
    const uint32_t f = d->outputFormat;
    const FormatWriters* format = formatRow(d);
    if (format == nullptr || !format->rgbResampled) {
        // A format this writer does not lay out: the row is only counted.
    } else if (format->packedBytes != 0) {
        writePackedRgbRow(d, n, [row](int32_t j, int c[3]) {
            c[0] = accumY(row[j]);
            c[1] = accumCb(row[j]);
            c[2] = accumCr(row[j]);
        });
    } else if (f == kI420 || f == kNv21) {
        // An odd region start reads the row from its second entry; the last pixel,
        // which has no entry of its own then, repeats the row's last entry.
        const int32_t shift = d->decInfo != nullptr && (d->decInfo->regionX & 1) != 0 ? 1 : 0;
        writeYuvFromRgb(d, n, [row, shift, n](int32_t j, int c[3]) {
            int32_t e = j + shift < n ? j + shift : n - 1;
            c[0] = accumY(row[e]);
            c[1] = accumCb(row[e]);
            c[2] = accumCr(row[e]);
        });
    }
    d->outputRowCounter += 1;
}

}  // extern "C"
