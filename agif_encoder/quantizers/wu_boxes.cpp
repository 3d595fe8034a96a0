// Box statistics of the Wu quantiser: histogram, cumulative moments, box sums,
// variance, best cut and labelling. Single-precision arithmetic is kept in a
// fixed order (no contraction) so every target makes the same choices.
#include "agif_encoder/quantizers/wu_quantizer.h"

#include "agif_encoder/quantizers/kernels/cell_kernels.h"

namespace {

// 2^24 - 1, the largest count below the point where a 24-bit float significand starts to skip
// whole numbers.
constexpr int32_t kSaturatedCount = 16777215;

// Strides are 33 * 33, 33 and 1, so at(1, 2, 3) is 1089 + 66 + 3 = 1158. Index 0 on an axis is the
// border plane; colours start at 1.
inline int32_t at(int32_t r, int32_t g, int32_t b) { return r * 1089 + g * 33 + b; }

// Exact below 2^53 (all sums here), then a single rounding to float.
inline float toFloat(int64_t v) { return static_cast<float>(static_cast<double>(v)); }

// Borrowed views of one set of statistics, so the box routines need not know which set is in use.
struct Moments {
    const int64_t* wt;
    const int64_t* mr;
    const int64_t* mg;
    const int64_t* mb;
    const float* m2;
};

// The arrays the partition reads: the kept ones in global-palette mode 2.
Moments momentsOf(const WuQuantCtx* ctx) {
    if (ctx->globalPaletteMode == 2) return {ctx->keptWt, ctx->keptMr, ctx->keptMg, ctx->keptMb, ctx->keptM2};
    return {ctx->wt, ctx->mr, ctx->mg, ctx->mb, ctx->m2};
}

float squareTable(int32_t v) { return static_cast<float>(v * v); }

}  // namespace

// Hist3d reads the cells written here, so this has to run before WuQuantizer in the modes that
// count pixels; initWuQuant leaves every cell index at 0.
extern "C" int32_t makeIndexBuffer(WuQuantCtx* ctx) {
    if (ctx == nullptr || ctx->cellIndices == nullptr || ctx->pixels == nullptr) return 0;
    if (ctx->pixelCount > 0) kavro_wu::cellKernels().cells(ctx->pixels, ctx->pixelCount, ctx->cellIndices);
    return 1;
}

extern "C" int32_t Hist3d(WuQuantCtx* ctx, int64_t* wt, int64_t* mr, int64_t* mg, int64_t* mb, float* m2) {
    if (ctx == nullptr || ctx->cellIndices == nullptr || ctx->pixels == nullptr) return 0;
    float squares[256];
    for (int32_t i = 0; i < 256; ++i) squares[i] = squareTable(i);
    const uint8_t* p = ctx->pixels;
    const uint16_t* cells = ctx->cellIndices;
    for (int32_t i = 0, n = ctx->pixelCount; i < n; ++i, p += 4) {
        int32_t c = cells[i];
        // The whole pixel is skipped, not just its count, so that sum divided by count stays the
        // true mean of the pixels that were counted.
        if (wt[c] >= kSaturatedCount) continue;  // the cell's count saturates
        ++wt[c];
        mr[c] += p[0];
        mg[c] += p[1];
        mb[c] += p[2];
        m2[c] += static_cast<float>(squares[p[0]] + squares[p[1]] + squares[p[2]]);
    }
    return 1;
}

// Turns the histogram, in place, into running sums: afterwards entry (r, g, b) holds the total of
// all cells whose three indices are no larger. It must run once per histogram, since a second pass
// would sum the sums. The planes at index 0 are read but not written, and have to be zero.
extern "C" void M3d(int64_t* wt, int64_t* mr, int64_t* mg, int64_t* mb, float* m2) {
    int64_t area[33], areaR[33], areaG[33], areaB[33];
    float area2[33];
    for (int32_t r = 1; r <= 32; ++r) {
        // The area sums cover one r plane only, so they restart here; earlier planes come in
        // through ind2.
        for (int32_t b = 0; b <= 32; ++b) {
            area[b] = areaR[b] = areaG[b] = areaB[b] = 0;
            area2[b] = 0.0f;
        }
        for (int32_t g = 1; g <= 32; ++g) {
            int64_t line = 0, lineR = 0, lineG = 0, lineB = 0;
            float line2 = 0.0f;
            for (int32_t b = 1; b <= 32; ++b) {
                int32_t ind1 = at(r, g, b);
                // The raw cell has to be read before the same entry is overwritten with its
                // running sum below.
                line += wt[ind1];
                lineR += mr[ind1];
                lineG += mg[ind1];
                lineB += mb[ind1];
                line2 += m2[ind1];
                area[b] += line;
                areaR[b] += lineR;
                areaG[b] += lineG;
                areaB[b] += lineB;
                area2[b] += line2;
                // Same g and b one r plane back, which already holds its final running sum.
                int32_t ind2 = ind1 - 1089;
                wt[ind1] = wt[ind2] + area[b];
                mr[ind1] = mr[ind2] + areaR[b];
                mg[ind1] = mg[ind2] + areaG[b];
                mb[ind1] = mb[ind2] + areaB[b];
                m2[ind1] = m2[ind2] + area2[b];
            }
        }
    }
}

