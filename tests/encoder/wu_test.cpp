// The Wu quantiser on frames whose best palette is known.
#include <gtest/gtest.h>

#include "agif_encoder/quantizers/wu_quantizer.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Runs the quantiser on RGBA frames built in memory and compares the palette and the per-pixel
// indices with values worked out by hand. quantise() takes a context through set-up, index buffer,
// quantising and release, and hands back copies, so the tests hold no pointer into a context. A
// pixel's colour is then read at palette[3 * index]. The missing-buffer test drives the context
// itself, because it has to damage it between two of those steps.
struct Quantised {
    std::vector<uint8_t> palette;  // 255 entries, R, G, B
    std::vector<uint8_t> indices;
    bool ok = false;
};

// rgba must hold width * height * 4 bytes. When a step fails, ok stays false and both vectors stay
// empty, so callers assert ok before they index into them.
Quantised quantise(std::vector<uint8_t>& rgba, int width, int height, int dither = 0) {
    Quantised q;
    std::unique_ptr<WuQuantCtx> ctx(new WuQuantCtx);
    if (!initWuQuant(ctx.get(), width, height, rgba.data()) || !makeIndexBuffer(ctx.get())) return q;
    ctx->transparencyMode = -1;
    ctx->dither = dither;
    uint8_t* out = WuQuantizer(ctx.get(), 0);
    if (out != nullptr) {
        q.ok = true;
        q.indices.assign(out, out + static_cast<size_t>(width) * height);
        for (int i = 0; i < 255; ++i) {
            q.palette.push_back(ctx->paletteR[i]);
            q.palette.push_back(ctx->paletteG[i]);
            q.palette.push_back(ctx->paletteB[i]);
        }
        // The key index lies just past the 255 copied entries: a pixel with index 255 would make
        // the tests read from palette[765], beyond the end.
        EXPECT_EQ(ctx->keyIndex, 255);
    }
    destroyWuQuant(ctx.get());
    return q;
}

std::vector<uint8_t> solid(int n, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> v(static_cast<size_t>(n) * 4);
    for (int i = 0; i < n; ++i) {
        v[4 * i] = r, v[4 * i + 1] = g, v[4 * i + 2] = b, v[4 * i + 3] = 255;
    }
    return v;
}

}  // namespace

TEST(WuQuantizer, OneColourGivesOneBoxAndBlackElsewhere) {
    auto px = solid(50, 200, 100, 30);
    auto q = quantise(px, 10, 5);
    ASSERT_TRUE(q.ok);
    EXPECT_EQ(q.palette[0], 200);
    EXPECT_EQ(q.palette[1], 100);
    EXPECT_EQ(q.palette[2], 30);
    for (size_t i = 3; i < q.palette.size(); ++i) ASSERT_EQ(q.palette[i], 0) << i;
    for (uint8_t idx : q.indices) ASSERT_EQ(idx, 0);
}

TEST(WuQuantizer, TwoColoursInDifferentCellsGiveTwoExactEntries) {
    auto px = solid(12, 10, 20, 30);
    // Recolours the first 5 of the 12 pixels, leaving 7 of the other colour.
    for (int i = 0; i < 5; ++i) px[4 * i] = 250, px[4 * i + 1] = 240, px[4 * i + 2] = 230;
    auto q = quantise(px, 12, 1);
    ASSERT_TRUE(q.ok);
    for (int i = 0; i < 12; ++i) {
        const uint8_t* entry = &q.palette[3 * q.indices[i]];
        EXPECT_EQ(entry[0], px[4 * i]);
        EXPECT_EQ(entry[1], px[4 * i + 1]);
        EXPECT_EQ(entry[2], px[4 * i + 2]);
    }
    int nonBlack = 0;
    // An entry counts once if any channel is non-zero, which works because neither colour is
    // black.
    for (int e = 0; e < 255; ++e) nonBlack += (q.palette[3 * e] | q.palette[3 * e + 1] | q.palette[3 * e + 2]) != 0;
    EXPECT_EQ(nonBlack, 2);
}

