// Every vector row kernel of the output record, for every instruction set this
// processor has, equals its scalar twin byte for byte. The YCbCr rows: each packed
// layout, full- and half-width chroma, one and two rows, the unrotated, half-turned
// and rotated pixel steps, odd and even first columns, every width 1..64 and two over
// 4096, on random samples over the full range and on real decoded rows of the corpus;
// replication by 1 to 5 at the same widths; the accumulator-row writers, the
// nearest-neighbour rows and the four-point row pass (every point mode, YCbCr and
// gray, upscaling and downscaling ratios around the ones the vector passes take) on
// random and corpus rows. Every source row, accumulator row and destination is an
// exact-size buffer followed by a guard page.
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

// A guarded copy of `n` words or bytes.
std::unique_ptr<GuardedBuffer> guardedCopy(const void* p, size_t bytes) {
    std::unique_ptr<GuardedBuffer> b(new GuardedBuffer(bytes));
    if (bytes > 0) std::memcpy(b->data(), p, bytes);
    return b;
}

// A destination row of n pixels `step` apart, guarded, pixel 0 at the far end for a
// negative step.
struct DestRow {
    GuardedBuffer buf;
    ptrdiff_t origin;
    DestRow(int32_t n, ptrdiff_t step, int bytes)
        : buf(static_cast<size_t>((n - 1) * (step < 0 ? -step : step) + bytes), 0x5A),
          origin(step < 0 ? static_cast<ptrdiff_t>(buf.size()) - bytes : 0) {}
    uint8_t* at() { return buf.data() + origin; }
};

// The accumulator-row writers on n words from `words` at every step, against the scalar ones.
void expectSameAccumRows(const uint32_t* words, const std::vector<int32_t>& widths, const std::string& what) {
    uint8_t table[FENKJ_RANGE_TABLE_BYTES];
    FENKJ_FillRangeLimitTbl(table);
    const uint8_t* range = table + FENKJ_RANGE_TABLE_OFFSET;
    for (const auto& rec : vectorRecords()) {
        for (int layout = 0; layout < kPackCount; ++layout) {
            const YccAccumRowFn vec = rec.second.yccAccum[layout], ref = outputScalarDsp().yccAccum[layout];
            if (vec == ref) continue;
            const int bytes = kBytes[layout];
            for (int32_t n : widths) {
                if (n < 1) continue;
                auto src = guardedCopy(words, 4 * static_cast<size_t>(n));
                const uint32_t* w = reinterpret_cast<const uint32_t*>(src->data());
                for (ptrdiff_t step : {static_cast<ptrdiff_t>(bytes), -static_cast<ptrdiff_t>(bytes),
                                       static_cast<ptrdiff_t>(3 * bytes)}) {
                    DestRow a(n, step, bytes), b(n, step, bytes);
                    vec(a.at(), step, w, n, range);
                    ref(b.at(), step, w, n, range);
                    ASSERT_EQ(a.buf.bytes(), b.buf.bytes()) << rec.first->name << " " << kLayoutNames[layout]
                                                            << " accumulator n " << n << " step " << step << " "
                                                            << what;
                }
            }
        }
    }
}

// Source widths of a row pass onto n target pixels: equal, upscales and downscales up
// to and past the ratios the vector passes take.
std::vector<int32_t> sourceWidths(int32_t n) {
    std::vector<int32_t> v = {n, (n + 1) / 2, (3 * n + 4) / 5, n + 1, (4 * n + 2) / 3, (7 * n + 2) / 4,
                              (15 * n) / 8, 2 * n - 1, 2 * n, 2 * n + 1, (5 * n) / 2, 4 * n + 3};
    std::vector<int32_t> out;
    for (int32_t sw : v)
        if (sw >= 1) out.push_back(sw);
    return out;
}

