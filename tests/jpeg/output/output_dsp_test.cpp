// The kernel records of the IDCT and output stages: every entry filled, one record
// per process, and each row kernel of the output record (the chosen one and the
// scalar reference) doing what its contract in output_dsp.h says, checked against a
// direct model of that contract on random rows with guarded destinations.
#include <gtest/gtest.h>

#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct_dsp.h"
#include "jpeg/output/output_dsp.h"
#include "platform/cpu_features.h"

#include <cstring>
#include <random>
#include <vector>

using namespace kavro_output;
using kavro_idct::IdctDsp;

namespace {

// The records under test: the process's and the scalar reference.
struct NamedDsp {
    const char* name;
    // Points at a record owned by the output module, so copies of this struct are cheap and the
    // kernels are read through it at call time.
    const OutputDsp* dsp;
};
// When the process uses no kernel features the chosen record equals the scalar one, and the tests
// built on this list then run the same kernels twice.
std::vector<NamedDsp> outputRecords() { return {{"chosen", &outputDsp()}, {"scalar", &outputScalarDsp()}}; }

// The decoder's range table, offset as the decoder uses it.
class Range {
public:
    // The table must be filled before table() is handed to a kernel, so the constructor does it.
    Range() { FENKJ_FillRangeLimitTbl(block_); }
    // The result points into block_, past its first FENKJ_RANGE_TABLE_OFFSET bytes, which leaves
    // entries on both sides of it. It is valid only while this object lives, so the tests keep the
    // Range in a local for the whole run.
    const uint8_t* table() const { return block_ + FENKJ_RANGE_TABLE_OFFSET; }

private:
    uint8_t block_[FENKJ_RANGE_TABLE_BYTES];
};

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The documented colour formula and the byte layouts of the packed formats.
constexpr int kBytes[kPackCount] = {2, 4, 4, 4};
// Works in 16-bit fixed point: 91881 / 65536 is about 1.402. The shift rounds towards minus
// infinity, so y 100 with cr 127 gives -91881 >> 16 = -2 and a red of 98, not 99. Green sums both
// products before its single shift: cb and cr of 127 give 69356 >> 16 = 1, where shifting each
// product alone would give 0. Kernels have to match this rounding exactly, as the rows are
// compared byte for byte.
void modelPixel(int layout, uint8_t* p, int y, int cb, int cr) {
    const int r = clamp255(y + ((91881 * (cr - 128)) >> 16));
    const int g = clamp255(y + ((-22554 * (cb - 128) - 46802 * (cr - 128)) >> 16));
    const int b = clamp255(y + ((116130 * (cb - 128)) >> 16));
    switch (layout) {
        case kPackRgb565: {
            // The 16-bit value is stored low byte first: pure red is 0xF800, so p[0] is 0x00 and
            // p[1] is 0xF8.
            const int v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            p[0] = static_cast<uint8_t>(v & 255);
            p[1] = static_cast<uint8_t>(v >> 8);
            break;
        }
        case kPackRgba8888: p[0] = r, p[1] = g, p[2] = b, p[3] = 255; break;
        case kPackBgra8888: p[0] = b, p[1] = g, p[2] = r, p[3] = 255; break;
        // Serves the one layout not named above, with alpha in the first byte. A layout added to
        // the enum would land here too and needs its own case.
        default: p[0] = 255, p[1] = r, p[2] = g, p[3] = b; break;
    }
}

// The vector holds exactly n bytes, so a kernel reading past its input leaves the allocation. The
// generators have fixed seeds, but each row depends on all the draws before it; changing a loop
// bound changes the data of every later case.
std::vector<uint8_t> randomRow(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng() & 255);
    return v;
}

