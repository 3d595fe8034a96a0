// Every vector row kernel of the output record, for every instruction set this
// processor has, equals its scalar twin byte for byte. The YCbCr rows: each packed
// layout, full- and half-width chroma, one and two rows, the unrotated, half-turned
// and rotated pixel steps, odd and even first columns, every width 1..64 and two over
// 4096, on random samples over the full range and on real decoded rows of the corpus;
// replication at the same widths. Every source row and destination is an exact-size
// buffer followed by a guard page.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "jpeg/common/constant_tables.h"
#include "jpeg/output/output_dsp.h"
#include "platform/cpu_features.h"
#include "tests/jpeg/support/decode_support.h"
#include "tests/jpeg/support/kernel_sets.h"
#if KAVRO_TEST_WITH_ORACLE
#include "tests/jpeg/support/libjpeg_oracle.h"
#endif
#include "tests/support/test_support.h"

using namespace kavro_output;
using kavro_decode_test::GuardedBuffer;

namespace {

using kavro_jpeg_test::KernelSet;

std::vector<std::pair<const KernelSet*, OutputDsp>> vectorRecords() {
    std::vector<std::pair<const KernelSet*, OutputDsp>> out;
    for (const KernelSet& s : kavro_jpeg_test::kKernelSets) {
        const OutputDsp d = outputDspFor(s.features);
        if (std::memcmp(&d, &outputScalarDsp(), sizeof d) != 0) out.emplace_back(&s, d);
    }
    return out;
}

constexpr int kBytes[kPackCount] = {2, 4, 4, 4};
const char* const kLayoutNames[kPackCount] = {"RGB565", "RGBA8888", "BGRA8888", "ARGB8888"};

// The sample planes of one call: luma rows and the chroma row, each an exact-size
// guarded copy of the first columns of the given rows.
struct Sources {
    std::unique_ptr<GuardedBuffer> luma[2], cb, cr;
    Sources(const uint8_t* y0, const uint8_t* y1, const uint8_t* b, const uint8_t* r, size_t lumaBytes,
            size_t chromaBytes) {
        luma[0].reset(new GuardedBuffer(lumaBytes));
        luma[1].reset(new GuardedBuffer(lumaBytes));
        cb.reset(new GuardedBuffer(chromaBytes));
        cr.reset(new GuardedBuffer(chromaBytes));
        std::memcpy(luma[0]->data(), y0, lumaBytes);
        std::memcpy(luma[1]->data(), y1, lumaBytes);
        std::memcpy(cb->data(), b, chromaBytes);
        std::memcpy(cr->data(), r, chromaBytes);
    }
};

// Runs `k` into two guarded destination rows of n pixels `step` apart and returns both.
std::vector<uint8_t> runRows(YccRowsFn k, const Sources& s, ptrdiff_t step, int bytes, int32_t x, int32_t n,
                             int rows, const uint8_t* range) {
    const ptrdiff_t a = step < 0 ? -step : step;
    const size_t size = static_cast<size_t>((n - 1) * a + bytes);
    GuardedBuffer d0(size, 0x5A), d1(size, 0x5A);
    // Pixel 0 sits at the far end of the row for a negative step.
    const ptrdiff_t origin = step < 0 ? static_cast<ptrdiff_t>(size) - bytes : 0;
    uint8_t* const out[2] = {d0.data() + origin, d1.data() + origin};
    const uint8_t* const luma[2] = {s.luma[0]->data(), s.luma[1]->data()};
    k(out, step, luma, s.cb->data(), s.cr->data(), x, n, rows, range);
    std::vector<uint8_t> v = d0.bytes();
    const std::vector<uint8_t> w = d1.bytes();
    v.insert(v.end(), w.begin(), w.end());
    return v;
}

// Compares every vector row kernel with the scalar one on rows taken from y0, y1
// (luma) and b, r (chroma) at every first column, width, row count and step.
void expectSameRows(const uint8_t* y0, const uint8_t* y1, const uint8_t* b, const uint8_t* r, int32_t avail,
                    const std::vector<int32_t>& widths, const std::string& what) {
    uint8_t table[FENKJ_RANGE_TABLE_BYTES];
    FENKJ_FillRangeLimitTbl(table);
    const uint8_t* range = table + FENKJ_RANGE_TABLE_OFFSET;
    for (const auto& rec : vectorRecords()) {
        for (int layout = 0; layout < kPackCount; ++layout) {
            for (int half = 0; half < 2; ++half) {
                const YccRowsFn vec = half ? rec.second.yccHalf[layout] : rec.second.yccFull[layout];
                const YccRowsFn ref = half ? outputScalarDsp().yccHalf[layout] : outputScalarDsp().yccFull[layout];
                if (vec == ref) continue;
                const int bytes = kBytes[layout];
                for (int32_t x : {0, 1, 2, 5}) {
                    for (int32_t n : widths) {
                        if (n < 1 || x + n > avail) continue;
                        const size_t lumaBytes = static_cast<size_t>(x + n);
                        const size_t chromaBytes = half ? static_cast<size_t>(((x + n - 1) >> 1) + 1) : lumaBytes;
                        const Sources s(y0, y1, b, r, lumaBytes, chromaBytes);
                        for (ptrdiff_t step : {static_cast<ptrdiff_t>(bytes), -static_cast<ptrdiff_t>(bytes),
                                               static_cast<ptrdiff_t>(3 * bytes)}) {
                            for (int rows = 1; rows <= 2; ++rows) {
                                ASSERT_EQ(runRows(vec, s, step, bytes, x, n, rows, range),
                                          runRows(ref, s, step, bytes, x, n, rows, range))
                                    << rec.first->name << " " << kLayoutNames[layout] << (half ? " half" : " full")
                                    << " x " << x << " n " << n << " step " << step << " rows " << rows << " "
                                    << what;
                            }
                        }
                    }
                }
            }
        }
    }
}

std::vector<int32_t> allWidths() {
    std::vector<int32_t> w;
    for (int32_t n = 1; n <= 64; ++n) w.push_back(n);
    w.push_back(4097);
    w.push_back(4099);
    return w;
}

}  // namespace