// Total of a box from eight corner look-ups, by inclusion and exclusion, whatever the box size.
// Needs the running sums of M3d. Lower bounds are exclusive: with r0 = 4, r1 = 6 and g0 = b0 = 0,
// the border terms are zero and m[6, g1, b1] - m[4, g1, b1] remains, the planes r = 5 and 6.
extern "C" int64_t Vol(const WuBox* box, const int64_t* m) {
    return m[at(box->r1, box->g1, box->b1)] - m[at(box->r1, box->g1, box->b0)] - m[at(box->r1, box->g0, box->b1)] +
           m[at(box->r1, box->g0, box->b0)] - m[at(box->r0, box->g1, box->b1)] + m[at(box->r0, box->g1, box->b0)] +
           m[at(box->r0, box->g0, box->b1)] - m[at(box->r0, box->g0, box->b0)];
}

// The four terms of Vol that contain the lower bound along dir, with their signs. They do not
// depend on the cut position, so Maximize computes them once per axis.
extern "C" int64_t Bottom(const WuBox* box, int32_t dir, const int64_t* m) {
    switch (dir) {
        case kWuAxisByte0:
            return -m[at(box->r0, box->g1, box->b1)] + m[at(box->r0, box->g1, box->b0)] +
                   m[at(box->r0, box->g0, box->b1)] - m[at(box->r0, box->g0, box->b0)];
        case kWuAxisByte1:
            return -m[at(box->r1, box->g0, box->b1)] + m[at(box->r1, box->g0, box->b0)] +
                   m[at(box->r0, box->g0, box->b1)] - m[at(box->r0, box->g0, box->b0)];
        case kWuAxisByte2:
            return -m[at(box->r1, box->g1, box->b0)] + m[at(box->r1, box->g0, box->b0)] +
                   m[at(box->r0, box->g1, box->b0)] - m[at(box->r0, box->g0, box->b0)];
        default:
            return 0;
    }
}

// The other four terms of Vol, with the upper bound along dir replaced by pos. Bottom plus Top is
// therefore the total of the part of the box that ends at pos, and equals Vol when pos is the
// upper bound.
extern "C" int64_t Top(const WuBox* box, int32_t dir, int32_t pos, const int64_t* m) {
    switch (dir) {
        case kWuAxisByte0:
            return m[at(pos, box->g1, box->b1)] - m[at(pos, box->g1, box->b0)] - m[at(pos, box->g0, box->b1)] +
                   m[at(pos, box->g0, box->b0)];
        case kWuAxisByte1:
            return m[at(box->r1, pos, box->b1)] - m[at(box->r1, pos, box->b0)] - m[at(box->r0, pos, box->b1)] +
                   m[at(box->r0, pos, box->b0)];
        case kWuAxisByte2:
            return m[at(box->r1, box->g1, pos)] - m[at(box->r1, box->g0, pos)] - m[at(box->r0, box->g1, pos)] +
                   m[at(box->r0, box->g0, pos)];
        default:
            return 0;
    }
}

// Summed squared distance of the box's pixels from their mean, not divided by the count. For
// values 10 and 20 in one channel: 500 - 30 * 30 / 2 = 50, which is 25 + 25. The box must contain
// pixels; a successful Cut leaves some in both halves.
extern "C" float Var(WuQuantCtx* ctx, const WuBox* box) {
    Moments m = momentsOf(ctx);
    float dr = toFloat(Vol(box, m.mr));
    float dg = toFloat(Vol(box, m.mg));
    float db = toFloat(Vol(box, m.mb));
    const float* m2 = m.m2;
    // Vol takes integer moments only, so its eight terms are repeated here for the float array.
    float xx = m2[at(box->r1, box->g1, box->b1)] - m2[at(box->r1, box->g1, box->b0)] -
               m2[at(box->r1, box->g0, box->b1)] + m2[at(box->r1, box->g0, box->b0)] -
               m2[at(box->r0, box->g1, box->b1)] + m2[at(box->r0, box->g1, box->b0)] +
               m2[at(box->r0, box->g0, box->b1)] - m2[at(box->r0, box->g0, box->b0)];
    return xx - (dr * dr + dg * dg + db * db) / toFloat(Vol(box, m.wt));
}