// A destination of `n` pixels `step` bytes apart, inside guard bytes on both sides:
// at() is where pixel 0 goes (the far end of the buffer for a negative step).
class Destination {
public:
    // Sizes the buffer from the outermost pixels. With n 3, step -4 and 4 bytes, the span is 2 * 4
    // + 4 = 12, the buffer has 44 bytes and pixel 0 starts at 16 + 12 - 4 = 24; pixels 1 and 2
    // follow at 20 and 16, the last one touching the front guard. With n 0 the span is still one
    // pixel, so the origin stays inside the buffer.
    Destination(int32_t n, ptrdiff_t step, int bytes) {
        const ptrdiff_t span = (n > 0 ? (n - 1) * (step < 0 ? -step : step) : 0) + bytes;
        buf_.assign(static_cast<size_t>(span + 2 * kGuard), kFill);
        origin_ = kGuard + (step < 0 ? span - bytes : 0);
    }
    uint8_t* at() { return buf_.data() + origin_; }
    const std::vector<uint8_t>& bytes() const { return buf_; }
    // The buffer as it should be after pixels 0..n-1 are written by pixel(j, p).
    template <class Pixel>
    std::vector<uint8_t> expected(int32_t n, ptrdiff_t step, Pixel pixel) const {
        // Starts from untouched fill, so comparing the whole buffer checks the guards and the gaps
        // between distant pixels as well as the pixels. n and step must be those given to the
        // constructor; an n of 0 describes a buffer nobody wrote to.
        std::vector<uint8_t> e(buf_.size(), kFill);
        for (int32_t j = 0; j < n; ++j) pixel(j, e.data() + origin_ + j * step);
        return e;
    }

private:
    // Overruns of up to this many bytes on either side stay inside the buffer and show up in the
    // comparison.
    static constexpr ptrdiff_t kGuard = 16;
    static constexpr uint8_t kFill = 0xA5;
    std::vector<uint8_t> buf_;
    ptrdiff_t origin_ = 0;
};

}  // namespace

TEST(KernelRecords, EveryEntryIsFilledAndTheRecordIsOnePerProcess) {
    for (const NamedDsp& r : outputRecords()) {
        const OutputDsp& d = *r.dsp;
        for (int i = 0; i < kPackCount; ++i) {
            EXPECT_NE(d.yccFull[i], nullptr) << r.name << " layout " << i;
            EXPECT_NE(d.yccHalf[i], nullptr) << r.name << " layout " << i;
            EXPECT_NE(d.yccNearest[i], nullptr) << r.name << " layout " << i;
        }
        EXPECT_NE(d.widen2, nullptr) << r.name;
        EXPECT_NE(d.widen, nullptr) << r.name;
        EXPECT_NE(d.fourPointYcc, nullptr) << r.name;
        EXPECT_NE(d.fourPointGray, nullptr) << r.name;
    }
    for (const IdctDsp* d : {&kavro_idct::idctDsp(), &kavro_idct::idctScalarDsp()}) {
        // The full-size tables and the resize tables have separate slot counts, so each group is
        // walked with its own limit.
        for (const IdctKernel* t : {d->full, d->fullIslow})
            for (int i = 0; i < FENKJ_IDCT_SLOTS; ++i) EXPECT_NE(t[i], nullptr) << i;
        for (const IdctKernel* t : {d->scale2to1, d->scale4to1, d->scale8to1, d->scale8to3})
            for (int i = 0; i < FENKJ_RESIZE_SLOTS; ++i) EXPECT_NE(t[i], nullptr) << i;
    }
    // Read again: the same record, unchanged.
    EXPECT_EQ(&outputDsp(), &outputDsp());
    EXPECT_EQ(&kavro_idct::idctDsp(), &kavro_idct::idctDsp());
    // The two records may be separate objects, so their contents are compared and not their
    // addresses. With any kernel feature present they may differ, and the check is skipped.
    if (kavro_platform::kernelFeatures() == 0) {
        EXPECT_EQ(std::memcmp(&outputDsp(), &outputScalarDsp(), sizeof(OutputDsp)), 0);
        EXPECT_EQ(std::memcmp(&kavro_idct::idctDsp(), &kavro_idct::idctScalarDsp(), sizeof(IdctDsp)), 0);
    }
}