TEST(OutputVectorKernels, EqualTheScalarKernelsOnRandomRows) {
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    std::mt19937 rng(77);
    for (int round = 0; round < 3; ++round) {
        std::vector<uint8_t> p[4];
        for (auto& v : p) {
            v.resize(4200);
            // Round 1 keeps to the extremes, where the clamps act.
            for (uint8_t& c : v) c = static_cast<uint8_t>(round == 1 ? ((rng() & 1) ? 255 - (rng() & 7) : rng() & 7)
                                                                     : rng() & 255);
        }
        expectSameRows(p[0].data(), p[1].data(), p[2].data(), p[3].data(), 4200, allWidths(),
                       "random round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST(OutputVectorKernels, ReplicationEqualsTheScalarKernelAtEveryWidth) {
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    std::mt19937 rng(5);
    for (const auto& rec : vectorRecords()) {
        if (rec.second.widen2 == outputScalarDsp().widen2) continue;
        for (int32_t width : allWidths()) {
            const uint32_t n = static_cast<uint32_t>(width);
            GuardedBuffer in(n), a(2 * static_cast<size_t>(n), 0x5A), b(2 * static_cast<size_t>(n), 0x5A);
            for (uint32_t i = 0; i < n; ++i) in.data()[i] = static_cast<uint8_t>(rng());
            rec.second.widen2(in.data(), a.data(), n, 2);
            outputScalarDsp().widen2(in.data(), b.data(), n, 2);
            ASSERT_EQ(a.bytes(), b.bytes()) << rec.first->name << " n " << n;
        }
    }
}

#if KAVRO_TEST_WITH_ORACLE
TEST(OutputVectorKernels, EqualTheScalarKernelsOnDecodedRowsOfTheCorpus) {
    KAVRO_REQUIRE_CORPUS();
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    int files = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        kavro_jpeg_test::Decoded img;
        if (!kavro_jpeg_test::decodeWithLibjpeg(path, true, 40000000, &img) || img.comps != 3) continue;
        ++files;
        // Rows from the middle of the picture; chroma rows as wide as the luma rows
        // (the half kernels read the first half of them).
        const jpeg_output_test::Plane& py = img.planes[0];
        const jpeg_output_test::Plane& pb = img.planes[1];
        const jpeg_output_test::Plane& pr = img.planes[2];
        const int w = py.w;
        const int yRow = py.h / 2, cRow = pb.h / 2;
        std::vector<uint8_t> cb(static_cast<size_t>(w)), cr(static_cast<size_t>(w));
        for (int i = 0; i < w; ++i) {
            cb[static_cast<size_t>(i)] = pb.at(i, cRow);
            cr[static_cast<size_t>(i)] = pr.at(i, cRow);
        }
        const uint8_t* y0 = &py.px[static_cast<size_t>(yRow) * w];
        const uint8_t* y1 = yRow + 1 < py.h ? y0 + w : y0;
        expectSameRows(y0, y1, cb.data(), cr.data(), w, {1, 7, 16, 17, 33, 64, w - 5, w}, path);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(files, 3);
}
#endif
