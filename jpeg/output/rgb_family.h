// Pieces shared by the outputs whose pixels are RGB before packing: three-component
// RGB images and four-component CMYK and YCCK images. The pixel conversions, the row
// layouts, where a full-size region row starts, and the colour drivers that feed the
// full-size writers or the four-point resampler.
#pragma once

#include "jpeg/output/four_point.h"
#include "jpeg/output/output_formats.h"
#include "jpeg/output/yuv_rows.h"

namespace kavro_output {

// The JFIF matrix in 12-bit fixed point, floored; every result lies in 0..255.
inline int rgbToY(int r, int g, int b) { return (1225 * r + 2404 * g + 467 * b) >> 12; }
inline int rgbToU(int r, int g, int b) { return ((-691 * r - 1357 * g + 2048 * b) >> 12) + 128; }
inline int rgbToV(int r, int g, int b) { return ((2048 * r - 1715 * g - 333 * b) >> 12) + 128; }

// A CMYK pixel as stored (no inversion): each colour scaled by k / 255, truncated.
inline void cmykToRgb(int c, int m, int y, int k, int rgb[3]) {
    rgb[0] = c * k / 255;
    rgb[1] = m * k / 255;
    rgb[2] = y * k / 255;
}

// A YCCK pixel with its samples uncentred: the centring on 128 is folded into the
// constants 433, 120 and 481, the range table clamps, and k scales by (v k) >> 8.
inline void ycckToRgb(const uint8_t* range, int y, int cb, int cr, int k, int rgb[3]) {
    const int r = range[433 - (y + ((91881 * cr) >> 16))];
    const int g = range[120 - (y + ((-22554 * cb - 46802 * cr) >> 16))];
    const int b = range[481 - (y + ((116130 * cb) >> 16))];
    rgb[0] = (r * k) >> 8;
    rgb[1] = (g * k) >> 8;
    rgb[2] = (b * k) >> 8;
}

// Writes n packed pixels whose R, G, B come from rgb(j, c).
template <class Rgb>
inline void writePackedRgbRow(JpegDecoder* d, int32_t n, Rgb rgb) {
    const uint32_t f = d->outputFormat == kRgb565b ? static_cast<uint32_t>(kRgb565) : d->outputFormat;
    withPackedLayout(f, [&](auto layout) {
        using L = decltype(layout);
        uint8_t* out = d->outPixels;
        const ptrdiff_t step = pixelBytes<L>(d);
        int c[3];
        if (step == L::bytes) {
            for (int32_t j = 0; j < n; ++j, out += L::bytes) {
                rgb(j, c);
                L::store(out, c[0], c[1], c[2]);
            }
        } else {
            for (int32_t j = 0; j < n; ++j, out += step) {
                rgb(j, c);
                L::store(out, c[0], c[1], c[2]);
            }
        }
    });
    d->outPixels += d->rowStep;
}

// The YUV layouts of n pixels whose R, G, B come from rgb(j, c): every pixel's Y,
// and per pixel pair the U and V of its first pixel.
template <class Rgb>
inline void writeYuvFromRgb(JpegDecoder* d, int32_t n, Rgb rgb) {
    auto luma = [&](int32_t j) {
        int c[3];
        rgb(j, c);
        return rgbToY(c[0], c[1], c[2]);
    };
    auto u = [&](int32_t k) {
        int c[3];
        rgb(2 * k, c);
        return rgbToU(c[0], c[1], c[2]);
    };
    auto v = [&](int32_t k) {
        int c[3];
        rgb(2 * k, c);
        return rgbToV(c[0], c[1], c[2]);
    };
    writeSubsampledYuvRow(d, n, luma, u, v);
}

// Samples every component row holds from column `start` on (0 when none).
int32_t readableAllComponents(const JpegDecoder* d, int32_t start);

// The column of the decoded rows that holds the first pixel of a full-size region:
// the region's left edge less where the region decode placed its first decoded
// column (0 outside region decoding).
int32_t regionWindowColumn(const JpegDecoder* d);

// Columns the full-size writers read ahead of the row pointers they are given: the
// RGB writer starts at the region's column; the CMYK and YCCK writers at the masked
// region column with its bit 0 kept, all four components from the same column.
int32_t rgbFullSizeStart(const JpegDecoder* d);
int32_t cmykFullSizeStart(const JpegDecoder* d);

// The component rows of the source row `i` of a driver call.
struct FamilyRows {
    const uint8_t* c[4];
};
inline FamilyRows familyRows(const JpegDecoder* d, uint32_t i) {
    const Upsampler* up = d->upsampler;
    const int32_t r = up->nextRowOut + static_cast<int32_t>(i);
    FamilyRows rows{};
    for (int k = 0; k < 4; ++k) rows.c[k] = k < d->componentCount ? up->colorBuf[k][r] : up->colorBuf[0][r];
    return rows;
}

// One source sample of a pixel in the packed accumulator form.
inline uint32_t packSample(int r, int g, int b) {
    return (static_cast<uint32_t>(r) << 20) | (static_cast<uint32_t>(g) << 10) | static_cast<uint32_t>(b);
}

// One colour family for the drivers: Family::write1to1 (the full-size writer),
// Family::pixel (a pixel as R, G, B), Family::wholeSource (the four-point source of
// a whole-image row from column x0), Family::fullSizeReach (columns the full-size
// writer reads ahead of the row pointers it is given) and Family::regionColumn (the
// first column of a resampled region row).
template <class Family>
struct FamilySample {
    const JpegDecoder* d;
    FamilyRows rows;
    int32_t x0;
    int32_t last = INT32_MAX;  // columns past it read the last one
    uint32_t operator()(int32_t x) const {
        int rgb[3];
        Family::pixel(d, rows, x0 + (x < last ? x : last), rgb);
        return packSample(rgb[0], rgb[1], rgb[2]);
    }
};

inline bool haveAccumRows(const JpegDecoder* d) { return d->accumRows[0] != nullptr && d->accumRows[1] != nullptr; }

// Whole-image driver: full-size rows of the span, or the four-point downscaler.
template <class Family>
void familyWholeDriver(JpegDecoder* d, uint32_t rowCount) {
    const Span sp = resampleSpan(d);
    for (uint32_t i = 0; i < rowCount; ++i) {
        const FamilyRows rows = familyRows(d, i);
        const int64_t r = static_cast<int64_t>(d->sourceRow) - sp.y0;
        if (d->oneToOne != 0) {
            if (sp.valid && r >= 0 && r < d->finalHeight) {
                int32_t w = destinationWidth(d, sp.sw < sp.tw ? sp.sw : sp.tw);
                const int32_t readable = readableAllComponents(d, sp.x0) - Family::fullSizeReach(d);
                if (w > readable) w = readable;
                FamilyRows at = rows;
                for (auto& p : at.c) p += sp.x0;
                if (w > 0) Family::write1to1(d, at, w);
            }
        } else if (sp.valid && haveAccumRows(d) && r >= 0 && r < sp.sh) {
            int32_t sw = sp.sw;
            const int32_t readable = readableAllComponents(d, sp.x0);
            if (sw > readable) sw = readable;
            if (sw > 0)
                downscaleRow(d, sw, sp.sh, sp.tw, sp.th, r, Family::wholeSource(d, rows, sp.x0),
                             [d, &sp](const uint32_t* done) { FENKJ_RGBWriteOutput(d, done, sp.tw); });
        }
        d->sourceRow += 1;
    }
    d->driverRepeat = 0;
}

// Region driver: the region's full-size rows, or the four-point downscaler whose
// rows are written from the region's first row on, at most the region's height.
template <class Family>
void familyRegionDriver(JpegDecoder* d, uint32_t rowCount) {
    if (rowCount < 1) {
        d->driverRepeat = 0;
        return;
    }
    const DecInfo* ctx = d->decInfo;
    const FamilyRows rows = familyRows(d, 0);
    const int64_t line = d->outputRow;
    if (d->oneToOne != 0) {
        if (line >= ctx->regionY && line < static_cast<int64_t>(ctx->regionY) + ctx->regionHeight) {
            int32_t w = regionColumnsInPicture(d);
            const int32_t readable = readableAllComponents(d, 0) - Family::fullSizeReach(d);
            if (w > readable) w = readable;
            if (w > 0) Family::write1to1(d, rows, w);
        }
    } else {
        // The span keeps its geometry; a region column start beyond the decoded
        // row, or a span reaching past it, reads no further than the row's last
        // column.
        const Span sp = resampleSpan(d);
        const int64_t x0 = static_cast<int64_t>(sp.x0) + Family::regionColumn(d);
        const int32_t readable = x0 >= 0 && x0 < INT32_MAX ? readableAllComponents(d, static_cast<int32_t>(x0)) : 0;
        const int32_t sw = d->spanWidth;
        if (sp.valid && sw > 0 && readable > 0 && haveAccumRows(d)) {
            const int64_t t = static_cast<int64_t>(d->finalHeight) * line / sp.sh;
            const FamilySample<Family> sample{d, rows, static_cast<int32_t>(x0), readable - 1};
            downscaleRow(d, sw, sp.sh, sp.tw, sp.th, d->sourceRow, sample, [&](const uint32_t* done) {
                if (t >= ctx->regionY && d->regionRowsWritten < static_cast<uint32_t>(ctx->regionHeight)) {
                    FENKJ_RGBWriteOutput(d, done, destinationWidth(d, sp.tw));
                    d->regionRowsWritten += 1;
                }
            });
        }
    }
    d->sourceRow += 1;
    d->driverRepeat = 0;
}

}  // namespace kavro_output
