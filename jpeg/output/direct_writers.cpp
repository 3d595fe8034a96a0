// Direct merged writers: finished pixels straight from the decoded luma and chroma
// rows of the four simple sampling layouts, the chroma expanded on the fly. A call
// covers one luma row (4:4:4, H2V1) or two (4:2:0, H1V2) with the chroma row that
// belongs to them; the three chroma offsets are computed once per chroma sample.
// The RGB pixel loops are the kernel record's (output_dsp.h); these writers place the
// call's rows and keep the decoder's position.
#include "jpeg/output/output_common.h"
#include "jpeg/output/output.h"

using namespace kavro_output;

namespace {

enum class Family { k420, kH2V1, kH1V2, k444 };

constexpr bool twoRows(Family f) { return f == Family::k420 || f == Family::kH1V2; }
constexpr bool halfChroma(Family f) { return f == Family::k420 || f == Family::kH2V1; }

// Where the call's pixels come from: the first luma column and the luma rows written.
struct CallRows {
    int32_t s0;            // first luma column
    const uint8_t* y[2];   // luma rows to write, in output order
    int count;             // 1 or 2
    bool chromaForOddEnd;  // 2-row YUV: the lone last row of an odd-start region
    bool lonelyFirst;      // 2-row YUV: the first call of an odd-start region
};

template <Family F>
CallRows callRows(const JpegDecoder* d, const uint8_t* y0, const uint8_t* y1) {
    const DecInfo* ctx = d->decInfo;
    CallRows c;
    c.s0 = (ctx->regionX & regionXMask(d->xMaskIndex)) + (ctx->regionX & 1);
    c.chromaForOddEnd = false;
    c.lonelyFirst = false;
    c.y[0] = y0;
    c.y[1] = y1;
    c.count = 1;
    if (twoRows(F)) {
        const int64_t line = d->outputRow;
        // A region reaching past the picture's last row ends with the picture.
        int64_t end = static_cast<int64_t>(ctx->regionY) + ctx->regionHeight;
        if (ctx->regionMode != 0 && end > d->scaledHeight) end = d->scaledHeight;
        if (line < ctx->regionY) {
            c.y[0] = y1;  // only the second row lies inside the region
            c.lonelyFirst = true;
        } else if (line + 1 == end) {
            c.chromaForOddEnd = (ctx->regionY & 1) != 0;
        } else {
            c.count = 2;
        }
    }
    return c;
}

template <Family F>
inline int32_t chromaIndex(int32_t x) {
    return halfChroma(F) ? x >> 1 : x;
}

// RGB members: the call's luma rows and their chroma row through the kernel record.
template <Family F, class L>
void directRgb(JpegDecoder* d, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr,
               int32_t width) {
    const CallRows c = callRows<F>(d, y0, y1);
    const int32_t n = width > 0 ? width : 0;
    const OutputDsp& dsp = outputDsp();
    const YccRowsFn kernel = halfChroma(F) ? dsp.yccHalf[L::index] : dsp.yccFull[L::index];
    uint8_t* const out[2] = {d->outPixels, c.count == 2 ? d->outPixels + d->rowStep : d->outPixels};
    const uint8_t* const luma[2] = {c.y[0], c.y[c.count - 1]};
    kernel(out, pixelBytes<L>(d), luma, cb, cr, c.s0, n, c.count, d->rangeLimit);
    d->outPixels += static_cast<ptrdiff_t>(c.count) * d->rowStep;
    d->outputRowCounter += static_cast<uint32_t>(c.count);
}

// The chroma sample of pair k (pixels 2k, 2k + 1) of the subsampled YUV outputs.
template <Family F>
inline uint8_t pairChroma(const uint8_t* plane, int32_t s0, int32_t k, int32_t n, bool average) {
    int32_t x = s0 + 2 * k;
    if (F == Family::k444 && average && 2 * k + 1 < n) return static_cast<uint8_t>((plane[x] + plane[x + 1]) >> 1);
    return plane[chromaIndex<F>(x)];
}

// One chroma row of I420 or NV21, then the chroma pointers move on by one row.
template <Family F>
void chromaRow(JpegDecoder* d, const uint8_t* cb, const uint8_t* cr, int32_t s0, int32_t n) {
    const int32_t pairs = (n + 1) / 2;
    uint8_t* u = d->outU;
    if (d->outputFormat == kI420) {
        uint8_t* v = d->outV;
        for (int32_t k = 0; k < pairs; ++k) {
            u[k] = pairChroma<F>(cb, s0, k, n, true);
            v[k] = pairChroma<F>(cr, s0, k, n, true);
        }
        d->outU += halfPitch(d->rowStep);
        d->outV += halfPitch(d->rowStep);
    } else {
        for (int32_t k = 0; k < pairs; ++k) {
            u[2 * k] = pairChroma<F>(cr, s0, k, n, false);
            u[2 * k + 1] = pairChroma<F>(cb, s0, k, n, false);
        }
        d->outU += nvChromaPitch(d->rowStep);
    }
}

inline void copyLuma(uint8_t* dst, const uint8_t* src, int32_t n) {
    if (n > 0) KAVROFENK_OsMemcpy(dst, src, static_cast<size_t>(n));
}

// Generic members: I420 and NV21 (and planar 4:4:4 from the 4:2:0 and 4:4:4
// layouts); other formats only advance the position.
template <Family F>
void directYuv(JpegDecoder* d, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr,
               int32_t width) {
    const CallRows c = callRows<F>(d, y0, y1);
    const int32_t n = width > 0 ? width : 0;
    const uint32_t f = d->outputFormat;
    const uint32_t counted = twoRows(F) ? 2 : 1;
    if (f == kI420 || f == kNv21) {
        const int32_t stride = d->rowStep;
        if (!twoRows(F)) {
            copyLuma(d->outPixels, c.y[0] + c.s0, n);
            if ((d->outputRowCounter & 1) == 0) chromaRow<F>(d, cb, cr, c.s0, n);
            d->outPixels += stride;
        } else {
            for (int r = 0; r < c.count; ++r) copyLuma(d->outPixels + r * stride, c.y[r] + c.s0, n);
            if (!c.chromaForOddEnd) chromaRow<F>(d, cb, cr, c.s0, n);
            d->outPixels += c.lonelyFirst ? stride : 2 * static_cast<ptrdiff_t>(stride);
        }
    } else if (f == kYuv444p && (F == Family::k420 || F == Family::k444)) {
        const int32_t pitch = d->decInfo->regionWidth;
        for (int r = 0; r < c.count; ++r) {
            copyLuma(d->outPixels, c.y[r] + c.s0, n);
            uint8_t* u = d->outU;
            uint8_t* v = d->outV;
            for (int32_t j = 0; j < n; ++j) {
                int32_t x = chromaIndex<F>(c.s0 + j);
                u[j] = cb[x];
                v[j] = cr[x];
            }
            d->outPixels += pitch;
            d->outU += pitch;
            d->outV += pitch;
        }
    } else {
        d->outPixels += static_cast<ptrdiff_t>(counted) * d->rowStep;
    }
    d->outputRowCounter += counted;
}

}  // namespace

