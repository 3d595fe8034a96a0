// The YUV layouts that every row writer shares: I420, NV21, NV12, planar 4:2:2 and
// YUYV, from one luma sample per pixel and one Cb, Cr pair per pixel pair. The
// accessors are called once per index, in increasing order (so a writer may walk its
// source), luma(j) for pixel j and cb(k), cr(k) for the pair that starts at pixel 2k.
// The loops write through local pointers; the decoder's positions move after a row.
#pragma once

#include "jpeg/output/output_common.h"

namespace kavro_output {

// One output row of n pixels in the decoder's format; false (nothing written, no
// pointer moved) for a format outside these five.
template <class Luma, class Cb, class Cr>
inline bool writeSubsampledYuvRow(JpegDecoder* d, int32_t n, Luma luma, Cb cb, Cr cr) {
    const int32_t pairs = (n + 1) / 2;
    const bool chromaRow = (d->outputRowCounter & 1) == 0;
    switch (d->outputFormat) {
        case kI420: {
            uint8_t* y = d->outPixels;
            for (int32_t j = 0; j < n; ++j) y[j] = static_cast<uint8_t>(luma(j));
            if (chromaRow) {
                uint8_t* u = d->outU;
                uint8_t* v = d->outV;
                for (int32_t k = 0; k < pairs; ++k) {
                    u[k] = static_cast<uint8_t>(cb(k));
                    v[k] = static_cast<uint8_t>(cr(k));
                }
                d->outU += halfPitch(d->rowStep);
                d->outV += halfPitch(d->rowStep);
            }
            d->outPixels += d->rowStep;
            return true;
        }
        case kNv21:
        case kNv12: {
            uint8_t* y = d->outPixels;
            for (int32_t j = 0; j < n; ++j) y[j] = static_cast<uint8_t>(luma(j));
            if (chromaRow) {
                // NV21 stores V first, NV12 U first.
                int first = d->outputFormat == kNv21 ? 1 : 0;
                uint8_t* uv = d->outU;
                for (int32_t k = 0; k < pairs; ++k) {
                    uint8_t u = static_cast<uint8_t>(cb(k)), v = static_cast<uint8_t>(cr(k));
                    uv[2 * k + first] = u;
                    uv[2 * k + 1 - first] = v;
                }
                d->outU += nvChromaPitch(d->rowStep);
            }
            d->outPixels += d->rowStep;
            return true;
        }
        case kYuv422p: {
            uint8_t* y = d->outPixels;
            for (int32_t j = 0; j < n; ++j) y[j] = static_cast<uint8_t>(luma(j));
            uint8_t* u = d->outU;
            uint8_t* v = d->outV;
            for (int32_t k = 0; k < pairs; ++k) {
                u[k] = static_cast<uint8_t>(cb(k));
                v[k] = static_cast<uint8_t>(cr(k));
            }
            // The planes are planePitch and half of it wide.
            d->outPixels += planePitch(d);
            d->outU += halfPitch(planePitch(d));
            d->outV += halfPitch(planePitch(d));
            return true;
        }
        case kYuyv: {
            uint8_t* p = d->outPixels;
            for (int32_t k = 0; k < pairs; ++k) {
                int y0 = luma(2 * k);
                int y1 = 2 * k + 1 < n ? luma(2 * k + 1) : y0;
                p[4 * k] = static_cast<uint8_t>(y0);
                p[4 * k + 1] = static_cast<uint8_t>(cb(k));
                p[4 * k + 2] = static_cast<uint8_t>(y1);
                p[4 * k + 3] = static_cast<uint8_t>(cr(k));
            }
            d->outPixels += yuyvPitch(d);
            d->outU = d->outPixels + 1;
            d->outV = d->outPixels + 3;
            return true;
        }
        default: return false;
    }
}

// A packed row: pixel j converted from luma(j), cb(j), cr(j) at j x step bytes. The
// loop is built for the unrotated and the half-turned step (`Step`, a whole pixel
// either way) and for any other step (`Step` 0).
template <class Layout, int Step, class Luma, class Cb, class Cr>
inline void writePackedYccRowStepped(uint8_t* out, ptrdiff_t step, const uint8_t* range, int32_t n, Luma luma,
                                     Cb cb, Cr cr) {
    const ptrdiff_t s = Step != 0 ? Step : step;
    for (int32_t j = 0; j < n; ++j) storeYcc<Layout>(out + j * s, range, luma(j), chromaTerms(cb(j), cr(j)));
}
template <class Layout, class Luma, class Cb, class Cr>
inline void writePackedYccRow(uint8_t* out, ptrdiff_t step, const uint8_t* range, int32_t n, Luma luma, Cb cb,
                              Cr cr) {
    if (step == Layout::bytes)
        writePackedYccRowStepped<Layout, Layout::bytes>(out, step, range, n, luma, cb, cr);
    else if (step == -Layout::bytes)
        writePackedYccRowStepped<Layout, -Layout::bytes>(out, step, range, n, luma, cb, cr);
    else
        writePackedYccRowStepped<Layout, 0>(out, step, range, n, luma, cb, cr);
}

// Centre-phase nearest neighbour along one axis: output k takes source
// floor((k x S + floor(S / 2)) / D), walked without a division per sample.
class NearestWalk {
public:
    NearestWalk(int32_t source, int32_t target)
        : step_(source), d_(target), target_(source / 2), edge_(target), x_(0) {}
    // The source index of the next output sample.
    int32_t next() {
        while (edge_ <= target_) {
            ++x_;
            edge_ += d_;
        }
        target_ += step_;
        return x_;
    }

private:
    int64_t step_, d_, target_, edge_;
    int32_t x_;
};

}  // namespace kavro_output
