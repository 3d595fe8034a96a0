// Output geometry of a decode: the delivered size and fit, the power-of-two scale of
// the inverse DCT, the crop of a cover fit, the block sizes of per-component DCT
// scaling, and where every pixel goes in the caller's buffer (rotation, centring and
// the plane layout of the YUV formats). All products of caller sizes are formed in
// 64 bits, and no rectangle or plane is placed outside the caller's w x h buffer.
#include "codec/codec_math.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/output/output_formats.h"
#include "jpeg/control/control.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

constexpr uint32_t kFitMask = KAVROFENK_OPT_FIT_MASK;

// Packed formats and the formats some writer lays out, from the output stage's table.
bool isPacked(uint32_t format) {
    const kavro_output::FormatWriters* row = kavro_output::formatWriters(format);
    return row != nullptr && row->packedBytes != 0;
}
bool isKnownFormat(uint32_t format) { return kavro_output::formatWriters(format) != nullptr; }
bool isTwoBytePacked(uint32_t format) {
    const kavro_output::FormatWriters* row = kavro_output::formatWriters(format);
    return row != nullptr && row->packedBytes == 2;
}

// The scale shift chosen for an output size: the less reduced dimension decides, and
// the largest shift whose scaled size still covers the output is taken.
uint32_t shiftFor(int64_t ow, int64_t oh, int64_t W, int64_t H, int maxShift) {
    int64_t o, span;
    if (oh * W > ow * H) {
        o = oh;
        span = H;
    } else {
        o = ow;
        span = W;
    }
    for (int s = maxShift; s >= 1; --s)
        if (o <= ceilDiv(span, int64_t{1} << s)) return static_cast<uint32_t>(s);
    return 0;
}

// Other-dimension size of an aspect-keeping fit: ceil for the whole image, floor
// for a region clone; never 0.
int64_t scaledOther(int64_t a, int64_t b, int64_t c, bool floorDivision) {
    int64_t v = floorDivision ? (a * b) / c : ceilDiv(a * b, c);
    return v < 1 ? 1 : v;
}

struct Geometry {
    int64_t ow, oh;  // output size
    int64_t lw, lh;  // limits (the request as the image is oriented)
    bool fits;
    bool keptImageSize;  // a sample-size request larger than the image keeps the image's size
};