// The nearest-neighbour rows onto n pixels from sources of several widths (at most
// `avail` samples of y, cb, cr).
void expectSameNearestRows(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t avail,
                           const std::vector<int32_t>& widths, const std::string& what) {
    uint8_t table[FENKJ_RANGE_TABLE_BYTES];
    FENKJ_FillRangeLimitTbl(table);
    const uint8_t* range = table + FENKJ_RANGE_TABLE_OFFSET;
    for (const auto& rec : vectorRecords()) {
        for (int layout = 0; layout < kPackCount; ++layout) {
            const YccNearestRowFn vec = rec.second.yccNearest[layout], ref = outputScalarDsp().yccNearest[layout];
            if (vec == ref) continue;
            const int bytes = kBytes[layout];
            for (int32_t n : widths) {
                if (n < 1) continue;
                for (int32_t sw : sourceWidths(n)) {
                    if (sw > avail) continue;
                    auto py = guardedCopy(y, static_cast<size_t>(sw));
                    auto pb = guardedCopy(cb, static_cast<size_t>(sw));
                    auto pr = guardedCopy(cr, static_cast<size_t>(sw));
                    // The whole target, and a region's first part of it.
                    for (int32_t count : {n, (n + 1) / 2}) {
                        for (ptrdiff_t step : {static_cast<ptrdiff_t>(bytes), static_cast<ptrdiff_t>(3 * bytes)}) {
                            DestRow a(count, step, bytes), b(count, step, bytes);
                            vec(a.at(), step, py->data(), pb->data(), pr->data(), sw, n, count, range);
                            ref(b.at(), step, py->data(), pb->data(), pr->data(), sw, n, count, range);
                            ASSERT_EQ(a.buf.bytes(), b.buf.bytes())
                                << rec.first->name << " " << kLayoutNames[layout] << " nearest " << sw << " to " << n
                                << " count " << count << " step " << step << " " << what;
                        }
                    }
                }
            }
        }
    }
}

// The four-point row passes (YCbCr and gray) onto n pixels from sources of several
// widths, in every point mode, over accumulator rows holding `seed`-random words.
void expectSameFourPointRows(const uint8_t* c0, const uint8_t* c1, const uint8_t* c2, int32_t avail,
                             const std::vector<int32_t>& widths, uint32_t seed, const std::string& what) {
    std::mt19937 rng(seed);
    for (const auto& rec : vectorRecords()) {
        for (int gray = 0; gray < 2; ++gray) {
            const FourPointRowFn vec = gray ? rec.second.fourPointGray : rec.second.fourPointYcc;
            const FourPointRowFn ref = gray ? outputScalarDsp().fourPointGray : outputScalarDsp().fourPointYcc;
            if (vec == ref) continue;
            for (int32_t n : widths) {
                if (n < 1) continue;
                std::vector<uint32_t> start[2];
                for (auto& v : start) {
                    v.resize(static_cast<size_t>(n));
                    for (uint32_t& w : v) w = static_cast<uint32_t>(rng());
                }
                for (int32_t sw : sourceWidths(n)) {
                    if (sw > avail) continue;
                    auto p0 = guardedCopy(c0, static_cast<size_t>(sw));
                    auto p1 = guardedCopy(c1, static_cast<size_t>(sw));
                    auto p2 = guardedCopy(c2, static_cast<size_t>(sw));
                    for (int mode = 0; mode < 4; ++mode) {
                        const Points points = mode == 0 ? Points::kFirst : mode == 1 ? Points::kSecond : Points::kBoth;
                        const bool same = mode == 3;  // both points into one row
                        std::vector<uint8_t> got[2];
                        for (int side = 0; side < 2; ++side) {
                            auto f = guardedCopy(start[0].data(), 4 * static_cast<size_t>(n));
                            auto s2 = guardedCopy(start[1].data(), 4 * static_cast<size_t>(n));
                            uint32_t* first = reinterpret_cast<uint32_t*>(f->data());
                            uint32_t* second = same ? first : reinterpret_cast<uint32_t*>(s2->data());
                            (side == 0 ? vec : ref)(first, second, points, p0->data(), p1->data(), p2->data(), sw, n);
                            got[side] = f->bytes();
                            const std::vector<uint8_t> b = s2->bytes();
                            got[side].insert(got[side].end(), b.begin(), b.end());
                        }
                        ASSERT_EQ(got[0], got[1]) << rec.first->name << (gray ? " gray" : " ycc") << " four-point "
                                                  << sw << " to " << n << " mode " << mode << " " << what;
                    }
                }
            }
        }
    }
}

// Accumulator words of four samples per field (the readers' full range, 0..1020 and
// the three values above that read as 255), from `rng`.
std::vector<uint32_t> randomWords(std::mt19937& rng, size_t n) {
    std::vector<uint32_t> w(n);
    for (uint32_t& v : w) v = ((rng() % 1024u) << 20) | ((rng() % 1024u) << 10) | (rng() % 1024u);
    return w;
}

}  // namespace

