// The palette painting kernels: every vector set this processor runs equals the
// scalar set byte for byte on random indices and tables (every width 1..64 and
// one row over 4096; with a transparent index that is absent, sparse, dense or
// everywhere), each reading and writing buffers of exactly the run's size that
// end at an inaccessible page; the kernel that paints the canvas and the
// output at once writes the same colours to both.
#include <gtest/gtest.h>

#include "gif_decoder/kernels/palette_kernels.h"
#include "platform/cpu_features.h"
#include "tests/jpeg/support/decode_support.h"

#include <cstring>
#include <random>
#include <vector>

using kavro_decode_test::GuardedBuffer;
using kavro_gif::PaletteKernels;

namespace {

std::vector<const PaletteKernels*> vectorSets() {
    int count = 0;
    const PaletteKernels* const* sets = kavro_gif::runnablePaletteKernels(&count);
    return std::vector<const PaletteKernels*>(sets + 1, sets + count);  // the first is the scalar set
}

// Transparent-index densities: none, a few, half, all.
constexpr int kKeyShares[] = {0, 8, 128, 256};

}  // namespace

TEST(PaletteKernels, VectorSetsEqualTheScalarSet) {
    const auto sets = vectorSets();
    if (sets.empty()) GTEST_SKIP() << "no vector palette kernels on this processor or build";
    const PaletteKernels& scalar = kavro_gif::scalarPaletteKernels();
    std::mt19937 rng(4099);
    std::vector<int> widths;
    for (int w = 1; w <= 64; ++w) widths.push_back(w);
    widths.push_back(4097);
    for (const PaletteKernels* set : sets) {
        for (int width : widths) {
            for (int share : kKeyShares) {
                std::vector<uint32_t> table(256);
                for (auto& v : table) v = static_cast<uint32_t>(rng());
                const uint8_t key = static_cast<uint8_t>(rng());
                const size_t n = static_cast<size_t>(width);
                GuardedBuffer indices(n), tableCopy(256 * 4), expected(n * 4), got(n * 4);
                for (size_t k = 0; k < n; ++k) {
                    uint8_t v = static_cast<uint8_t>(rng());
                    if (static_cast<int>(rng() % 256) < share) v = key;
                    indices.data()[k] = v;
                }
                std::memcpy(tableCopy.data(), table.data(), 256 * 4);
                const auto* idx = indices.data();
                const auto* tab = reinterpret_cast<const uint32_t*>(tableCopy.data());
                for (size_t k = 0; k < n * 4; ++k) expected.data()[k] = got.data()[k] = static_cast<uint8_t>(rng());
                auto* e = reinterpret_cast<uint32_t*>(expected.data());
                auto* g = reinterpret_cast<uint32_t*>(got.data());
                scalar.paintKeyed(idx, width, tab, key, e);
                set->paintKeyed(idx, width, tab, key, g);
                ASSERT_EQ(got.bytes(), expected.bytes()) << set->name << " keyed, width " << width << ", share " << share;
                scalar.paint(idx, width, tab, e);
                set->paint(idx, width, tab, g);
                ASSERT_EQ(got.bytes(), expected.bytes()) << set->name << ", width " << width << ", share " << share;
                // Both destinations at once: the canvas as painted, the output the same.
                GuardedBuffer expectedOut(n * 4), gotOut(n * 4);
                for (size_t k = 0; k < n * 4; ++k) expectedOut.data()[k] = gotOut.data()[k] = static_cast<uint8_t>(rng());
                auto* eo = reinterpret_cast<uint32_t*>(expectedOut.data());
                auto* go = reinterpret_cast<uint32_t*>(gotOut.data());
                scalar.paintTwo(idx, width, tab, e, eo);
                set->paintTwo(idx, width, tab, g, go);
                ASSERT_EQ(expectedOut.bytes(), expected.bytes()) << "scalar two, width " << width;
                ASSERT_EQ(got.bytes(), expected.bytes()) << set->name << " two, width " << width << ", share " << share;
                ASSERT_EQ(gotOut.bytes(), expectedOut.bytes()) << set->name << " two, width " << width;
            }
        }
    }
}

// The decoder's set is the scalar one exactly when kernelFeatures() says so.
TEST(PaletteKernels, TheChosenSetFollowsTheKernelFeatures) {
    const PaletteKernels& chosen = kavro_gif::paletteKernels();
    if (kavro_platform::kernelFeatures() == 0) {
        EXPECT_EQ(&chosen, &kavro_gif::scalarPaletteKernels());
    } else if (!vectorSets().empty()) {
        EXPECT_NE(&chosen, &kavro_gif::scalarPaletteKernels()) << chosen.name;
    }
}