TEST(KernelRecords, ScalarIdctRecordHoldsTheDispatchTablesAndOneKernelPerCellSize) {
    // The comparisons below are of table addresses: the scalar record has to refer to the dispatch
    // tables themselves, not to copies with equal entries.
    const IdctDsp& s = kavro_idct::idctScalarDsp();
    EXPECT_EQ(s.full, pIDctFunc);
    EXPECT_EQ(s.fullIslow, pIDctFuncIslow);
    EXPECT_EQ(s.scale2to1, pIDctResizeFunc2to1);
    EXPECT_EQ(s.scale4to1, pIDctResizeFunc4to1);
    EXPECT_EQ(s.scale8to1, pIDctResizeFunc8to1);
    EXPECT_EQ(s.scale8to3, pIDctResizeFunc8to3);
    struct Cell {
        int32_t w, h;
        IdctKernel kernel;
    };
    // Width comes first, so {8, 4} and {4, 8} name different kernels. The null rows are sizes that
    // must be refused outright rather than matched to a nearby kernel.
    const Cell kCells[] = {{8, 8, FENKJ_DoIdct_islow}, {8, 4, FENKJ_DoIdct_8x4}, {4, 8, FENKJ_DoIdct_4x8},
                           {4, 4, FENKJ_DoIdct_4x4},   {4, 2, FENKJ_DoIdct_4x2}, {2, 4, FENKJ_DoIdct_2x4},
                           {2, 2, FENKJ_DoIdct_2x2},   {2, 1, FENKJ_DoIdct_2x1}, {1, 2, FENKJ_DoIdct_1x2},
                           {1, 1, FENKJ_DoIdct_1x1},   {8, 2, nullptr},          {1, 8, nullptr},
                           {3, 3, nullptr},            {16, 8, nullptr},         {0, 0, nullptr}};
    for (const Cell& c : kCells)
        EXPECT_EQ(kavro_idct::sizedKernel(s, c.w, c.h), c.kernel) << c.w << "x" << c.h;
}