// Steps of the size choice shared by the whole-image and the region set-up.
void chooseOutput(JpegDecoder* d, DecInfo* ctx, DecodeRequest* req, bool region, Geometry* g) {
    const int64_t W = d->frameWidth, H = d->frameHeight;
    const int32_t sample = ctx->sampleSize;
    const bool quarterTurn = (d->rotation & FENKJ_ROTATE_QUARTER_BIT) != 0;
    const uint32_t fit = ctx->options & kFitMask;

    d->requestedWidth = req->requestedWidth;
    d->requestedHeight = req->requestedHeight;
    g->ow = req->requestedWidth;
    g->oh = req->requestedHeight;
    if (sample > 0) {
        if (d->decodeMode == FENKJ_MODE_THUMBNAIL && ctx->imageWidth <= req->requestedWidth &&
            ctx->imageHeight <= req->requestedHeight) {
            g->ow = d->requestedWidth = ctx->imageWidth;
            g->oh = d->requestedHeight = ctx->imageHeight;
        }
        if (g->ow == 0) g->ow = ceilDiv(W, sample);
        if (g->oh == 0) g->oh = ceilDiv(H, sample);
        g->lw = d->requestedWidth;
        g->lh = d->requestedHeight;
        if (quarterTurn && !(d->requestedWidth > g->oh && d->requestedHeight > g->ow)) {
            g->lw = d->requestedHeight;
            g->lh = d->requestedWidth;
        }
    } else {
        // Under a quarter turn the output is sized in the image's own orientation:
        // the request is swapped before it bounds the output, as it bounds the fit.
        if (quarterTurn) {
            g->ow = d->requestedHeight;
            g->oh = d->requestedWidth;
        }
        if (g->ow <= 0 || g->ow > W) g->ow = W;
        if (g->oh <= 0 || g->oh > H) g->oh = H;
        g->lw = quarterTurn ? d->requestedHeight : d->requestedWidth;
        g->lh = quarterTurn ? d->requestedWidth : d->requestedHeight;
    }
    if (g->lw < 1) g->lw = 1;
    if (g->lh < 1) g->lh = 1;

    d->scaleNumerator = 1;
    d->scaleShift = 0;
    g->fits = W <= g->lw && H <= g->lh;
    if (g->fits) {
        if (fit == KAVROFENK_OPT_FIT_EXACT) {
            g->ow = g->lw;
            g->oh = g->lh;
            d->oneToOne = (W == g->lw && H == g->lh) ? 1 : 0;
        } else {
            d->oneToOne = 1;
            // As without a sample size, an image inside the request is delivered at its
            // own size (no enlargement): the output is what the decode produces.
            if (sample > 0 && (g->ow != W || g->oh != H)) {
                g->ow = W;
                g->oh = H;
                g->keptImageSize = true;
            }
        }
        return;
    }
    const int64_t lw = g->lw, lh = g->lh;
    if (((H * lw) / W == lh || (lh * W) / H == lw) && W >= lw && lh <= H) {
        g->ow = lw;
        g->oh = lh;
    } else if (fit == KAVROFENK_OPT_FIT_EXACT) {
        g->ow = lw;
        g->oh = lh;
    } else if (fit == KAVROFENK_OPT_FIT_COVER) {
        if (W > lw) {
            g->ow = lw;
            g->oh = scaledOther(H, lw, W, region);
        }
        if (lh > g->oh) {
            g->ow = scaledOther(W, lh, H, region);
            g->oh = lh;
        }
        if (g->ow > W || g->oh > H) {
            g->ow = W;
            g->oh = H;
        }
    } else {
        if (W > lw) {
            g->ow = lw;
            g->oh = scaledOther(H, lw, W, region);
            if (lh < g->oh) {
                g->ow = scaledOther(W, lh, H, region);
                g->oh = lh;
            }
        } else if (lh < g->oh) {
            g->ow = scaledOther(W, lh, H, region);
            g->oh = lh;
        }
    }
    if (g->ow < 1) g->ow = 1;
    if (g->oh < 1) g->oh = 1;
    d->scaleShift = shiftFor(g->ow, g->oh, W, H, region ? 6 : 3);
}

// Decode-mode adjustments of the scale.
void adjustForMode(JpegDecoder* d, bool region) {
    uint32_t s = d->scaleShift;
    switch (d->decodeMode) {
        case KAVROFENK_MODE_EIGHTH:
            s = 3;
            d->oneToOne = 0;
            break;
        case KAVROFENK_MODE_HALVE:
            if (s == 1) d->scaleNumerator = 3, s = 3;
            else ++s;
            break;
        case KAVROFENK_MODE_THREE_EIGHTHS:
            if (s == 0) d->scaleNumerator = 3, s = 3;
            else ++s;
            break;
        default: break;
    }
    const bool progressive = d->markerRecord != nullptr && d->markerRecord->frameKind == 2;
    if (progressive && d->scaleNumerator == 3) {
        s = 1;
        d->scaleNumerator = 1;
        d->oneToOne = 0;
    }
    if (progressive && !region && s >= 4) s = 3;
    if (s >= 7) s = 6;
    d->scaleShift = s;
}

