// The four-point resampler: target pixel k of row j is the floored mean of the source
// samples at columns x1(k), x2(k) and rows y1(j), y2(j), with
//   x1(k) = floor(((Sw >> 2) + k Sw) / Tw),  x2(k) = floor((((3 Sw) >> 2) + k Sw) / Tw)
// and the same rule for the rows. The source streams past one row at a time; sums of
// three 10-bit fields gather in the two PackedAccumRow rows of the decoder. The row
// pass is the kernel record's (output_dsp.h); this file steps the rows.
#pragma once

#include "jpeg/output/output_common.h"
#include "jpeg/output/output_dsp.h"
#include "jpeg/output/row_kernels.h"

namespace kavro_output {

// The planes of one source row as the four-point row pass reads them, and the
// record's kernel for them (YCbCr: three planes; gray: one plane read as three).
struct FourPointSource {
    const uint8_t* c0;
    const uint8_t* c1;
    const uint8_t* c2;
    FourPointRowFn kernel;
};
inline FourPointSource yccSource(const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
    return {y, cb, cr, outputDsp().fourPointYcc};
}
inline FourPointSource graySource(const uint8_t* g) { return {g, g, g, outputDsp().fourPointGray}; }

// The accumulator rows of the decoder: F receives first points, S second points.
struct AccumPair {
    uint32_t* first;
    uint32_t* second;
};
inline AccumPair accumPair(const JpegDecoder* d) {
    return {d->accumRows[d->accumRowIndex[0] & 1], d->accumRows[d->accumRowIndex[1] & 1]};
}

// Adds the row's samples to the accumulator rows: to F, to S, or to both (counted
// twice when F is S).
inline void accumulate(const AccumPair& rows, int32_t sw, int32_t tw, Points points, const FourPointSource& src) {
    src.kernel(rows.first, rows.second, points, src.c0, src.c1, src.c2, sw, tw);
}
// The same for a source whose packed sample of column x is sample(x) (pixels that
// are converted on the way, such as CMYK and YCCK).
template <class Sample>
inline void accumulate(const AccumPair& rows, int32_t sw, int32_t tw, Points points, const Sample& sample) {
    kernels::fourPointRow(rows.first, rows.second, points, sample, sw, tw);
}

inline void clearRow(uint32_t* row, int32_t words) {
    KAVROFENK_OsMemset(row, 0, static_cast<size_t>(words) * sizeof(uint32_t));
}

// The vertical step of the downscaling drivers (Th <= Sh) for source row r of the
// span: which points of target rows q and q + 1 fall on it, and what is then written.
// `write` receives the completed second-point row and returns nothing; the row is
// cleared and the selectors move whether or not it was written.
template <class Source, class Write>
inline void downscaleRow(JpegDecoder* d, int32_t sw, int32_t sh, int32_t tw, int32_t th, int64_t r,
                         const Source& sample, Write write) {
    const int64_t m = (static_cast<int64_t>(th) * r) % sh;
    auto in = [th](int64_t v) { return v >= 0 && v < th; };
    const bool qa = in((sh >> 2) - m);
    const bool qb = in(((3 * static_cast<int64_t>(sh)) >> 2) - m);
    const bool na = in((sh >> 2) + static_cast<int64_t>(sh) - m);
    const bool nb = in(((3 * static_cast<int64_t>(sh)) >> 2) + sh - m);
    uint32_t* idx = d->accumRowIndex;
    AccumPair rows = accumPair(d);
    auto finish = [&](bool toggleBoth) {
        write(rows.second);
        clearRow(rows.second, tw);
        idx[1] ^= 1;
        if (toggleBoth) idx[0] ^= 1;
    };
    if (qa && qb) {
        accumulate(AccumPair{rows.second, rows.second}, sw, tw, Points::kBoth, sample);
        finish(true);
    } else if (qa) {
        accumulate(rows, sw, tw, Points::kFirst, sample);
        idx[0] ^= 1;
    } else if (qb && na) {
        accumulate(rows, sw, tw, Points::kBoth, sample);
        finish(true);
    } else if (qb) {
        accumulate(rows, sw, tw, Points::kSecond, sample);
        finish(false);
    } else if (na && nb) {
        accumulate(AccumPair{rows.second, rows.second}, sw, tw, Points::kBoth, sample);
        finish(true);
    } else if (na) {
        accumulate(rows, sw, tw, Points::kFirst, sample);
        idx[0] ^= 1;
    }
}

// One call of the upscaling drivers: the trackers upscaleRows[1] and [2] hold the
// positions (in 1/Th of a source row) of the next pending first and second points,
// upscaleRows[0] the origin of the current source row. At most one target row is
// written per call; the result says whether the driver wants the same row again.
template <class Source, class Write>
inline bool upscaleRow(JpegDecoder* d, int32_t sw, int32_t tw, int32_t sh, int32_t th, const Source& sample,
                       Write write) {
    const uint32_t origin = static_cast<uint32_t>(d->checkpointRows[0]);
    uint32_t p1 = static_cast<uint32_t>(d->checkpointRows[1]);
    uint32_t p2 = static_cast<uint32_t>(d->checkpointRows[2]);
    // Unsigned differences: a point above the row wraps to a large value.
    const bool in1 = p1 - origin < static_cast<uint32_t>(th);
    const bool in2 = p2 - origin < static_cast<uint32_t>(th);
    uint32_t* idx = d->accumRowIndex;
    AccumPair rows = accumPair(d);
    bool again = false;
    if (in1 && in2) {
        accumulate(rows, sw, tw, Points::kBoth, sample);
        write(rows.second);
        clearRow(rows.second, tw);
        idx[0] ^= 1;
        idx[1] ^= 1;
        p1 += static_cast<uint32_t>(sh);
        p2 += static_cast<uint32_t>(sh);
        again = true;
    } else if (in1) {
        accumulate(rows, sw, tw, Points::kFirst, sample);
        idx[0] ^= 1;
        p1 += static_cast<uint32_t>(sh);
    } else if (in2) {
        accumulate(rows, sw, tw, Points::kSecond, sample);
        write(rows.second);
        clearRow(rows.second, tw);
        idx[1] ^= 1;
        p2 += static_cast<uint32_t>(sh);
    }
    d->checkpointRows[1] = static_cast<int32_t>(p1);
    d->checkpointRows[2] = static_cast<int32_t>(p2);
    return again;
}

// Places the upscale trackers on target row 0 of the span (rows above the span's
// first row y0 are passed over). Called before the first source row is handled.
inline void startUpscaleTrackers(JpegDecoder* d, int32_t sh, int32_t th, int32_t y0) {
    uint32_t base = static_cast<uint32_t>(y0) * static_cast<uint32_t>(th);
    d->checkpointRows[1] = static_cast<int32_t>(base + static_cast<uint32_t>(sh >> 2));
    d->checkpointRows[2] = static_cast<int32_t>(base + static_cast<uint32_t>((3 * sh) >> 2));
}

}  // namespace kavro_output
