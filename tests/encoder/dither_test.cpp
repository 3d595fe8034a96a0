// The mapping and error-diffusion step on hand-made palettes and tag tables.
#include <gtest/gtest.h>

#include "agif_encoder/quantizers/wu_quantizer.h"

#include <memory>
#include <vector>

namespace {

// A record over `pixels` with entries 0..n of the given colours; every cell maps
// to entry 0 unless `special` names its cell.
struct Fixture {
    std::unique_ptr<WuQuantCtx> ctx{new WuQuantCtx};
    std::vector<uint8_t> tag = std::vector<uint8_t>(kWuCells, 0);
    std::vector<uint8_t> pixels;

    Fixture(int width, int height, std::vector<uint8_t> rgb) {
        for (size_t i = 0; i < rgb.size(); i += 3) {
            pixels.insert(pixels.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
        }
        EXPECT_EQ(initWuQuant(ctx.get(), width, height, pixels.data()), 1);
        EXPECT_EQ(makeIndexBuffer(ctx.get()), 1);
        ctx->dither = 1;
        ctx->transparencyMode = -1;
    }
    ~Fixture() { destroyWuQuant(ctx.get()); }
    void entry(int i, uint8_t r, uint8_t g, uint8_t b) {
        ctx->paletteR[i] = r, ctx->paletteG[i] = g, ctx->paletteB[i] = b;
    }
    void mapCell(int r, int g, int b, uint8_t index) { tag[wuCellOf(r, g, b)] = index; }
    std::vector<uint8_t> run() {
        dither(ctx.get(), tag.data());
        return std::vector<uint8_t>(ctx->outputIndices, ctx->outputIndices + ctx->pixelCount);
    }
};

}  // namespace

TEST(Dither, RowZeroTakesTheWholeLeftErrorWithinTheWindow) {
    // Pixel 0 (100) maps to entry 0 (84): error +16. Pixel 1 (100) adjusted by
    // the whole error is 116, whose cell maps to entry 1; seven sixteenths
    // (107) would stay in entry 0's cell.
    struct Case {
        uint8_t entry1;
        uint8_t expected;
    } cases[] = {{116, 1}, {132, 1}, {133, 0}};  // 32 from the pixel is accepted, 33 is not
    for (const Case& c : cases) {
        Fixture f(2, 1, {100, 100, 100, 100, 100, 100});
        f.entry(0, 84, 100, 100);
        f.entry(1, c.entry1, 100, 100);
        f.mapCell(116, 100, 100, 1);
        auto out = f.run();
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], c.expected) << "entry 1 at " << int(c.entry1);
    }
}

TEST(Dither, NegativeErrorsRoundTowardMinusInfinity) {
    // Row 0 maps exactly (no error). Pixel (0, 1) = 103 maps to entry 2 (104):
    // error -1. Pixel (1, 1) = 104 gathers 7 * -1 = -7 from the left only, and
    // -7 / 16 floors to -1: 103 lies in entry 2's cell. Truncating to 0 would
    // leave it in entry 1's.
    Fixture f(3, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                     103, 0, 0, 104, 0, 0, 0, 0, 0});
    f.entry(0, 0, 0, 0);
    f.entry(1, 110, 0, 0);
    f.entry(2, 104, 0, 0);
    f.mapCell(104, 0, 0, 1);  // channel 0 values 104..111
    f.mapCell(103, 0, 0, 2);  // channel 0 values 96..103
    EXPECT_EQ(f.run(), (std::vector<uint8_t>{0, 0, 0, 2, 2, 0}));
}

TEST(Dither, OnePixelWideFramesStayInsideTheFrame) {
    // Five rows of one pixel: only the pixel above is a neighbour, weighted 5/16.
    Fixture f(1, 5, {100, 0, 0, 100, 0, 0, 100, 0, 0, 100, 0, 0, 100, 0, 0});
    f.entry(0, 68, 0, 0);   // error +32 per pixel mapped here
    f.entry(1, 110, 0, 0);
    f.mapCell(110, 0, 0, 1);
    auto out = f.run();
    // Row 1: 100 + (5 * 32) / 16 = 110 -> entry 1 (error -10); row 2: 100 - 4 = 96 -> entry 0 ...
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 1, 0, 1, 0}));
}

TEST(Dither, OffMapsThroughTheCellTable) {
    Fixture f(2, 2, {10, 10, 10, 200, 0, 0, 0, 200, 0, 0, 0, 200});
    f.ctx->dither = 0;
    f.mapCell(200, 0, 0, 7);
    f.mapCell(0, 0, 200, 9);
    auto before = f.tag;
    auto out = f.run();
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 7, 0, 9}));
    EXPECT_EQ(f.tag, before);  // no key cell: the table is not touched
}

TEST(Dither, KeyPixelsTakeTheKeyIndexAndPassNoError) {
    // After the first frame in automatic mode, pixels of the key cell are
    // transparent: they take 255 and their (large) error reaches no neighbour.
    Fixture f(2, 1, {255, 0, 192, 100, 100, 100});
    f.ctx->transparencyMode = 0;
    f.ctx->afterFirstFrame = 1;
    f.ctx->keyCell = wuCellOf(255, 0, 192);
    f.entry(0, 100, 100, 100);
    auto out = f.run();
    EXPECT_EQ(out, (std::vector<uint8_t>{255, 0}));
    EXPECT_EQ(f.tag[wuCellOf(255, 0, 192)], 255);
}