// The block sizes of the inverse DCT. Per-component DCT scaling is only enabled at
// shifts 1 and 2, the scales whose kernels the output set-up installs per component.
void chooseBlockSizes(JpegDecoder* d, const Geometry& g, bool region) {
    const int64_t W = d->frameWidth;
    const uint32_t s = d->scaleShift;
    const bool sequential = d->markerRecord != nullptr && d->markerRecord->frameKind == 1;
    d->dctScaling = (d->componentCount > 1 && sequential && (s == 1 || s == 2) && d->scaleNumerator == 1) ? 1 : 0;
    d->idctBlockWidth = d->idctBlockHeight = 8;
    const bool same = g.ow == d->scaledWidth && g.oh == d->scaledHeight;
    if (same) {
        d->oneToOne = 1;
        if (g.ow >= 8 && d->decodeMode == 0) {
            int64_t ratio = W / g.ow;
            if (ratio < 1) ratio = 1;
            int32_t q = static_cast<int32_t>(8 / ratio);
            if (q == 0) q = 1;
            d->idctBlockWidth = d->idctBlockHeight = q;
            if (!region) {
                d->baseIdctWidth = d->baseIdctHeight = q;
                if (d->dctScaling) d->idctBlockWidth = 2 * q;
            }
        }
    }
    // Under per-component DCT scaling the block sizes are those of the scale itself:
    // a size ratio (W / output width) of an odd-sized image, or of an output below 8
    // samples, or a decode mode other than 0, would give full-size kernels. A region
    // decode from a map takes them too (its clone would otherwise keep the full-size
    // blocks of the map's base).
    if (d->dctScaling) {
        int32_t q = 8 >> s;
        d->idctBlockHeight = d->baseIdctWidth = d->baseIdctHeight = q;
        d->idctBlockWidth = 2 * q;
    }
}

// Sequential decoding reads the derived tables of every block of the MCU; the scaled
// decoders also pass over AC data with the skip tables.
bool tablesPresent(const JpegDecoder* d) {
    const EntropyDecoder* e = d->entropy;
    if (e == nullptr || d->markerRecord == nullptr || d->markerRecord->frameKind != 1) return true;
    uint32_t n = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    for (uint32_t b = 0; b < n; ++b) {
        if (e->blockDcTables[b] == nullptr || e->blockAcTables[b] == nullptr) return false;
        if (d->scaleShift != 0 && e->blockSkipTables[b] == nullptr) return false;
    }
    return n > 0;
}

struct Placement {
    int64_t offX, offY;
};

// Centring offsets of the picture in the buffer.
Placement centre(const JpegDecoder* d, uint32_t fit) {
    Placement p{0, 0};
    const bool quarterTurn = (d->rotation & FENKJ_ROTATE_QUARTER_BIT) != 0;
    int64_t fw = quarterTurn ? d->finalHeight : d->finalWidth;
    int64_t fh = quarterTurn ? d->finalWidth : d->finalHeight;
    p.offX = (static_cast<int64_t>(d->requestedWidth) - fw) >> 1;
    p.offY = (static_cast<int64_t>(d->requestedHeight) - fh) >> 1;
    if (fit == KAVROFENK_OPT_FIT_KEEP || fit == KAVROFENK_OPT_FIT_NO_CENTRE) p.offX = p.offY = 0;
    return p;
}

// The picture as placed (rotated, centred) lies inside the w x h buffer.
bool insideBuffer(const JpegDecoder* d, const Placement& p) {
    const bool quarterTurn = (d->rotation & FENKJ_ROTATE_QUARTER_BIT) != 0;
    int64_t fw = quarterTurn ? d->finalHeight : d->finalWidth;
    int64_t fh = quarterTurn ? d->finalWidth : d->finalHeight;
    return p.offX >= 0 && p.offY >= 0 && fw >= 1 && fh >= 1 && p.offX + fw <= d->requestedWidth &&
           p.offY + fh <= d->requestedHeight;
}

