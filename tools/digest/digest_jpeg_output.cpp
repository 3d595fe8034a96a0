// JPEG inverse DCT and output stage: kernels on pseudo-random blocks, and the output
// stage over pseudo-random planes in several layouts, formats and resampling paths.
#include "digest_registry.h"

#include <cstring>

#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct.h"
#include "tests/jpeg/support/output_harness.h"

namespace {

uint32_t next(uint32_t* x) {
    *x = *x * 1103515245u + 12345u;
    return *x >> 8;
}

}  // namespace

KAVRO_DIGEST_CASE(jpegIdctKernels, "jpeg/idct-kernels") {
    alignas(16) uint8_t range[FENKJ_RANGE_TABLE_BYTES];
    FENKJ_FillRangeLimitTbl(range);
    const IdctKernel kernels[] = {FENKJ_DoIdct_islow, FENKJ_DoIdct_4x4, FENKJ_DoIdct_2x2, FENKJ_DoIdct_1x1,
                                  FENKJ_DoIdct_8x4,   FENKJ_DoIdct_4x8, FENKJ_DoIdct_4x2, FENKJ_DoIdct_2x4,
                                  FENKJ_DoIdct_2x1,   FENKJ_DoIdct_1x2, FENKJ_DoIdct_8to3};
    uint32_t x = 42;
    for (int trial = 0; trial < 400; ++trial) {
        int16_t coef[64] = {};
        int32_t mult[64];
        for (int i = 0; i < 64; ++i) mult[i] = 1 + static_cast<int32_t>(next(&x) % (trial % 50 == 0 ? 65535 : 60));
        int n = static_cast<int>(next(&x) % 64);
        for (int k = 0; k < n; ++k)
            coef[next(&x) % 64] = static_cast<int16_t>(static_cast<int>(next(&x) % 601) - 300);
        if (trial % 50 == 0)
            for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>(next(&x));
        for (IdctKernel k : kernels) {
            uint8_t cell[8][8];
            std::memset(cell, 0, sizeof cell);
            uint8_t* rows[8];
            for (int r = 0; r < 8; ++r) rows[r] = cell[r];
            k(range + FENKJ_RANGE_TABLE_OFFSET + 128, mult, coef, rows, 0);
            out->insert(out->end(), &cell[0][0], &cell[0][0] + 64);
        }
    }
    return true;
}

namespace {

struct StageCase {
    int comps;
    uint8_t h0, v0;
    uint32_t format;
    int w, h, ow, oh;
    int32_t mode;
};

// Each case's output stage run over planes of random samples from `seed`, its buffer
// appended to `out`.
template <size_t N>
bool stageDigest(const StageCase (&kCases)[N], uint32_t seed, std::vector<uint8_t>* out) {
    using jpeg_output_test::Harness;
    using jpeg_output_test::StageSetup;
    for (const StageCase& c : kCases) {
        StageSetup s;
        s.width = c.w;
        s.height = c.h;
        s.comps = c.comps;
        s.colorSpace = c.comps == 1 ? FENKJ_CS_GRAY : FENKJ_CS_YCBCR;
        s.h[0] = c.h0;
        s.v[0] = c.v0;
        s.format = c.format;
        s.outW = s.reqW = c.ow;
        s.outH = s.reqH = c.oh;
        s.decodeMode = c.mode;
        Harness hs(s);
        if (hs.initStatus() != FENKJ_STATUS_OK) return false;
        std::vector<jpeg_output_test::Plane> planes = hs.emptyPlanes();
        for (auto& p : planes)
            for (auto& v : p.px) v = static_cast<uint8_t>(next(&seed));
        if (!hs.run(planes)) return false;
        out->insert(out->end(), hs.buffer().data(), hs.buffer().data() + hs.buffer().size());
    }
    return true;
}

}  // namespace

KAVRO_DIGEST_CASE(jpegOutputStage, "jpeg/output-stage") {
    // Full size through the direct writers and the colour drivers, four-point and
    // nearest-neighbour downscales, upscales, in packed and YUV formats.
    const StageCase kCases[] = {{3, 2, 2, 7, 45, 31, 45, 31, 0},  {3, 2, 1, 0, 45, 31, 45, 31, 0},
                           {3, 1, 2, 8, 45, 31, 45, 31, 0},  {3, 1, 1, 2, 45, 31, 45, 31, 0},
                           {3, 2, 2, 18, 45, 31, 45, 31, 0}, {3, 2, 2, 17, 45, 31, 45, 31, 0},
                           {1, 1, 1, 4, 45, 31, 45, 31, 0},  {1, 1, 1, 2, 45, 31, 45, 31, 0},
                           {3, 2, 2, 7, 230, 160, 130, 101, 0}, {3, 1, 1, 15, 230, 160, 130, 101, 0},
                           {3, 2, 2, 7, 45, 31, 30, 20, 2},  {3, 2, 2, 3, 45, 31, 30, 20, 2},
                           {3, 2, 2, 7, 20, 15, 51, 37, 0},  {1, 1, 1, 7, 20, 15, 51, 37, 0},
                           {3, 2, 2, 7, 20, 15, 51, 37, 2},  {1, 1, 1, 0, 230, 160, 130, 101, 0}};
    return stageDigest(kCases, 7u, out);
}

KAVRO_DIGEST_CASE(jpegOutputKernels, "jpeg/output-kernels") {
    // Rows wide enough for the vector kernels of the output record: ARGB at full size,
    // replication by 3 and 4, four-point shrinking near 1/2 and 4/7 and enlarging
    // (YCbCr and gray), the accumulator rows in the packed formats, nearest-neighbour
    // rows.
    const StageCase kCases[] = {{3, 2, 2, 5, 150, 70, 150, 70, 0},    {3, 4, 1, 7, 203, 40, 203, 40, 0},
                           {3, 3, 1, 8, 150, 30, 150, 30, 0},    {3, 2, 2, 7, 301, 200, 171, 113, 0},
                           {3, 2, 1, 0, 300, 100, 150, 50, 0},   {3, 1, 1, 8, 257, 90, 140, 61, 0},
                           {1, 1, 1, 7, 301, 120, 170, 67, 0},   {3, 2, 2, 7, 90, 60, 131, 88, 0},
                           {1, 1, 1, 0, 90, 60, 131, 88, 0},     {3, 2, 2, 8, 301, 200, 171, 113, 2},
                           {3, 2, 2, 0, 120, 80, 190, 121, 2},   {3, 1, 1, 7, 250, 150, 99, 60, 0}};
    return stageDigest(kCases, 11u, out);
}
