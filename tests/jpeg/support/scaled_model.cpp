/*
 * Predicts the pixels of a reduced-size decode from a JPEG's quantised coefficients, so that a
 * test has a reference for them. readCoefficients fills the block grid through libjpeg;
 * reducedModel then runs the blocks through the reduced IDCT kernels, while dcOnlyModel works from
 * DC values alone. Both yield component planes at their own resolution plus replication factors,
 * which pictureOf uses to spread them over the full picture. libjpegScaled stands apart and gives
 * libjpeg's own scaled pixels.
 */
#include "tests/jpeg/support/scaled_model.h"

#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct.h"
#include "tests/jpeg/support/libjpeg_oracle.h"

#include <cstdio>
#include <cstring>

namespace kavro_decode_test {

namespace {

// The clamp table every kernel call gets (pointer + 128).
const uint8_t* rangeTable() {
    // The table is filled on the first call and shared by the kernels and dcSample afterwards.
    static uint8_t block[FENKJ_RANGE_TABLE_BYTES];
    static bool filled = false;
    if (!filled) {
        FENKJ_FillRangeLimitTbl(block);
        filled = true;
    }
    return block + FENKJ_RANGE_TABLE_OFFSET + 128;
}

// Width and height become the two hex digits of the case label, so an 8 wide, 4 high cell is 0x84.
// The 3/8 kernel is chosen first because a 3x3 cell has no label and would fall to the 1x1
// default.
IdctKernel kernelOf(int w, int h, bool eighthThree) {
    if (eighthThree) return FENKJ_DoIdct_8to3;
    switch (w * 16 + h) {
        case 0x88: return FENKJ_DoIdct_islow;
        case 0x84: return FENKJ_DoIdct_8x4;
        case 0x48: return FENKJ_DoIdct_4x8;
        case 0x44: return FENKJ_DoIdct_4x4;
        case 0x42: return FENKJ_DoIdct_4x2;
        case 0x24: return FENKJ_DoIdct_2x4;
        case 0x22: return FENKJ_DoIdct_2x2;
        case 0x21: return FENKJ_DoIdct_2x1;
        case 0x12: return FENKJ_DoIdct_1x2;
        default: return FENKJ_DoIdct_1x1;
    }
}

// Doubles a subsampled component's cell while it stays within 8 and the sampling ratio divides
// evenly, so the IDCT does the upsampling. Base 4 with maxSamp 2 and samp 1 gives 8; with samp 2
// it stays 4. Base 2 with maxSamp 4 and samp 1 doubles twice, to 8.
int dctSize(int base, int maxSamp, int samp) {
    int k = 1;
    while (base * k <= 4 && maxSamp % (samp * 2 * k) == 0) k *= 2;
    return base * k;
}

// Rounds up for a >= 0 and b > 0: ceilDiv(17, 8) is 3.
int ceilDiv(int a, int b) { return (a + b - 1) / b; }

}  // namespace

bool libjpegScaled(const std::vector<uint8_t>& jpeg, int num, int denom, ScaledPixels* out) {
    return kavro_jpeg_test::decodeScanlines(jpeg, num, denom, true, &out->px, &out->width, &out->height, &out->comps);
}

bool readCoefficients(const std::vector<uint8_t>& jpeg, Coefficients* out) {
    return kavro_jpeg_test::withMemoryDecompressor(jpeg, [&](jpeg_decompress_struct* cinfo) {
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(cinfo);
        out->width = static_cast<int>(cinfo->image_width);
        out->height = static_cast<int>(cinfo->image_height);
        out->components = cinfo->num_components;
        out->maxH = cinfo->max_h_samp_factor;
        out->maxV = cinfo->max_v_samp_factor;
        // The grid is padded to whole MCUs, while libjpeg's block counts cover just the image. At
        // width 17 with 2x luma there are 2 MCUs and 4 luma columns, of which 3 are copied and the
        // last stays zero.
        const int mcusWide = ceilDiv(out->width, 8 * out->maxH), mcusHigh = ceilDiv(out->height, 8 * out->maxV);
        for (int c = 0; c < out->components && c < 3; ++c) {
            jpeg_component_info* ci = &cinfo->comp_info[c];
            out->h[c] = ci->h_samp_factor;
            out->v[c] = ci->v_samp_factor;
            out->blocksWide[c] = mcusWide * ci->h_samp_factor;
            out->blocksHigh[c] = mcusHigh * ci->v_samp_factor;
            for (int k = 0; k < 64; ++k) out->quant[c][k] = ci->quant_table->quantval[k];
            out->blocks[c].assign(static_cast<size_t>(out->blocksWide[c]) * out->blocksHigh[c] * 64, 0);
            const int haveW = static_cast<int>(ci->width_in_blocks), haveH = static_cast<int>(ci->height_in_blocks);
            for (int by = 0; by < haveH && by < out->blocksHigh[c]; ++by) {
                // One block row is fetched at a time and copied at once, because the pointer holds
                // only until the next access to the array.
                JBLOCKARRAY row = (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                    arrays[c], static_cast<JDIMENSION>(by), 1, FALSE);
                for (int bx = 0; bx < haveW && bx < out->blocksWide[c]; ++bx)
                    std::memcpy(&out->blocks[c][(static_cast<size_t>(by) * out->blocksWide[c] + bx) * 64], row[0][bx],
                                64 * sizeof(int16_t));
            }
        }
        // Finishing releases the image's memory, coefficient arrays included, so it has to follow
        // the copying.
        jpeg_finish_decompress(cinfo);
        return true;
    });
}

// Walks the zigzag order as a run-length decoder would, with k as the position before each code is
// read. The limit applies to k and not to where the value lands: with K = 4 and values at 3 and 9,
// the second is read at k = 4 and kept, and the walk then stops at k = 10. `out` must not overlap
// `block`, since it is cleared first.
void keptCoefficients(const int16_t* block, int K, int16_t* out) {
    std::memset(out, 0, 64 * sizeof(int16_t));
    out[0] = block[0];
    if (K == 0) return;
    int k = 1;
    for (int z = 1; z < 64; ++z) {
        const int n = FENKJ_NATURAL_ORDER[z];
        if (block[n] == 0) continue;
        // Each ZRL is a code of its own and is held to the limit too. A lone value at 20 moves k
        // from 1 to 17, so it is dropped for K = 4 but kept for K = 18.
        while (z - k >= 16) {  // zero runs of 16 (ZRL codes)
            if (k > K) return;
            k += 16;
        }
        if (k > K) return;
        out[n] = block[n];
        k = z + 1;
    }
}

// Builds each component on the padded block grid and then crops it. For 3/8 the caller has to pass
// shift 3 along with numerator 3, because the picture size is divided by 1 << shift while the cell
// size ignores the shift.
ModelPlanes reducedModel(const Coefficients& k, Scale s, int decodedHeight) {
    ModelPlanes m;
    const int N = s.cell();
    const int K = s.numerator == 3 ? 8 : s.shift == 1 ? 18 : s.shift == 2 ? 4 : 0;
    const bool scaling =
        !s.allCoefficients && k.components > 1 && (s.shift == 1 || s.shift == 2) && s.numerator == 1;
    const int div = 1 << s.shift;
    m.width = ceilDiv(s.numerator * k.width, div);
    m.height = ceilDiv(s.numerator * k.height, div);
    m.components = k.components;
    const int mcuH = 8 * k.maxV;
    // Compared below with the scaled top row of an iMCU row, although mcuH is the unscaled height.
    // For 4:2:0 at 1/2 and 60 output rows the limit is 44 and iMCU rows are 8 high, so row 5 (top
    // 40) is reduced and row 6 (top 48) keeps every coefficient.
    const int carefulFrom = (decodedHeight > 0 ? decodedHeight : m.height) - mcuH;
    const int mcusWide = k.mcusPerRow();
    const uint8_t* range = rangeTable();
    for (int c = 0; c < k.components; ++c) {
        int cw = N, ch = N;
        if (scaling) {
            cw = dctSize(N, k.maxH, k.h[c]);
            ch = dctSize(N, k.maxV, k.v[c]);
            // The kernels go no further than a 2:1 shape, so the longer side is cut back. A 4:1:1
            // chroma cell at 1/4 starts as 8x2 and becomes 4x2.
            if (ch * 2 < cw) cw = ch * 2;
            else if (cw * 2 < ch) ch = cw * 2;
        }
        // What the cell did not upsample is left to replication. 4:2:0 chroma at 1/2 gives 4 * 2 /
        // (1 * 8) = 1 with an 8 wide cell, but 2 with a plain 4 wide one.
        m.expandH[c] = N * k.maxH / (k.h[c] * cw);
        m.expandV[c] = N * k.maxV / (k.v[c] * ch);
        const int pw = k.blocksWide[c] * cw, ph = k.blocksHigh[c] * ch;
        std::vector<uint8_t> full(static_cast<size_t>(pw) * ph, 0);
        int32_t mult[64];
        // The 3/8 kernel takes quantiser steps multiplied by the AAN scale factors; the other
        // kernels take the plain steps.
        for (int i = 0; i < 64; ++i)
            mult[i] = s.numerator == 3 ? (static_cast<int32_t>(FENKJ_AAN_SCALES[i]) * k.quant[c][i]) >> 2
                                       : k.quant[c][i];
        const IdctKernel kernel = kernelOf(cw, ch, s.numerator == 3);
        for (int by = 0; by < k.blocksHigh[c]; ++by)
            for (int bx = 0; bx < k.blocksWide[c]; ++bx) {
                // Under per-component DCT scaling the last MCU column and the MCUs of
                // iMCU rows decoded once the output is within one MCU height of the
                // bottom keep every coefficient (the careful decoder).
                const int mcuX = bx / k.h[c], mcuY = by / k.v[c];
                const bool whole = scaling && (mcuX == mcusWide - 1 || mcuY * (mcuH * N / 8) > carefulFrom);
                int16_t kept[64];
                if (whole || s.allCoefficients) std::memcpy(kept, k.block(c, bx, by), sizeof(kept));
                else keptCoefficients(k.block(c, bx, by), K, kept);
                uint8_t* rows[8];
                // Only the first ch row pointers are set, matching the height of the chosen
                // kernel; the column offset is passed separately.
                for (int r = 0; r < ch; ++r) rows[r] = &full[(static_cast<size_t>(by) * ch + r) * pw];
                kernel(range, mult, kept, rows, static_cast<uint32_t>(bx * cw));
            }
        // The component's decoded size.
        const int dw = ceilDiv(k.width * k.h[c], k.maxH), dh = ceilDiv(k.height * k.v[c], k.maxV);
        m.planeWidth[c] = ceilDiv(dw * cw, 8);
        m.planeHeight[c] = ceilDiv(dh * ch, 8);
        if (s.numerator == 3) {
            m.planeWidth[c] = ceilDiv(3 * dw, 8);
            m.planeHeight[c] = ceilDiv(3 * dh, 8);
        }
        m.plane[c].resize(static_cast<size_t>(m.planeWidth[c]) * m.planeHeight[c]);
        // Rows are pw apart in the padded plane but planeWidth apart in the result, so they are
        // copied one by one and the padding falls away.
        for (int y = 0; y < m.planeHeight[c]; ++y)
            std::memcpy(&m.plane[c][static_cast<size_t>(y) * m.planeWidth[c]], &full[static_cast<size_t>(y) * pw],
                        static_cast<size_t>(m.planeWidth[c]));
    }
    return m;
}

namespace {

// A block with only a DC value is flat at DC * quant / 8, here rounded to nearest: quant 16 and DC
// 5 give (80 + 4) >> 3 = 10. The mask wraps a negative level to the top of the 1024 entries, so -1
// reads entry 1023.
uint8_t dcSample(const Coefficients& k, int c, int v) {
    const int64_t value = (static_cast<int64_t>(k.quant[c][0]) * v + 4) >> 3;
    return rangeTable()[value & 1023];
}

int dcOf(const Coefficients& k, int c, int bx, int by) { return k.block(c, bx, by)[0]; }

}  // namespace

// Expects shift 4 to 6. Samples go first to an oversized work plane, where -1 marks a position no
// MCU wrote; such positions come out as 0.
ModelPlanes dcOnlyModel(const Coefficients& k, int shift) {
    ModelPlanes m;
    m.components = k.components;
    const int div = 1 << shift;
    m.width = ceilDiv(k.width, div);
    m.height = ceilDiv(k.height, div);
    const int mcusWide = k.mcusPerRow(), mcusHigh = k.mcuRows();
    const int dec = shift - 3;
    // Planes wide enough for every column a decoder writes; cut at the end.
    int planeW[3], planeH[3];
    for (int c = 0; c < k.components; ++c) {
        const int dw = ceilDiv(k.width * k.h[c], k.maxH), dh = ceilDiv(k.height * k.v[c], k.maxV);
        planeW[c] = ceilDiv(dw, div);
        planeH[c] = ceilDiv(dh, div);
        m.expandH[c] = k.maxH / k.h[c];
        m.expandV[c] = k.maxV / k.v[c];
    }
    std::vector<std::vector<int>> work(k.components);
    const int wideW = 4 * mcusWide + 8, wideH = 4 * mcusHigh + 8;
    for (int c = 0; c < k.components; ++c) work[c].assign(static_cast<size_t>(wideW) * wideH, -1);
    auto put = [&](int c, int x, int y, uint8_t v) {
        if (x < wideW && y < wideH) work[c][static_cast<size_t>(y) * wideW + x] = v;
    };
    // luma is the number of luma blocks in an MCU for the three layouts with averaging, and 0
    // sends everything else to the decimating branch.
    const bool three = k.components == 3 && shift == 4 && k.h[1] == 1 && k.v[1] == 1 && k.h[2] == 1 && k.v[2] == 1;
    const int luma = three && k.maxH == 1 && k.maxV == 1   ? 1
                     : three && k.h[0] == 2 && k.v[0] == 1 ? 2
                     : three && k.h[0] == 2 && k.v[0] == 2 ? 4
                                                           : 0;
    if (luma != 0) {
        // Pairs of MCU columns, two iMCU rows per output row (one for an odd last).
        auto blockDc = [&](int mcuX, int mcuY, int b) {
            if (b < luma) {
                const int bx = mcuX * k.h[0] + (luma == 1 ? 0 : (b & 1)), by = mcuY * k.v[0] + (b >> 1);
                return dcOf(k, 0, bx, by);
            }
            // Blocks after the luma ones are Cb and Cr: with luma = 4, b = 4 is component 1 and b
            // = 5 is component 2.
            return dcOf(k, b - luma + 1, mcuX, mcuY);
        };
        const int pairs = (mcusWide + 1) / 2;
        int outRow = 0;
        for (int row = 0; row < mcusHigh; row += 2, ++outRow) {
            const bool alone = row + 1 >= mcusHigh;
            for (int i = 0; i < pairs; ++i) {
                const bool single = 2 * i + 1 == mcusWide;
                for (int b = 0; b < luma + 2; ++b) {
                    int sum = 0;
                    for (int r = row; r < row + (alone ? 1 : 2); ++r)
                        for (int x = 2 * i; x < 2 * i + (single ? 1 : 2); ++x) {
                            const int dc = blockDc(x, r, b);
                            // Each DC is rounded before it is added, so the result can differ from
                            // a true average: four values of 5 give 4 * ((5 + 2) >> 2) = 4. A lone
                            // last row or column halves the number of terms, and the divisor with
                            // it.
                            if (alone) sum += single ? dc : (dc + 1) >> 1;
                            else sum += single ? (dc + 1) >> 1 : (dc + 2) >> 2;
                        }
                    if (b < luma) {
                        // With two luma columns an MCU is 16 pixels wide, one output column at
                        // 1/16, so a single last MCU fills the left column only.
                        if (luma == 1) put(0, i, outRow, dcSample(k, 0, sum));
                        else if (!(single && (b & 1)))
                            put(0, 2 * i + (b & 1), outRow * (luma == 4 ? 2 : 1) + (b >> 1), dcSample(k, 0, sum));
                    } else {
                        put(b - luma + 1, i, outRow, dcSample(k, b - luma + 1, sum));
                    }
                }
            }
        }
    } else {
        // d MCUs written, one passed over, in turn; the first of every 2^d iMCU rows.
        int outRow = 0;
        for (int row = 0; row < mcusHigh; row += 1 << dec, ++outRow) {
            int counter = 0;
            for (int c = 0; c < mcusWide; ++c) {
                if (counter == dec) {
                    counter = 0;
                    continue;
                }
                ++counter;
                for (int comp = 0; comp < k.components; ++comp) {
                    const int sw = k.components == 1 ? 8 : 8 * k.h[comp];
                    // Several MCUs can land on one column and the later one wins, so the
                    // left-to-right order matters. At shift 5 with h = 1, MCUs 0, 1 and 3 map to x
                    // = 0 and MCU 2 is passed over, which leaves the DC of MCU 3.
                    const int x = (sw * c) >> shift;
                    const int wide = k.components == 1 ? 1 : k.h[comp];
                    const int high = k.components == 1 ? 1 : k.v[comp];
                    for (int v = 0; v < high; ++v)
                        for (int u = 0; u < wide; ++u) {
                            const int bx = c * wide + u, by = row * high + v;
                            // Interleaved scans carry padding blocks past the component's real
                            // width; these are not written, so they cannot replace a sample from
                            // inside the image.
                            const int inImage = ceilDiv(k.width * k.h[comp], 8 * k.maxH);
                            if (k.components == 1 || bx < inImage)
                                put(comp, x + u, outRow * high + v, dcSample(k, comp, dcOf(k, comp, bx, by)));
                        }
                }
            }
        }
    }
    for (int c = 0; c < k.components; ++c) {
        m.planeWidth[c] = planeW[c];
        m.planeHeight[c] = planeH[c];
        m.plane[c].resize(static_cast<size_t>(planeW[c]) * planeH[c]);
        for (int y = 0; y < planeH[c]; ++y)
            for (int x = 0; x < planeW[c]; ++x) {
                const int v = work[c][static_cast<size_t>(y) * wideW + x];
                m.plane[c][static_cast<size_t>(y) * planeW[c] + x] = static_cast<uint8_t>(v < 0 ? 0 : v);
            }
    }
    return m;
}

Picture pictureOf(const ModelPlanes& m) {
    Picture p;
    p.width = m.width;
    p.height = m.height;
    p.components = m.components;
    for (int c = 0; c < m.components; ++c) {
        p.c[c].resize(static_cast<size_t>(m.width) * m.height);
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x) {
                // Integer division repeats each sample expandH by expandV times. The clamp repeats
                // the last column or row where a plane ends before the picture does.
                int px = x / m.expandH[c], py = y / m.expandV[c];
                if (px >= m.planeWidth[c]) px = m.planeWidth[c] - 1;
                if (py >= m.planeHeight[c]) py = m.planeHeight[c] - 1;
                p.c[c][static_cast<size_t>(y) * m.width + x] = m.at(c, px, py);
            }
    }
    return p;
}

}  // namespace kavro_decode_test