// Pixel pointer and steps of the packed formats (bytes per pixel 2 or 4; the pixel
// step of the 2-byte formats counts pixels, that of the 4-byte formats bytes).
void placePacked(JpegDecoder* d, uint8_t* B, const Placement& p, int64_t regionStride, bool regionStart) {
    // A region decode's buffer is the region, turned as the picture is: its rows are
    // the region's rows, or under a quarter turn its columns.
    const DecInfo* ctx = d->decInfo;
    const bool regionBuffer = regionStart && ctx != nullptr && ctx->regionMode != 0;
    const bool quarterTurn = (d->rotation & FENKJ_ROTATE_QUARTER_BIT) != 0;
    const int64_t fw = regionBuffer ? ctx->regionWidth : d->finalWidth;
    const int64_t fh = regionBuffer ? ctx->regionHeight : d->finalHeight;
    const int64_t w = regionBuffer ? (quarterTurn ? fh : fw) : d->requestedWidth;
    const bool twoBytes = isTwoBytePacked(d->outputFormat);
    const int64_t bpp = twoBytes ? 2 : 4;
    const int64_t unit = twoBytes ? 1 : 4;  // pixel-step unit
    uint8_t* start = regionStart ? B : B + bpp * (p.offX + w * p.offY);
    switch (d->rotation) {
        case FENKJ_ROTATE_90:
            d->pixelStep = static_cast<int32_t>(unit * w);
            d->rowStep = static_cast<int32_t>(-bpp);
            start += bpp * (fh - 1);
            break;
        case FENKJ_ROTATE_180:
            d->pixelStep = static_cast<int32_t>(-unit);
            d->rowStep = static_cast<int32_t>(-bpp * w);
            start += bpp * (fw + (fh - 1) * w - 1);
            break;
        case FENKJ_ROTATE_270:
            d->pixelStep = static_cast<int32_t>(-unit * w);
            d->rowStep = static_cast<int32_t>(bpp);
            start += bpp * w * (fw - 1);
            break;
        default:
            d->pixelStep = static_cast<int32_t>(unit);
            d->rowStep = static_cast<int32_t>(bpp * regionStride);
            break;
    }
    d->outPixels = start;
}

// Plane pointers of the YUV and gray formats. (pw, ph) is the plane size; the
// picture starts at column offX and row v of it.
void placePlanes(JpegDecoder* d, uint8_t* B, int64_t pw, int64_t ph, int64_t offX, int64_t v, int64_t stride,
                 int64_t rowStep) {
    const int64_t P = pw * ph;
    const int64_t halfW = (pw + 1) / 2, halfH = (ph + 1) / 2;
    uint8_t* Y = B + offX + v * stride;
    d->pixelStep = 1;
    d->rowStep = static_cast<int32_t>(rowStep);
    switch (d->outputFormat) {
        case KAVROFENK_FORMAT_I420: {
            int64_t chroma = offX / 2 + ((stride + 1) / 2) * (v / 2);
            d->outU = B + P + chroma;
            d->outV = B + P + halfW * halfH + chroma;
            break;
        }
        case KAVROFENK_FORMAT_NV21:
        case KAVROFENK_FORMAT_NV12: {
            int64_t chroma = (offX & ~int64_t{1}) + ((stride + 1) & ~int64_t{1}) * (v / 2);
            d->outU = B + P + chroma;
            d->outV = B + P + 1 + chroma;
            break;
        }
        case KAVROFENK_FORMAT_YUV422P: {
            int64_t chroma = offX / 2 + ((stride + 1) / 2) * v;
            d->outU = B + P + chroma;
            d->outV = B + P + halfW * ph + chroma;
            break;
        }
        case KAVROFENK_FORMAT_YUV440P: {
            int64_t chroma = offX + stride * (v / 2);
            d->outU = B + P + chroma;
            d->outV = B + P + pw * halfH + chroma;
            break;
        }
        case KAVROFENK_FORMAT_YUV444P:
            d->outU = B + P + offX + stride * v;
            d->outV = B + 2 * P + offX + stride * v;
            d->pixelStep = d->rowStep = 0;
            break;
        case KAVROFENK_FORMAT_YUYV: {
            int64_t x = 2 * offX, row = 2 * stride;
            x += x % 4;
            row += row % 4;
            Y = B + x + row * v;
            d->outU = Y + 1;
            d->outV = Y + 3;
            d->pixelStep = d->rowStep = 0;
            break;
        }
        default: break;  // 8-bit gray: one plane
    }
    d->outPixels = Y;
}

