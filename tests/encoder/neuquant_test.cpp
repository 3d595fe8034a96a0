// The NeuQuant quantiser: the search finds the nearest entry, a caller palette
// is used as given, and the frame pipeline's NeuQuant path.
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "agif_encoder/quantizers/neuquant.h"
#include "encode_util.h"
#include "gif_blocks.h"
#include "test_support.h"
#include "tests/support/synthetic_frames.h"

#include <climits>
#include <cstdlib>
#include <cstring>

using kavro_test::encodeToMemory;
using kavro_test::Frame;
using kavro_test::newHandle;

namespace {

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(kavro_synthetic::nextRandom(&seed));
    return out;
}

int distance(const uint8_t* rgb, const uint8_t* entry) {
    return std::abs(rgb[0] - entry[0]) + std::abs(rgb[1] - entry[1]) + std::abs(rgb[2] - entry[2]);
}

// Nearest entry distance over the table, leaving out `excluded`; INT_MAX when none.
int nearest(const std::vector<uint8_t>& table, const uint8_t* rgb, int excluded = -1) {
    int best = INT_MAX;
    for (size_t i = 0; i < table.size() / 3; ++i) {
        if (static_cast<int>(i) != excluded) best = std::min(best, distance(rgb, &table[3 * i]));
    }
    return best;
}

// A network over the caller palette `table`.
struct CallerNetwork {
    AGIFEncHandle handle;
    NeuQuantCtx ctx;
    uint8_t* copy = nullptr;
    explicit CallerNetwork(const std::vector<uint8_t>& table) {
        initKavroHandle(&handle);
        setUserTable(&handle, table.data(), static_cast<int32_t>(table.size()));
        EXPECT_EQ(initNeuQuant(&ctx, nullptr, 0, 1, static_cast<int32_t>(table.size() / 3)), 1);
        copy = getUserPalette(&handle, &ctx, 0);
    }
    ~CallerNetwork() {
        finishNeuQuant(&ctx);
        std::free(copy);
    }
};

}  // namespace

TEST(NeuQuant, SearchFindsTheNearestCallerEntry) {
    for (int entries : {1, 2, 37, 256}) {
        auto table = randomBytes(3 * static_cast<size_t>(entries), 11u + static_cast<uint32_t>(entries));
        CallerNetwork net(table);
        ASSERT_NE(net.copy, nullptr);
        EXPECT_EQ(std::memcmp(net.copy, table.data(), table.size()), 0);  // the palette as given
        auto pixels = randomBytes(3 * 3000, 5);
        for (size_t i = 0; i < pixels.size(); i += 3) {
            const uint8_t* rgb = &pixels[i];
            int chosen = map(&net.ctx, rgb[2], rgb[1], rgb[0]);  // the network takes B, G, R
            ASSERT_GE(chosen, 0);
            ASSERT_LT(chosen, entries);
            ASSERT_EQ(distance(rgb, &table[3 * chosen]), nearest(table, rgb)) << entries << " entries, pixel " << i / 3;
            int other = map_tr(&net.ctx, rgb[2], rgb[1], rgb[0], chosen);
            if (entries == 1) {
                EXPECT_EQ(other, -1);
                continue;
            }
            ASSERT_NE(other, chosen);
            ASSERT_EQ(distance(rgb, &table[3 * other]), nearest(table, rgb, chosen)) << entries << " entries";
        }
    }
    NeuQuantCtx empty;
    ASSERT_EQ(initNeuQuant(&empty, nullptr, 0, 1, 0), 1);
    inxBuild(&empty);
    EXPECT_EQ(map(&empty, 1, 2, 3), -1);
    EXPECT_EQ(map_tr(&empty, 1, 2, 3, 0), -1);
    finishNeuQuant(&empty);
}

TEST(NeuQuant, FramesMapToTheNearestColourOfTheCallerPalette) {
    // The caller palette is written as the colour table, unlearned, and every
    // pixel takes an entry at the least distance (ties may go either way).
    auto table = kavro_synthetic::distinctColourPalette(60, 8);
    Frame f = kavro_synthetic::naturalFrame(50, 40, 2);
    auto h = newHandle();
    setQuality(h.get(), 10);
    setUserTable(h.get(), table.data(), static_cast<int32_t>(table.size()));
    setWriteFunc(h.get(), 0, 0, 0, nullptr);
    ASSERT_EQ(startArray(h.get()), 1);
    ASSERT_EQ(addFrameB(h.get(), f.data(), 1, 50, 40), 1);
    ASSERT_EQ(h->colourTableBytes, 180);
    EXPECT_EQ(std::memcmp(h->colourTable, table.data(), table.size()), 0);
    for (int i = 0; i < 50 * 40; ++i) {
        int index = h->indexPixels[i];
        ASSERT_LT(index, 60);
        ASSERT_EQ(distance(&f[4 * i], &table[3 * index]), nearest(table, &f[4 * i])) << "pixel " << i;
    }
    auto blocks = kavro_test::parseGifBlocks(kavro_test::finishArrayBytes(h.get()));
    ASSERT_TRUE(blocks.ok);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), blocks.globalTable.begin()));
    EXPECT_EQ(blocks.globalTable[180] | blocks.globalTable[767], 0);  // zero fill after the palette
}