#define FENKJ_DIRECT_WRITERS(prefix, family)                                                              \
    void prefix(JpegDecoder* d, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb, const uint8_t* cr, \
                int32_t width) {                                                                          \
        directYuv<family>(d, y0, y1, cb, cr, width);                                                      \
    }                                                                                                     \
    void prefix##_toRGB565(JpegDecoder* d, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,        \
                           const uint8_t* cr, int32_t width) {                                            \
        directRgb<family, Rgb565>(d, y0, y1, cb, cr, width);                                              \
    }                                                                                                     \
    void prefix##_toRGBA8888(JpegDecoder* d, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,      \
                             const uint8_t* cr, int32_t width) {                                          \
        directRgb<family, Rgba8888>(d, y0, y1, cb, cr, width);                                            \
    }                                                                                                     \
    void prefix##_toBGRA8888(JpegDecoder* d, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,      \
                             const uint8_t* cr, int32_t width) {                                          \
        directRgb<family, Bgra8888>(d, y0, y1, cb, cr, width);                                            \
    }

extern "C" {

FENKJ_DIRECT_WRITERS(FENKJ_YcbcrWriteOutput1to1_YUV420, Family::k420)
FENKJ_DIRECT_WRITERS(FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1, Family::kH2V1)
FENKJ_DIRECT_WRITERS(FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2, Family::kH1V2)
FENKJ_DIRECT_WRITERS(FENKJ_YcbcrWriteOutput1to1_YUV444, Family::k444)

}  // extern "C"