// Output pointers of a whole-image decode.
bool placeOutput(JpegDecoder* d, DecInfo* ctx, uint8_t* B, const Placement& p) {
    const bool regionMode = ctx->regionMode != 0;
    const uint32_t format = d->outputFormat;
    if (isPacked(format)) {
        int64_t stride = regionMode ? ctx->regionWidth : d->requestedWidth;
        // A region decode writes a buffer of the region's size from its first pixel, in
        // every packed format: a centring offset of the whole picture has no place in it.
        placePacked(d, B, p, stride, regionMode);
        return true;
    }
    const bool strip = ctx->stripChild != 0;
    int64_t pw = strip ? d->requestedWidth : ctx->regionWidth;
    int64_t ph = strip ? d->requestedHeight : ctx->regionHeight;
    int64_t stride = strip ? d->requestedWidth : ctx->regionWidth;
    int64_t v = regionMode ? ctx->regionY : p.offY;
    int64_t offX = p.offX;
    // The planes of a region decode are the region's: it starts at their first row and
    // column (a strip child places its strip at its row of the whole picture).
    if (regionMode && !strip) offX = v = 0;
    if (d->regionRecording != 0) offX = v = 0;
    int64_t rowStep = regionMode ? ctx->regionWidth : d->requestedWidth;
    if (pw < 1 || ph < 1) return false;
    // The planes of a whole-image decode are the caller's w x h buffer.
    if (!regionMode && (pw > d->requestedWidth || ph > d->requestedHeight)) return false;
    placePlanes(d, B, pw, ph, offX, v, stride, rowStep);
    return true;
}

// Output pointers of a region clone.
void placeRegionOutput(JpegDecoder* d, DecInfo* ctx, uint8_t* B, const Placement& p) {
    const uint32_t format = d->outputFormat;
    const int64_t w = d->requestedWidth, h = d->requestedHeight;
    if (isPacked(format)) {
        placePacked(d, B, p, ctx->regionMode ? ctx->regionWidth : w, false);
        return;
    }
    const int64_t pw = ctx->regionWidth, ph = ctx->regionHeight;
    // The planes of a region are a buffer of the region's own size, in every planar
    // layout (as the region path without a map lays them out).
    if (ctx->regionMode != 0) {
        placePlanes(d, B, pw, ph, 0, 0, pw, pw);
        return;
    }
    d->pixelStep = 1;
    d->rowStep = static_cast<int32_t>(w);
    switch (format) {
        case KAVROFENK_FORMAT_I420:
            d->outPixels = B;
            d->outU = B + pw * ph;
            d->outV = d->outU + ((pw + 1) / 2) * ((ph + 1) / 2);
            break;
        case KAVROFENK_FORMAT_NV21:
            d->outPixels = B;
            d->outU = B + pw * ph;
            d->outV = d->outU + 1;
            break;
        case KAVROFENK_FORMAT_YUV422P: {
            int64_t chroma = p.offX / 2 + p.offY * ((w + 1) / 2);
            d->outPixels = B + p.offX + w * p.offY;
            d->outU = B + w * h + chroma;
            d->outV = B + w * h + chroma + ((h + 1) / 2) * w;
            break;
        }
        case KAVROFENK_FORMAT_GRAY8:
            d->outPixels = B;
            break;
        default: break;
    }
}

