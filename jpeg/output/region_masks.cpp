// Region masks and the geometry the colour drivers resample in.
#include "jpeg/output/output_common.h"
#include "jpeg/output/output.h"

extern "C" {

// Indexed through regionXMask. Entries 1, 2, 4 and 8 hold 16 / index - 2, so their bit 0 is clear:
// with index 2 the mask is 6, and column 13 AND 6 gives 4.
const int32_t FENKJ_RegionXMaskTbl[FENKJ_REGION_XMASK_ENTRIES] = {
    0, 14, 6, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 62, 30, 63, 31, 6, 3, 1};

// By rows per direct-writer call: with two rows a region's first row is made even.
const int32_t FENKJ_RegionRowMaskTbl[5] = {0, -1, -2, -1, -1};

}  // extern "C"

namespace kavro_output {

// Callers must test `valid` before using the other fields: it is false when a size is zero or
// negative, an origin is negative, or no sample is readable from x0 on.
Span resampleSpan(const JpegDecoder* d) {
    Span s;
    s.sw = d->spanWidth;
    s.sh = d->spanHeight;
    s.x0 = d->cropX;
    s.y0 = d->cropY;
    // The accumulator rows hold outputWidth words.
    s.tw = d->finalWidth < d->outputWidth ? d->finalWidth : d->outputWidth;
    s.th = d->finalHeight;
    s.valid = s.sw > 0 && s.sh > 0 && s.tw > 0 && s.th > 0 && s.x0 >= 0 && s.y0 >= 0;
    if (s.valid) {
        // Never read past the decoded rows.
        int32_t readable = readableSamples(d, s.x0);
        // Only the source width shrinks; tw stays, so the remaining samples are spread over the
        // same target pixels.
        if (s.sw > readable) s.sw = readable;
        s.valid = s.sw > 0;
    }
    return s;
}

// The finalWidth test also protects the division in resampledWindowColumn, which relies on this
// result.
bool resampledMapWindow(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    return ctx != nullptr && ctx->regionMap != nullptr && ctx->regionMode != 0 && ctx->sampleSize > 8 &&
           d->cloneLevel != 0 && d->oneToOne == 0 && d->scaleShift == 3 && d->scaleNumerator == 1 &&
           d->markerRecord != nullptr && d->markerRecord->frameKind == 2 && d->finalWidth > 0;
}

int32_t resampledWindowColumn(const JpegDecoder* d, int32_t fallback) {
    const DecInfo* ctx = d->decInfo;
    const uint32_t s = d->scaleShift;
    if (resampledMapWindow(d)) {
        const int64_t x = ctx->regionX;
        // Products are 64-bit so that a large x cannot overflow. With sample size 16, x 150, span
        // 399 and final width 200, first is 299 and the rows start at 300; the result -1 is
        // rejected for `fallback`.
        const int64_t first = x * d->spanWidth / d->finalWidth;
        const int64_t start = first - ((x * (ctx->sampleSize / 8)) & ~int64_t{1});
        return start >= 0 && start <= INT32_MAX ? static_cast<int32_t>(start) : fallback;
    }
    if (ctx == nullptr || ctx->regionMode == 0 || ctx->regionMap != nullptr || d->oneToOne != 0 || s < 1 || s > 3 ||
        d->scaleNumerator != 1 || d->finalWidth <= 0)
        return fallback;
    // Indexed by scaleShift: 1/2 clears three low bits of x, 1/4 two, 1/8 one. For shift 2, x 103,
    // span 300 and final width 200, first is 154, the band starts at 100, and the result is 54.
    static const int64_t kBandMask[4] = {0, -8, -4, -2};
    const int64_t x = ctx->regionX;
    const int64_t first = x * d->spanWidth / d->finalWidth;
    const int64_t start = first - (x & kBandMask[s]);
    return start >= 0 && start <= INT32_MAX ? static_cast<int32_t>(start) : fallback;
}

// A region width of zero or less sets no limit.
int32_t destinationWidth(const JpegDecoder* d, int32_t targetWidth) {
    const DecInfo* ctx = d->decInfo;
    if (ctx != nullptr && ctx->regionMode != 0 && ctx->regionWidth > 0 && ctx->regionWidth < targetWidth)
        return ctx->regionWidth;
    return targetWidth;
}

uint32_t destinationRows(const JpegDecoder* d) {
    // The row limit stands in for a finalHeight that is not positive; a limit of zero or less does
    // not cap it.
    int64_t limit = d->finalHeight > 0 ? d->finalHeight : d->outputRowLimit;
    if (d->outputRowLimit > 0 && d->outputRowLimit < limit) limit = d->outputRowLimit;
    const DecInfo* ctx = d->decInfo;
    if (ctx != nullptr && ctx->regionMode != 0 && ctx->regionHeight > 0 && ctx->regionHeight < limit)
        limit = ctx->regionHeight;
    return limit > 0 ? static_cast<uint32_t>(limit) : 0;
}

// Needs a non-null decInfo. With scaledWidth 100, regionX 90 and regionWidth 16, the result is 10.
int32_t regionColumnsInPicture(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    int64_t w = ctx->regionWidth;
    if (ctx->regionMode == 0) return ctx->regionWidth;
    const int64_t inside = static_cast<int64_t>(d->scaledWidth) - ctx->regionX;
    if (w > inside) w = inside;
    return w > 0 ? static_cast<int32_t>(w) : 0;
}

int32_t readableSamples(const JpegDecoder* d, int32_t start) {
    const Upsampler* up = d->upsampler;
    const MainBuffer* mb = d->mainBuffer;
    if (up == nullptr || mb == nullptr || start < 0) return 0;
    int n = d->componentCount < 3 ? 1 : 3;
    int64_t width = INT32_MAX;
    for (int c = 0; c < n; ++c) {
        // The narrowest component decides, since one column index reads all three; a zero
        // colorBufWidth falls back to the main buffer's row width.
        int64_t w = up->colorBufWidth[c] != 0 ? up->colorBufWidth[c] : mb->sampleRowWidth[c];
        if (w < width) width = w;
    }
    width -= start;
    return width > 0 ? static_cast<int32_t>(width) : 0;
}

}  // namespace kavro_output