// Finds the cut that leaves the least variance in the two halves. Their sum of squares is fixed,
// so it is enough to maximise squared sum over weight, added for both. For values 10, 10 and 20,
// cutting after the tens gives 400 / 2 + 400 / 1 = 600. The range excludes last, and cut stays -1
// when nothing scores above 0.
extern "C" float Maximize(WuQuantCtx* ctx, const WuBox* box, int32_t dir, int32_t first, int32_t last, int32_t* cut,
                          int64_t wholeR, int64_t wholeG, int64_t wholeB, int64_t wholeW) {
    Moments m = momentsOf(ctx);
    int64_t baseR = Bottom(box, dir, m.mr);
    int64_t baseG = Bottom(box, dir, m.mg);
    int64_t baseB = Bottom(box, dir, m.mb);
    int64_t baseW = Bottom(box, dir, m.wt);
    float best = 0.0f;
    *cut = -1;
    for (int32_t i = first; i < last; ++i) {
        int64_t lowR = baseR + Top(box, dir, i, m.mr);
        int64_t lowG = baseG + Top(box, dir, i, m.mg);
        int64_t lowB = baseB + Top(box, dir, i, m.mb);
        int64_t lowW = baseW + Top(box, dir, i, m.wt);
        int64_t upW = wholeW - lowW;
        // A half without pixels would divide by zero and would not be a split.
        if (lowW == 0 || upW == 0) continue;
        float fr = toFloat(lowR), fg = toFloat(lowG), fb = toFloat(lowB);
        float value = (fr * fr + fg * fg + fb * fb) / toFloat(lowW);
        fr = toFloat(wholeR - lowR);
        fg = toFloat(wholeG - lowG);
        fb = toFloat(wholeB - lowB);
        value += (fr * fr + fg * fg + fb * fb) / toFloat(upW);
        // The strict comparison keeps the lowest of equally good positions.
        if (value > best) {
            best = value;
            *cut = i;
        }
    }
    return best;
}

// Splits set1 along its best axis, leaving the lower part in set1 and the upper part in set2. On a
// 0 return neither box has been changed, which partition relies on to reuse the slot.
extern "C" int32_t Cut(WuQuantCtx* ctx, WuBox* set1, WuBox* set2) {
    Moments m = momentsOf(ctx);
    int64_t wholeR = Vol(set1, m.mr);
    int64_t wholeG = Vol(set1, m.mg);
    int64_t wholeB = Vol(set1, m.mb);
    int64_t wholeW = Vol(set1, m.wt);
    int32_t cutR, cutG, cutB;
    float maxR = Maximize(ctx, set1, kWuAxisByte0, set1->r0 + 1, set1->r1, &cutR, wholeR, wholeG, wholeB, wholeW);
    float maxG = Maximize(ctx, set1, kWuAxisByte1, set1->g0 + 1, set1->g1, &cutG, wholeR, wholeG, wholeB, wholeW);
    float maxB = Maximize(ctx, set1, kWuAxisByte2, set1->b0 + 1, set1->b1, &cutB, wholeR, wholeG, wholeB, wholeW);
    int32_t dir;
    // Ties go to byte 0, then byte 1. If no axis has a cut, all three maxima are 0 and the tie
    // lands here, so testing cutR alone covers that case. A box holding only black pixels also
    // ends this way, as its scores are all 0.
    if (maxR >= maxG && maxR >= maxB) {
        dir = kWuAxisByte0;
        if (cutR < 0) return 0;  // no position splits the box
    } else if (maxG >= maxR && maxG >= maxB) {
        dir = kWuAxisByte1;  // maxG > maxR >= 0 here, so a cut was found
    } else {
        dir = kWuAxisByte2;  // likewise maxB > 0
    }
    // The upper bounds have to be copied before the switch lowers one of them in set1.
    set2->r1 = set1->r1;
    set2->g1 = set1->g1;
    set2->b1 = set1->b1;
    switch (dir) {
        case kWuAxisByte0:
            // The cut is the inclusive end of set1 and the exclusive start of set2, so no cell is
            // shared or lost: cutting 0..32 at 10 gives planes 1 to 10 and 11 to 32.
            set2->r0 = set1->r1 = cutR;
            set2->g0 = set1->g0;
            set2->b0 = set1->b0;
            break;
        case kWuAxisByte1:
            set2->g0 = set1->g1 = cutG;
            set2->r0 = set1->r0;
            set2->b0 = set1->b0;
            break;
        default:
            set2->b0 = set1->b1 = cutB;
            set2->r0 = set1->r0;
            set2->g0 = set1->g0;
            break;
    }
    set1->vol = (set1->r1 - set1->r0) * (set1->g1 - set1->g0) * (set1->b1 - set1->b0);
    set2->vol = (set2->r1 - set2->r0) * (set2->g1 - set2->g0) * (set2->b1 - set2->b0);
    return 1;
}

// Starts one past each lower bound because those are exclusive. A box with all bounds 0 writes
// nothing.
extern "C" void Mark(const WuBox* box, int32_t label, uint8_t* tag) {
    for (int32_t r = box->r0 + 1; r <= box->r1; ++r) {
        for (int32_t g = box->g0 + 1; g <= box->g1; ++g) {
            for (int32_t b = box->b0 + 1; b <= box->b1; ++b) tag[at(r, g, b)] = static_cast<uint8_t>(label);
        }
    }
}
