// The quantisers' vector kernels against their scalar twins, for every count
// 1..64 and one over 4096, on inputs of exactly that size that end at an
// inaccessible page: the NeuQuant contest (both winners, first minimum on ties,
// which few distinct values make common, and the same decayed frequencies and
// biases) and the Wu cell pass (every channel value, random pixels).
#include <gtest/gtest.h>

#include "agif_encoder/quantizers/kernels/cell_kernels.h"
#include "agif_encoder/quantizers/kernels/contest_kernels.h"
#include "tests/jpeg/support/decode_support.h"

#include <cstring>
#include <random>
#include <vector>

using kavro_decode_test::GuardedBuffer;
using kavro_neuquant::ContestInput;
using kavro_neuquant::ContestKernels;

namespace {

// One kernel's inputs, each array in its own guarded buffer.
struct Inputs {
    GuardedBuffer c0, c1, c2, bias, freq;
    explicit Inputs(size_t n) : c0(4 * n), c1(4 * n), c2(4 * n), bias(4 * n), freq(4 * n) {}
    int32_t* at(GuardedBuffer& b) { return reinterpret_cast<int32_t*>(b.data()); }
};

}  // namespace

TEST(ContestKernels, VectorKernelsEqualTheScalarKernel) {
    int count = 0;
    const ContestKernels* const* sets = kavro_neuquant::runnableContestKernels(&count);
    if (count < 2) GTEST_SKIP() << "no vector contest kernel on this processor or build";
    std::mt19937 rng(8191);
    std::vector<int> sizes;
    for (int n = 1; n <= 64; ++n) sizes.push_back(n);
    sizes.push_back(4097);
    for (int k = 1; k < count; ++k) {
        for (int n : sizes) {
            for (int spread : {4080, 3}) {
                const size_t size = static_cast<size_t>(n);
                Inputs a(size), b(size);
                for (size_t i = 0; i < size; ++i) {
                    // Network components as learning keeps them (biased bytes), or a
                    // handful of values; biases and frequencies over their whole range.
                    a.at(a.c0)[i] = static_cast<int32_t>(rng() % (spread + 1)) * (spread == 3 ? 1360 : 1);
                    a.at(a.c1)[i] = static_cast<int32_t>(rng() % (spread + 1)) * (spread == 3 ? 1360 : 1);
                    a.at(a.c2)[i] = static_cast<int32_t>(rng() % (spread + 1)) * (spread == 3 ? 1360 : 1);
                    a.at(a.bias)[i] = spread == 3 ? static_cast<int32_t>(rng() % 3) << 12 : static_cast<int32_t>(rng());
                    a.at(a.freq)[i] = static_cast<int32_t>(rng());
                }
                for (GuardedBuffer* p : {&a.c0, &a.c1, &a.c2, &a.bias, &a.freq}) {
                    GuardedBuffer* q = p == &a.c0 ? &b.c0 : p == &a.c1 ? &b.c1 : p == &a.c2 ? &b.c2 : p == &a.bias ? &b.bias : &b.freq;
                    std::memcpy(q->data(), p->data(), p->size());
                }
                const int32_t sb = static_cast<int32_t>(rng() % 4081), sg = static_cast<int32_t>(rng() % 4081),
                              sr = static_cast<int32_t>(rng() % 4081);
                const ContestInput ia{a.at(a.c0), a.at(a.c1), a.at(a.c2), a.at(a.bias), a.at(a.freq), n, sb, sg, sr, 12, 10, 10};
                const ContestInput ib{b.at(b.c0), b.at(b.c1), b.at(b.c2), b.at(b.bias), b.at(b.freq), n, sb, sg, sr, 12, 10, 10};
                int32_t nearA = -2, nearB = -2;
                const int32_t biasedA = kavro_neuquant::scalarContestKernels().contest(ia, &nearA);
                const int32_t biasedB = sets[k]->contest(ib, &nearB);
                ASSERT_EQ(biasedB, biasedA) << sets[k]->name << ", " << n << " neurons, spread " << spread;
                ASSERT_EQ(nearB, nearA) << sets[k]->name << ", " << n << " neurons, spread " << spread;
                ASSERT_EQ(b.bias.bytes(), a.bias.bytes()) << sets[k]->name << ", " << n << " neurons";
                ASSERT_EQ(b.freq.bytes(), a.freq.bytes()) << sets[k]->name << ", " << n << " neurons";
            }
        }
    }
}

TEST(CellKernels, VectorKernelsEqualTheScalarKernel) {
    int count = 0;
    const kavro_wu::CellKernels* const* sets = kavro_wu::runnableCellKernels(&count);
    if (count < 2) GTEST_SKIP() << "no vector cell kernel on this processor or build";
    std::mt19937 rng(65537);
    std::vector<int> sizes;
    for (int n = 1; n <= 64; ++n) sizes.push_back(n);
    sizes.push_back(4097);
    sizes.push_back(16384);  // every byte value in every channel, four times over
    for (int k = 1; k < count; ++k) {
        for (int n : sizes) {
            const size_t size = static_cast<size_t>(n);
            GuardedBuffer pixels(4 * size), expected(2 * size), got(2 * size);
            for (size_t i = 0; i < 4 * size; ++i) {
                pixels.data()[i] = n == 16384 ? static_cast<uint8_t>(i / 4 + i % 4 * 85) : static_cast<uint8_t>(rng());
            }
            kavro_wu::scalarCellKernels().cells(pixels.data(), n, reinterpret_cast<uint16_t*>(expected.data()));
            sets[k]->cells(pixels.data(), n, reinterpret_cast<uint16_t*>(got.data()));
            ASSERT_EQ(got.bytes(), expected.bytes()) << sets[k]->name << ", " << n << " pixels";
        }
    }
}