TEST(OutputVectorKernels, AccumulatorRowsEqualTheScalarKernels) {
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    std::mt19937 rng(31);
    for (int round = 0; round < 3; ++round) {
        std::vector<uint32_t> w = randomWords(rng, 4200);
        // Round 1 keeps every field at its extremes, where the clamps act.
        if (round == 1)
            for (uint32_t& v : w)
                v = ((rng() & 1) ? 1020u << 20 : 0u) | ((rng() & 1) ? 1020u << 10 : 0u) | ((rng() & 1) ? 1020u : 0u);
        expectSameAccumRows(w.data(), allWidths(), "random round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST(OutputVectorKernels, NearestRowsEqualTheScalarKernels) {
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    std::mt19937 rng(41);
    std::vector<uint8_t> p[3];
    for (auto& v : p) {
        v.resize(20000);
        for (uint8_t& c : v) c = static_cast<uint8_t>(rng());
    }
    expectSameNearestRows(p[0].data(), p[1].data(), p[2].data(), 20000, allWidths(), "random");
}

TEST(OutputVectorKernels, FourPointRowPassEqualsTheScalarPass) {
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    std::mt19937 rng(53);
    for (int round = 0; round < 2; ++round) {
        std::vector<uint8_t> p[3];
        for (auto& v : p) {
            v.resize(20000);
            for (uint8_t& c : v) c = static_cast<uint8_t>(round == 1 ? ((rng() & 1) ? 255 : 0) : rng());
        }
        expectSameFourPointRows(p[0].data(), p[1].data(), p[2].data(), 20000, allWidths(), 7 + round,
                                "random round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST(OutputVectorKernels, ReplicationByEveryFactorEqualsTheScalarKernel) {
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    std::mt19937 rng(6);
    for (const auto& rec : vectorRecords()) {
        if (rec.second.widen == outputScalarDsp().widen) continue;
        for (uint32_t factor = 1; factor <= 5; ++factor) {
            for (int32_t width : allWidths()) {
                const uint32_t n = static_cast<uint32_t>(width);
                const size_t out = static_cast<size_t>(factor) * n;
                GuardedBuffer in(n), a(out, 0x5A), b(out, 0x5A);
                for (uint32_t i = 0; i < n; ++i) in.data()[i] = static_cast<uint8_t>(rng());
                rec.second.widen(in.data(), a.data(), n, factor);
                outputScalarDsp().widen(in.data(), b.data(), n, factor);
                ASSERT_EQ(a.bytes(), b.bytes()) << rec.first->name << " factor " << factor << " n " << n;
            }
        }
    }
}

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
        // Full-width chroma rows for the resampling kernels: the chroma plane's row
        // widened as the replication upsampling does.
        const int cw = pb.w;
        std::vector<uint8_t> fb(static_cast<size_t>(w)), fr(static_cast<size_t>(w));
        for (int i = 0; i < w; ++i) {
            const int c = static_cast<int>(static_cast<int64_t>(i) * cw / w);
            fb[static_cast<size_t>(i)] = pb.at(c, cRow);
            fr[static_cast<size_t>(i)] = pr.at(c, cRow);
        }
        const std::vector<int32_t> targets = {1, 9, 16, 31, 64, w / 3, (w * 5) / 8};
        expectSameNearestRows(y0, fb.data(), fr.data(), w, targets, path);
        if (HasFatalFailure()) return;
        expectSameFourPointRows(y0, fb.data(), fr.data(), w, targets, 3, path);
        if (HasFatalFailure()) return;
        // Real accumulator rows: four samples of two rows and two columns each.
        std::vector<uint32_t> words(static_cast<size_t>(w / 2));
        for (int k = 0; k < w / 2; ++k) {
            uint32_t v = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int i = 2 * k + dx;
                    const uint8_t yy = (dy == 0 ? y0 : y1)[i];
                    v += (static_cast<uint32_t>(yy) << 20) | (static_cast<uint32_t>(fb[static_cast<size_t>(i)]) << 10) |
                         fr[static_cast<size_t>(i)];
                }
            words[static_cast<size_t>(k)] = v;
        }
        std::vector<int32_t> counts;
        for (int32_t n : {1, 15, 16, 17, 64, w / 2})
            if (n <= w / 2) counts.push_back(n);
        expectSameAccumRows(words.data(), counts, path);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(files, 3);
}
#endif