TEST(WuQuantizer, EntriesAreTruncatedMeans) {
    // Channel 0 holds 0 and 7 in one cell, channel 1 0 and 255 can be split, so
    // use one cell per box: 1 and 6 on channel 0 average to 3 (3.5 truncated).
    auto px = solid(4, 1, 0, 0);
    // Bytes 4 and 12 are channel 0 of pixels 1 and 3, so the channel runs 1, 6, 1, 6: 14 over 4
    // pixels. Rounding would give 4.
    px[4] = 6, px[12] = 6;
    auto q = quantise(px, 4, 1);
    ASSERT_TRUE(q.ok);
    EXPECT_EQ(q.palette[0], 3);
}

TEST(WuQuantizer, MomentSumsOfMillionsOfBrightPixelsDoNotOverflow) {
    // 9,000,000 white pixels in one cell: 2.3e9 per channel, past 32 bits.
    const int width = 3000, height = 3000;
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4, 255);
    // The black pixels come first, so the first index belongs to black and the last to white. The
    // 8,999,000 white ones sum to 2,294,745,000 per channel, above the signed 32-bit maximum of
    // 2,147,483,647.
    for (int i = 0; i < 1000; ++i) px[4 * i] = 0, px[4 * i + 1] = 0, px[4 * i + 2] = 0;  // and some black
    auto q = quantise(px, width, height);
    ASSERT_TRUE(q.ok);
    const uint8_t* white = &q.palette[3 * q.indices.back()];
    EXPECT_EQ(white[0], 255);
    EXPECT_EQ(white[1], 255);
    EXPECT_EQ(white[2], 255);
    const uint8_t* black = &q.palette[3 * q.indices.front()];
    EXPECT_EQ(black[0] | black[1] | black[2], 0);
}

TEST(WuQuantizer, MissingCellBufferIsAFailureNotAnExit) {
    std::unique_ptr<WuQuantCtx> ctx(new WuQuantCtx);
    std::vector<uint8_t> px = solid(4, 1, 2, 3);
    ASSERT_EQ(initWuQuant(ctx.get(), 2, 2, px.data()), 1);
    std::free(ctx->cellIndices);
    // Cleared so that the calls below see a missing buffer and not a dangling pointer, and the
    // release at the end does not free it twice.
    ctx->cellIndices = nullptr;
    EXPECT_EQ(makeIndexBuffer(ctx.get()), 0);
    EXPECT_EQ(Hist3d(ctx.get(), ctx->wt, ctx->mr, ctx->mg, ctx->mb, ctx->m2), 0);
    EXPECT_EQ(WuQuantizer(ctx.get(), 0), nullptr);
    destroyWuQuant(ctx.get());
}

TEST(WuQuantizer, ManyColoursUseEveryBoxAndMapEachPixelToItsBox) {
    std::vector<uint8_t> px(64 * 64 * 4);
    uint32_t s = 1;
    for (size_t i = 0; i < px.size(); ++i) {
        // The fixed seed and wrapping unsigned arithmetic give the same noise on every run. The
        // top byte is taken because the low bits of such a generator repeat quickly.
        s = s * 1103515245u + 12345u;
        px[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(s >> 24);
    }
    auto q = quantise(px, 64, 64);
    ASSERT_TRUE(q.ok);
    // Has 256 slots, one more than the palette, so that a stray index 255 is recorded and caught
    // below.
    std::vector<int> used(256, 0);
    for (uint8_t idx : q.indices) used[idx] = 1;
    int count = 0;
    for (int u : used) count += u;
    EXPECT_EQ(count, 255);
    EXPECT_EQ(used[255], 0);  // index 255 stays free for the key colour
    // Each pixel's entry is the mean of its box, so it lies near the pixel.
    double err = 0;
    for (size_t i = 0; i < q.indices.size(); ++i) {
        for (int c = 0; c < 3; ++c) err += std::abs(px[4 * i + c] - q.palette[3 * q.indices[i] + c]);
    }
    // The mean absolute difference over 4096 * 3 = 12288 channel values.
    EXPECT_LT(err / (q.indices.size() * 3), 24.0);
}