// yccFull and yccHalf: every width 1..40, first columns 0..3, one and two rows, the
// unrotated, half-turned and a rotated pixel distance.
TEST(KernelRecords, YccRowKernelsFollowTheColourFormulaAndWriteOnlyTheirPixels) {
    Range range;
    std::mt19937 rng(11);
    // The generator runs on from one record to the next, so the two see different rows; each is
    // checked against the model, not against the other.
    for (const NamedDsp& r : outputRecords()) {
        for (int layout = 0; layout < kPackCount; ++layout) {
            const int bytes = kBytes[layout];
            for (bool half : {false, true}) {
                const YccRowsFn kernel = half ? r.dsp->yccHalf[layout] : r.dsp->yccFull[layout];
                // Short widths stay below a typical vector block, while longer ones mix whole
                // blocks with leftover pixels.
                for (int32_t n = 1; n <= 40; ++n) {
                    // Odd first columns matter for the half-width kernels: from x 1, columns 1, 2
                    // and 3 take chroma samples 0, 1 and 1, so the row starts in the middle of a
                    // pair.
                    for (int32_t x = 0; x < 4; ++x) {
                        for (int rows = 1; rows <= 2; ++rows) {
                            for (ptrdiff_t step : {ptrdiff_t{bytes}, ptrdiff_t{-bytes}, ptrdiff_t{3 * bytes}}) {
                                // Input rows start at column 0 and the kernel is given x
                                // separately, hence x + n samples.
                                std::vector<uint8_t> luma0 = randomRow(rng, static_cast<size_t>(x + n));
                                std::vector<uint8_t> luma1 = randomRow(rng, static_cast<size_t>(x + n));
                                // Rounded up so that the last column has its sample: x 3 and n 2
                                // end at column 4, which needs chroma index 2 and so (3 + 2 + 1) /
                                // 2 = 3 samples.
                                const size_t chroma = static_cast<size_t>(half ? (x + n + 1) / 2 : x + n);
                                std::vector<uint8_t> cb = randomRow(rng, chroma), cr = randomRow(rng, chroma);
                                Destination d0(n, step, bytes), d1(n, step, bytes);
                                // With one row the second output and luma pointers are null, so a
                                // kernel that ignores the row count fails at once.
                                uint8_t* const out[2] = {d0.at(), rows == 2 ? d1.at() : nullptr};
                                const uint8_t* const luma[2] = {luma0.data(), rows == 2 ? luma1.data() : nullptr};
                                kernel(out, step, luma, cb.data(), cr.data(), x, n, rows, range.table());
                                for (int row = 0; row < rows; ++row) {
                                    const std::vector<uint8_t>& l = row == 0 ? luma0 : luma1;
                                    // Both luma rows are modelled with the same chroma row, since
                                    // the kernel receives only one.
                                    auto pixel = [&](int32_t j, uint8_t* p) {
                                        const int32_t c = half ? (x + j) >> 1 : x + j;
                                        modelPixel(layout, p, l[static_cast<size_t>(x + j)],
                                                   cb[static_cast<size_t>(c)], cr[static_cast<size_t>(c)]);
                                    };
                                    const Destination& dst = row == 0 ? d0 : d1;
                                    ASSERT_EQ(dst.bytes(), dst.expected(n, step, pixel))
                                        << r.name << " layout " << layout << (half ? " half" : " full")
                                        << " n " << n << " x " << x << " rows " << rows << " step " << step
                                        << " row " << row;
                                }
                                if (rows == 1) {
                                    ASSERT_EQ(d1.bytes(), d1.expected(0, step, [](int32_t, uint8_t*) {}));
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(KernelRecords, NearestRowKernelPicksTheCentrePhaseColumns) {
    Range range;
    std::mt19937 rng(12);
    const int32_t kPairs[][2] = {{10, 7}, {7, 10}, {64, 5}, {5, 64}, {33, 33}, {1, 9}, {9, 1}, {100, 99}};
    for (const NamedDsp& r : outputRecords()) {
        for (int layout = 0; layout < kPackCount; ++layout) {
            const int bytes = kBytes[layout];
            for (const auto& p : kPairs) {
                const int32_t source = p[0], target = p[1];
                // The second count stops part way along the row. The ratio must still come from
                // source and target, not from the number of pixels written.
                for (int32_t n : {target, (target + 1) / 2}) {
                    std::vector<uint8_t> y = randomRow(rng, static_cast<size_t>(source));
                    std::vector<uint8_t> cb = randomRow(rng, static_cast<size_t>(source));
                    std::vector<uint8_t> cr = randomRow(rng, static_cast<size_t>(source));
                    for (ptrdiff_t step : {ptrdiff_t{bytes}, ptrdiff_t{-bytes}}) {
                        Destination d(n, step, bytes);
                        r.dsp->yccNearest[layout](d.at(), step, y.data(), cb.data(), cr.data(), source, target, n,
                                                  range.table());
                        auto pixel = [&](int32_t k, uint8_t* px) {
                            // For 10 -> 7 the added source / 2 is 5, so pixels 0, 1, 2 and 6 take
                            // columns 0, 2, 3 and 9. As source / 2 is below source, the last pixel
                            // never reaches past the row. The product is formed in 64 bits.
                            const size_t c = static_cast<size_t>((static_cast<int64_t>(k) * source + source / 2) /
                                                                 target);
                            modelPixel(layout, px, y[c], cb[c], cr[c]);
                        };
                        ASSERT_EQ(d.bytes(), d.expected(n, step, pixel))
                            << r.name << " layout " << layout << " " << source << " -> " << target << " n " << n;
                    }
                }
            }
        }
    }
}

TEST(KernelRecords, ReplicationKernelsRepeatEachSampleAndStopAtTheirWidth) {
    std::mt19937 rng(13);
    for (const NamedDsp& r : outputRecords()) {
        for (uint32_t factor = 1; factor <= 4; ++factor) {
            // Starts at 0, where nothing may be written, and goes far enough to mix whole vector
            // blocks with every kind of short tail.
            for (uint32_t n = 0; n <= 70; ++n) {
                std::vector<uint8_t> in = randomRow(rng, n);
                // widen2 is tried only with factor 2; for other factors the general kernel simply
                // runs twice.
                for (ReplicateRowFn fn : {r.dsp->widen, factor == 2 ? r.dsp->widen2 : r.dsp->widen}) {
                    // The 16 spare bytes after the row must keep their fill, which catches a
                    // kernel that rounds its last store up to a full block.
                    std::vector<uint8_t> out(n * factor + 16, 0xA5);
                    fn(in.data(), out.data(), n, factor);
                    std::vector<uint8_t> want(out.size(), 0xA5);
                    // With factor 3, outputs 0 to 2 repeat sample 0 and outputs 3 to 5 repeat
                    // sample 1.
                    for (uint32_t i = 0; i < n * factor; ++i) want[i] = in[i / factor];
                    ASSERT_EQ(out, want) << r.name << " factor " << factor << " n " << n;
                }
            }
        }
    }
}

TEST(KernelRecords, FourPointRowPassAddsTheTwoColumnSamplesToTheNamedRows) {
    std::mt19937 rng(14);
    const int32_t kPairs[][2] = {{10, 7}, {7, 10}, {64, 5}, {5, 64}, {33, 33}, {1, 9}, {9, 1}, {1000, 333}};
    for (const NamedDsp& r : outputRecords()) {
        for (const auto& p : kPairs) {
            const int32_t sw = p[0], tw = p[1];
            std::vector<uint8_t> c0 = randomRow(rng, static_cast<size_t>(sw));
            std::vector<uint8_t> c1 = randomRow(rng, static_cast<size_t>(sw));
            std::vector<uint8_t> c2 = randomRow(rng, static_cast<size_t>(sw));
            for (bool gray : {false, true}) {
                auto sample = [&](int64_t x) -> uint32_t {
                    const size_t i = static_cast<size_t>(x);
                    // Packs three samples into one word at bits 20, 10 and 0. Ten bits hold the
                    // sum of four samples, 4 * 255 = 1020, without spilling into the next field.
                    // The gray multiplier has bits 20, 10 and 0 set, so it copies the one sample
                    // into all three fields.
                    return gray ? c0[i] * 0x100401u : (uint32_t{c0[i]} << 20) | (uint32_t{c1[i]} << 10) | c2[i];
                };
                const FourPointRowFn fn = gray ? r.dsp->fourPointGray : r.dsp->fourPointYcc;
                // Modes 0 and 1 add to one row, mode 2 to two separate rows, and mode 3 names both
                // rows but passes the same pointer for each.
                for (int mode = 0; mode < 4; ++mode) {
                    // Rows start from small values so that a missing or doubled add shows.
                    std::vector<uint32_t> first(static_cast<size_t>(tw) + 4), second(first.size());
                    // The four entries past tw are compared too and must keep these values.
                    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint32_t>(i), second[i] = 7;
                    std::vector<uint32_t> wantFirst = first, wantSecond = second;
                    const bool same = mode == 3;
                    const Points points = mode == 0 ? Points::kFirst : mode == 1 ? Points::kSecond : Points::kBoth;
                    uint32_t* f = first.data();
                    // With the rows aliased each add has to see the previous one. A kernel that
                    // loads both rows before storing either would lose half the sum. The second
                    // vector is not passed here and must stay at 7.
                    uint32_t* s = same ? first.data() : second.data();
                    fn(f, s, points, c0.data(), c1.data(), c2.data(), sw, tw);
                    for (int64_t k = 0; k < tw; ++k) {
                        // The two columns lie a quarter and three quarters into each target pixel.
                        // For 10 -> 7 the offsets are 2 and 7, so pixel 0 takes columns 0 and 1,
                        // and pixel 6 takes 62 / 7 = 8 and 67 / 7 = 9. When enlarging, both may
                        // fall on one column, which then counts twice. k is 64-bit, and so are the
                        // products.
                        const uint32_t v = sample(((sw >> 2) + k * sw) / tw) + sample((((3 * sw) >> 2) + k * sw) / tw);
                        const size_t i = static_cast<size_t>(k);
                        if (same) wantFirst[i] += 2 * v;
                        else {
                            // The sums are plain 32-bit adds, so a carry out of a field caused by
                            // the starting values is the same in the model and in the kernel.
                            if (points != Points::kSecond) wantFirst[i] += v;
                            if (points != Points::kFirst) wantSecond[i] += v;
                        }
                    }
                    ASSERT_EQ(first, wantFirst) << r.name << (gray ? " gray " : " ycc ") << sw << " -> " << tw
                                                << " mode " << mode;
                    // Both rows are checked in every mode, so a write to a row that was not named
                    // is caught.
                    ASSERT_EQ(second, wantSecond) << r.name << (gray ? " gray " : " ycc ") << sw << " -> " << tw
                                                  << " mode " << mode;
                }
            }
        }
    }
}