TEST(NeuQuant, LearnedPathEncodesNoTransparency) {
    // The NeuQuant path encodes no transparency: alpha mode turns off, and an
    // RGB_565 frame and an RGBA frame of the same colours give the same file.
    std::vector<Frame> rgba, rgb565;
    for (int t = 0; t < 3; ++t) {
        rgba.push_back(kavro_synthetic::as565Colours(kavro_synthetic::naturalFrame(48, 32, t)));
        rgba.back()[7] = 0;
        rgb565.push_back(kavro_synthetic::toRgb565(rgba.back()));
    }
    auto setup = [](AGIFEncHandle* h) { setQuality(h, 3); setTransparent(h, 1); setDither(h, 1); };
    auto a = encodeToMemory(rgba, 1, 48, 32, setup);
    auto b = encodeToMemory(rgb565, 4, 48, 32, setup);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_EQ(a.bytes, b.bytes);
    auto blocks = kavro_test::parseGifBlocks(a.bytes);
    ASSERT_TRUE(blocks.ok);
    for (const auto& frame : blocks.frames) EXPECT_EQ(frame.controlPacked & 1, 0);
    auto h = newHandle();
    setup(h.get());
    setWriteFunc(h.get(), 0, 0, 0, nullptr);
    ASSERT_EQ(startArray(h.get()), 1);
    ASSERT_EQ(addFrameB(h.get(), rgba[0].data(), 1, 48, 32), 1);
    EXPECT_EQ(h->transparent, -1);
    EXPECT_EQ(h->colourTableBytes, 768);
    std::free(finishAGIFEncoderArray(h.get(), nullptr, 1));
}

TEST(NeuQuant, SmallFramesLearnFromEveryPixelWhateverTheQuality) {
    // Below 1509 bytes of input the sample factor is 1; above, the quality counts.
    struct Case {
        int w, h;
        bool same;
    } cases[] = {{20, 20, true}, {40, 40, false}};
    for (const Case& c : cases) {
        std::vector<Frame> frames = {kavro_synthetic::naturalFrame(c.w, c.h, 1)};
        auto q1 = encodeToMemory(frames, 1, c.w, c.h, [](AGIFEncHandle* h) { setQuality(h, 1); });
        auto q30 = encodeToMemory(frames, 1, c.w, c.h, [](AGIFEncHandle* h) { setQuality(h, 30); });
        ASSERT_TRUE(q1.ok && q30.ok);
        EXPECT_EQ(q1.bytes == q30.bytes, c.same) << c.w << "x" << c.h;
    }
}

TEST(NeuQuant, CallerPaletteOutsideItsBoundsIsRefusedOrTrimmed) {
    // A palette too short for one colour never reaches the network (which would
    // have no entry to give); one longer than 256 colours is cut to 256.
    kavro_test::QuietLog quiet;
    Frame f = kavro_synthetic::naturalFrame(30, 20, 0);
    auto table = randomBytes(900, 4);
    struct Case {
        int32_t bytes;    // the length in the handle
        bool added;
        int32_t tableBytes;
    } cases[] = {{2, false, 0}, {900, true, 768}, {7, true, 6}};
    for (const Case& c : cases) {
        auto h = newHandle();
        setQuality(h.get(), 10);
        setUserTable(h.get(), table.data(), 30);
        h->userTableBytes = c.bytes;  // as a caller writing the field directly
        setWriteFunc(h.get(), 0, 0, 0, nullptr);
        ASSERT_EQ(startArray(h.get()), 1);
        EXPECT_EQ(addFrameB(h.get(), f.data(), 1, 30, 20), c.added ? 1 : 0) << c.bytes;
        EXPECT_EQ(h->colourTableBytes, c.tableBytes) << c.bytes;
        EXPECT_EQ(h->firstFrame, c.added ? 0 : 1) << c.bytes;
        auto blocks = kavro_test::parseGifBlocks(kavro_test::finishArrayBytes(h.get()));
        EXPECT_EQ(blocks.frames.size(), c.added ? 1u : 0u);
    }
    // Through the setter, a short palette installs nothing: the palette is learned.
    auto h = newHandle();
    setQuality(h.get(), 10);
    setUserTable(h.get(), table.data(), 2);
    EXPECT_EQ(h->userTable, nullptr);
}

// The whole-frame mapping gives every pixel the entry map() gives it: palettes
// with many equally near entries (few distinct values, so ties are the rule),
// colours met again (the remembered colours) and the empty network.
TEST(NeuQuant, FrameMappingEqualsTheSearchOfEachPixel) {
    for (int entries : {1, 2, 37, 256}) {
        for (int levels : {256, 4}) {
            auto table = randomBytes(3 * static_cast<size_t>(entries), 17u + static_cast<uint32_t>(entries));
            for (auto& v : table) v = static_cast<uint8_t>(v / (256 / levels) * (256 / levels));
            CallerNetwork net(table);
            ASSERT_NE(net.copy, nullptr);
            auto pixels = randomBytes(3 * 20000, 9);
            for (size_t i = 3 * 10000; i < pixels.size(); ++i) pixels[i] = pixels[i % 3000];  // repeats
            std::vector<uint8_t> indices(pixels.size() / 3);
            ASSERT_TRUE(kavro_neuquant::mapTriples(&net.ctx, pixels.data(), static_cast<int32_t>(indices.size()),
                                                   indices.data()));
            for (size_t i = 0; i < indices.size(); ++i) {
                const uint8_t* p = &pixels[3 * i];
                ASSERT_EQ(indices[i], map(&net.ctx, p[0], p[1], p[2])) << entries << " entries, pixel " << i;
            }
        }
    }
    NeuQuantCtx empty;
    ASSERT_EQ(initNeuQuant(&empty, nullptr, 0, 1, 0), 1);
    inxBuild(&empty);
    uint8_t index = 0;
    const uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(kavro_neuquant::mapTriples(&empty, pixel, 1, &index));
    finishNeuQuant(&empty);
}