// The steps shared by both set-ups; false on failure (the state is left to the caller).
bool postInitialize(DecInfo* ctx, DecodeRequest* req, JpegDecoder* d, bool region) {
    if (ctx == nullptr || req == nullptr || d == nullptr) return false;
    const int64_t W = d->frameWidth, H = d->frameHeight;
    if (W == 0 || H == 0) return false;
    if (req->requestedWidth <= 0 || req->requestedHeight <= 0) return false;
    if (!isKnownFormat(d->outputFormat)) return false;
    if (ctx->sampleSize != 0 && !kavroSampleSizeAccepted(ctx->sampleSize)) return false;

    d->rotation = ctx->options & KAVROFENK_OPT_ROTATION_MASK;
    // Only the packed RGB writers walk a rotated picture.
    if (d->rotation != FENKJ_ROTATE_0 && !isPacked(d->outputFormat)) return false;

    Geometry g{};
    chooseOutput(d, ctx, req, region, &g);
    // The request's own orientation is kept when the output only kept the image size.
    if (ctx->sampleSize > 0 && !g.keptImageSize && (d->rotation & FENKJ_ROTATE_QUARTER_BIT) != 0 &&
        d->requestedWidth > g.oh && d->requestedHeight > g.ow) {
        int32_t t = d->requestedWidth;
        d->requestedWidth = d->requestedHeight;
        d->requestedHeight = t;
    }
    const uint32_t shiftBefore = d->scaleShift, numeratorBefore = d->scaleNumerator;
    const uint32_t oneToOneBefore = d->oneToOne;
    adjustForMode(d, region);
    if (ctx->regionMode != 0 && ctx->stripChild == 0 && d->decodeMode != 0 && d->decodeMode != FENKJ_MODE_THUMBNAIL) {
        // A region takes its decode mode only where the mode's scale gives the output
        // size itself: the region drivers cut no window out of a picture resampled to
        // the request, so elsewhere the region is decoded as in mode 0.
        const uint32_t ms = d->scaleShift, mn = d->scaleNumerator;
        int64_t mw = ms == 0 ? mn * W : ceilDiv(mn * W, int64_t{1} << ms);
        int64_t mh = ms == 0 ? mn * H : ceilDiv(mn * H, int64_t{1} << ms);
        if (g.ow == mw - 1) mw = g.ow;
        if (g.oh == mh - 1) mh = g.oh;
        const bool sequential = d->markerRecord != nullptr && d->markerRecord->frameKind == 1;
        if (!sequential || mw != g.ow || mh != g.oh) {
            d->scaleShift = shiftBefore;
            d->scaleNumerator = numeratorBefore;
            d->oneToOne = oneToOneBefore;
            d->decodeMode = 0;
        }
    }
    // A region decoded in a decode mode at a power-of-two scale is the region of that
    // scale's sample size: its window is aligned and read as at that sample size.
    if (ctx->regionMode != 0 && ctx->stripChild == 0 && d->decodeMode != 0 && d->decodeMode != FENKJ_MODE_THUMBNAIL &&
        d->scaleNumerator == 1 && d->scaleShift <= 3 && ctx->sampleSize != 0 &&
        ctx->sampleSize != (1 << d->scaleShift) && d->markerRecord != nullptr && d->markerRecord->frameKind == 1)
        ctx->sampleSize = 1 << d->scaleShift;

    const uint32_t s = d->scaleShift, num = d->scaleNumerator;
    int64_t sw = s == 0 ? num * W : ceilDiv(num * W, int64_t{1} << s);
    int64_t sh = s == 0 ? num * H : ceilDiv(num * H, int64_t{1} << s);
    if (g.ow == sw - 1) sw = g.ow;
    if (g.oh == sh - 1) sh = g.oh;
    if (sw < 1 || sh < 1 || sw > 0xFFFF || sh > 0xFFFF) return false;
    d->scaledWidth = static_cast<uint16_t>(sw);
    d->scaledHeight = static_cast<uint16_t>(sh);
    d->outputWidth = static_cast<int32_t>(g.ow);
    d->outputHeight = static_cast<int32_t>(g.oh);

    chooseBlockSizes(d, g, region);

    d->spanWidth = d->scaledWidth;
    d->spanHeight = d->scaledHeight;
    d->finalWidth = d->outputWidth;
    d->finalHeight = d->outputHeight;
    d->rowGroupStep = num == 3 ? 3 : (1u << s);
    d->cropX = d->cropY = 0;
    const uint32_t fit = ctx->options & kFitMask;
    if (fit == KAVROFENK_OPT_FIT_COVER) {
        if (g.ow > g.lw) {
            d->finalWidth = static_cast<int32_t>(g.lw);
            d->spanWidth = static_cast<int32_t>(ceilDiv(int64_t{d->scaledWidth} * g.lw, g.ow));
            d->cropX = (d->scaledWidth - d->spanWidth) >> 1;
        }
        if (g.oh > g.lh) {
            d->finalHeight = static_cast<int32_t>(g.lh);
            d->spanHeight = static_cast<int32_t>(ceilDiv(int64_t{d->scaledHeight} * g.lh, g.oh));
            d->cropY = (d->scaledHeight - d->spanHeight) >> 1;
        }
    }

    if (FENKJ_StartDecompression(d) != FENKJ_STATUS_OK) return false;
    if (!tablesPresent(d)) return false;

    Placement p = centre(d, fit);
    if (fit == KAVROFENK_OPT_FIT_KEEP) {
        // The buffer becomes exactly the picture (as it is oriented in the buffer).
        const bool quarterTurn = (d->rotation & FENKJ_ROTATE_QUARTER_BIT) != 0;
        const int32_t askedWidth = d->requestedWidth, askedHeight = d->requestedHeight;
        d->requestedWidth = quarterTurn ? d->finalHeight : d->finalWidth;
        d->requestedHeight = quarterTurn ? d->finalWidth : d->finalHeight;
        // The output stage's window of a whole-image decode, filled from the request,
        // follows the buffer: the writers chosen again for a later scan bound their rows
        // and columns by it.
        if (ctx->regionMode == 0 && ctx->regionWidth == askedWidth && ctx->regionHeight == askedHeight) {
            ctx->regionWidth = d->requestedWidth;
            ctx->regionHeight = d->requestedHeight;
        }
    }
    req->width = static_cast<int32_t>(W);
    req->height = static_cast<int32_t>(H);
    ctx->outputWidth = d->outputWidth;
    ctx->outputHeight = d->outputHeight;
    if (ctx->regionMode == 0 && !insideBuffer(d, p)) return false;
    // The scan-only pass of a region map writes no pixels: it has no buffer to place.
    if (req->buffer == nullptr) {
        if (d->regionRecording == 0 && req->deferredOutput == 0) return false;
    } else if (region) {
        placeRegionOutput(d, ctx, req->buffer, p);
    } else if (!placeOutput(d, ctx, req->buffer, p)) {
        return false;
    }

    if (d->oneToOne == 0) {
        size_t bytes = static_cast<size_t>(d->outputWidth) * sizeof(uint32_t);
        for (int i = 0; i < 2; ++i) {
            if (d->accumRows[i] == nullptr) d->accumRows[i] = static_cast<uint32_t*>(KAVROFENK_OsMalloc(bytes));
            if (d->accumRows[i] == nullptr) return false;
            std::memset(d->accumRows[i], 0, bytes);
            d->accumRowIndex[i] = 0;
        }
    }
    ctx->imageWidth = static_cast<int32_t>(W);
    ctx->imageHeight = static_cast<int32_t>(H);
    d->outputRowLimit = d->outputHeight + 1;
    // The upscale positions start at target row 0 of the span the drivers resample.
    d->checkpointRows[0] = 0;
    d->checkpointRows[1] = d->scaledHeight >> 2;
    d->checkpointRows[2] = (3 * d->scaledHeight) >> 2;
    return true;
}

}  // namespace

namespace kavro_jpeg {

bool placeWholeImageOutput(JpegDecoder* d, DecInfo* ctx, uint8_t* buffer, bool topRow) {
    if (d == nullptr || ctx == nullptr || buffer == nullptr) return false;
    Placement p = centre(d, ctx->options & kFitMask);
    if (topRow) p.offY = 0;
    return placeOutput(d, ctx, buffer, p);
}

}  // namespace kavro_jpeg

extern "C" {

JpegDecoder* FENKJ_PostInitialize(DecInfo* context, DecodeRequest* request, JpegDecoder* decoder) {
    return postInitialize(context, request, decoder, false) ? decoder : nullptr;
}

JpegDecoder* FENKJ_RegionPostInitialize(DecInfo* context, DecodeRequest* request, JpegDecoder* clone,
                                        JpegDecoder* /*base*/) {
    if (clone == nullptr) return nullptr;
    if (postInitialize(context, request, clone, true)) return clone;
    FENKJ_DeleteDecoderInfo(clone);
    KAVROFENK_OsFree(clone);
    return nullptr;
}

}  // extern "C"
