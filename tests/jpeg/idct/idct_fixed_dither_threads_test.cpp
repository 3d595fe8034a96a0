// The dither counters are process-wide: concurrent callers interleave their dither
// phases but never race on them, and every sample still carries one entry of the
// dither matrix.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/jpeg/idct/fixed_idct_cases.h"

namespace {

using namespace idct_fixed_test;

TEST(FixedIdctDitherThreads, ConcurrentCallersInterleaveWithoutARace) {
    RangeTable range;
    const uint8_t* r = range.kernelRange();
    int32_t mult[64];
    for (int i = 0; i < 64; ++i) mult[i] = (FENKJ_AAN_SCALES[i] * 16) >> 2;
    int16_t coef[64] = {};
    coef[0] = 45;
    const int32_t product = (45 * mult[0]) >> 10;
    // Each output row is one row of the matrix at one of the two column phases.
    auto rowIsDithered = [&](const uint8_t* row) {
        for (int d = 0; d < 16; ++d)
            for (int phase = 0; phase < 16; phase += 8) {
                bool same = true;
                for (int c = 0; c < 8; ++c) same = same && row[c] == ditheredSample(r, product, d, phase + c);
                if (same) return true;
            }
        return false;
    };
    std::vector<int> bad(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int call = 0; call < 2000; ++call) {
                Canvas c;
                FENKJ_DoIdctDither(r, mult, coef, c.rows, 0);
                for (int y = 0; y < 8; ++y) bad[t] += !rowIsDithered(c.px[y]);
            }
        });
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

}  // namespace
