// The quantisers' vector kernels against their scalar twins, for every count
// 1..64 and one over 4096, on inputs of exactly that size that end at an
// inaccessible page: the NeuQuant contest (both winners, first minimum on ties,
// which few distinct values make common, and the same decayed frequencies and
// biases), the Wu cell pass (every channel value, random pixels) and the
// NeuQuant search (every network size 1..256, each neuron's columns ending at
// an inaccessible page; byte, few-valued and wide components; the scalar
// kernel equal to map() itself).
#include <gtest/gtest.h>

#include "agif_encoder/quantizers/kernels/cell_kernels.h"
#include "agif_encoder/quantizers/kernels/contest_kernels.h"
#include "agif_encoder/quantizers/kernels/search_kernels.h"
#include "agif_encoder/quantizers/neuquant.h"
#include "tests/jpeg/support/decode_support.h"

#include <algorithm>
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

TEST(SearchKernels, VectorKernelsEqualTheScalarKernelAndMap) {
    using kavro_neuquant::SearchKernels;
    using kavro_neuquant::SearchNetwork;
    int count = 0;
    const SearchKernels* const* sets = kavro_neuquant::runnableSearchKernels(&count);
    std::mt19937 rng(131071);
    // Components over the bytes, a few values (ties everywhere), and up to the
    // largest the kernels take (where every neuron may be 1000 or more away).
    struct Spread {
        const char* name;
        int32_t values, scale;
    } spreads[] = {{"bytes", 256, 1}, {"four values", 4, 85}, {"wide", kavro_neuquant::kSearchLargest + 1, 1}};
    for (int32_t n = 1; n <= kavro_neuquant::kSearchNeurons; ++n) {
        for (const Spread& spread : spreads) {
            NeuQuantCtx ctx;
            ASSERT_EQ(initNeuQuant(&ctx, nullptr, 0, 1, n), 1);
            // Palette indices in a shuffled order, so the entry read is checked too.
            std::vector<int32_t> order(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
            std::shuffle(order.begin(), order.end(), rng);
            for (int32_t i = 0; i < n; ++i) {
                for (int c = 0; c < 3; ++c) ctx.network[i][c] = static_cast<int32_t>(rng() % spread.values) * spread.scale;
                ctx.network[i][3] = order[static_cast<size_t>(i)];
            }
            inxBuild(&ctx);
            kavro_neuquant::SearchColumns cols;
            SearchNetwork loaded;
            ASSERT_TRUE(kavro_neuquant::loadSearchNetwork(&ctx, &cols, &loaded));
            const size_t lanes = kavro_neuquant::kSearchNeurons;
            GuardedBuffer c0(2 * lanes), c1(2 * lanes), c2(2 * lanes), entry(4 * lanes);
            std::memcpy(c0.data(), cols.c0, 2 * lanes);
            std::memcpy(c1.data(), cols.c1, 2 * lanes);
            std::memcpy(c2.data(), cols.c2, 2 * lanes);
            std::memcpy(entry.data(), cols.entry, 4 * lanes);
            const SearchNetwork net{reinterpret_cast<const int16_t*>(c0.data()), reinterpret_cast<const int16_t*>(c1.data()),
                                    reinterpret_cast<const int16_t*>(c2.data()), reinterpret_cast<const int32_t*>(entry.data()),
                                    loaded.netindex, loaded.count};
            for (int t = 0; t < 96; ++t) {
                int32_t b = static_cast<int32_t>(rng() % 256), g = static_cast<int32_t>(rng() % 256),
                        r = static_cast<int32_t>(rng() % 256);
                if (t % 4 == 0) {
                    // A neuron's own colour (when it is one), at distance 0.
                    const int32_t* p = ctx.network[static_cast<int32_t>(rng() % static_cast<uint32_t>(n))];
                    b = p[0] & 255;
                    g = p[1] & 255;
                    r = p[2] & 255;
                }
                const int32_t expected = map(&ctx, b, g, r);
                ASSERT_EQ(kavro_neuquant::scalarSearchKernels().search(net, b, g, r), expected)
                    << n << " neurons, " << spread.name << ", colour " << b << " " << g << " " << r;
                for (int k = 1; k < count; ++k) {
                    ASSERT_EQ(sets[k]->search(net, b, g, r), expected)
                        << sets[k]->name << ", " << n << " neurons, " << spread.name << ", colour " << b << " " << g << " " << r;
                }
            }
            finishNeuQuant(&ctx);
        }
    }
}

TEST(SearchKernels, NetworkBeyondTheKernelsIsMappedThroughItsRows) {
    std::mt19937 rng(524287);
    NeuQuantCtx ctx;
    ASSERT_EQ(initNeuQuant(&ctx, nullptr, 0, 1, 40), 1);
    for (int32_t i = 0; i < 40; ++i) {
        for (int c = 0; c < 3; ++c) ctx.network[i][c] = static_cast<int32_t>(rng() % 256);
        ctx.network[i][3] = i;
    }
    ctx.network[7][2] = kavro_neuquant::kSearchLargest + 1;  // one component the kernels do not take
    inxBuild(&ctx);
    kavro_neuquant::SearchColumns cols;
    kavro_neuquant::SearchNetwork net;
    EXPECT_FALSE(kavro_neuquant::loadSearchNetwork(&ctx, &cols, &net));
    std::vector<uint8_t> pixels(3 * 4097);
    for (auto& v : pixels) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> indices(4097);
    ASSERT_TRUE(kavro_neuquant::mapTriples(&ctx, pixels.data(), 4097, indices.data()));
    for (size_t i = 0; i < indices.size(); ++i) {
        ASSERT_EQ(indices[i], map(&ctx, pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2])) << "pixel " << i;
    }
    finishNeuQuant(&ctx);
}
