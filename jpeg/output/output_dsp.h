// The output stage's kernel record: the pixel loops of the row writers, the
// upsampling replicators and the four-point resampler's row pass, each with explicit
// source rows, destination rows and width (no decoder record), filled once per
// process for the processor it runs on. The writers named by the decoder (the
// direct merged writers, the row writers, the upsampling methods) stay the outer
// shells: they work out the rows from the decoder and call the record's entry, so a
// vector kernel replaces one entry without touching them.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kavro_output {

// Index of a packed layout in the record's tables.
enum PackedIndex : int { kPackRgb565 = 0, kPackRgba8888 = 1, kPackBgra8888 = 2, kPackArgb8888 = 3, kPackCount = 4 };

// YCbCr rows to packed pixels: `rows` (1 or 2) output rows sharing one chroma row.
// Pixel j (0 <= j < n) of row r goes to out[r] + j * step (step: bytes, possibly
// negative or not a whole pixel) from luma[r][x + j] and the chroma samples cb[c],
// cr[c], with c = x + j for full-width chroma and (x + j) >> 1 for half-width chroma
// (an odd x shares the chroma sample of column x - 1). range: the decoder's range
// table, read at a luma sample plus one chroma offset. With rows = 1, out[1] and
// luma[1] are not read.
typedef void (*YccRowsFn)(uint8_t* const out[2], ptrdiff_t step, const uint8_t* const luma[2], const uint8_t* cb,
                          const uint8_t* cr, int32_t x, int32_t n, int rows, const uint8_t* range);

// One packed row by centre-phase nearest neighbour: pixel k (0 <= k < n) at
// out + k * step from column floor((k * source + source / 2) / target) of y, cb, cr.
typedef void (*YccNearestRowFn)(uint8_t* out, ptrdiff_t step, const uint8_t* y, const uint8_t* cb,
                                const uint8_t* cr, int32_t source, int32_t target, int32_t n, const uint8_t* range);

// One packed row from PackedAccumRow words: pixel j (0 <= j < n) at out + j * step
// from Y = w >> 22, Cb = (w >> 12) & 255, Cr = (w >> 2) & 255 of w = words[j].
typedef void (*YccAccumRowFn)(uint8_t* out, ptrdiff_t step, const uint32_t* words, int32_t n, const uint8_t* range);

// Horizontal replication: out[i * factor + k] = in[i] for i < n, k < factor.
typedef void (*ReplicateRowFn)(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor);

// Which points of the four-point accumulator rows a source row feeds.
enum class Points { kFirst, kSecond, kBoth };

// The four-point resampler's row pass over one source row of sw samples onto tw
// target pixels: target pixel k receives sample(x1(k)) + sample(x2(k)), with
//   x1(k) = floor(((sw >> 2) + k sw) / tw),  x2(k) = floor((((3 sw) >> 2) + k sw) / tw)
// and sample(x) = c0[x] << 20 | c1[x] << 10 | c2[x], added to first[k] (kFirst), to
// second[k] (kSecond) or to both (kBoth; twice when first is second). The gray kernel
// reads c0 only, as c0 = c1 = c2.
typedef void (*FourPointRowFn)(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0,
                               const uint8_t* c1, const uint8_t* c2, int32_t sw, int32_t tw);

struct OutputDsp {
    YccRowsFn yccFull[kPackCount];  // full-width chroma: 4:4:4 and H1V2 direct writers, full-size rows
    YccRowsFn yccHalf[kPackCount];  // half-width chroma: 4:2:0 and H2V1 direct writers
    YccNearestRowFn yccNearest[kPackCount];  // the fast (nearest neighbour) path
    YccAccumRowFn yccAccum[kPackCount];      // the four-point resampler's completed rows
    ReplicateRowFn widen2;                   // factor 2 (H2V1, H2V2 upsampling)
    ReplicateRowFn widen;                    // any factor (integral upsampling)
    FourPointRowFn fourPointYcc;
    FourPointRowFn fourPointGray;
};

// The record of this process (scalar entries, or vector ones the processor has).
const OutputDsp& outputDsp();
// The scalar reference record.
const OutputDsp& outputScalarDsp();
// The record the kernel choice makes for the instruction sets `features`
// (kavro_platform::CpuFeature bits) that this processor has and this build carries.
OutputDsp outputDspFor(uint32_t features);

}  // namespace kavro_output
