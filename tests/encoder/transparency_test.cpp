// Automatic inter-frame transparency on the sequential path: which pixels turn
// transparent, the key colour, the canvas, and the caller's pixels.
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "encode_util.h"
#include "gif_blocks.h"
#include "test_support.h"
#include "tests/support/synthetic_frames.h"

#include <cstdlib>

using kavro_test::Frame;
using kavro_test::newHandle;

namespace {

// A started automatic-mode handle on the memory sink.
std::unique_ptr<AGIFEncHandle> automaticHandle(int dither = 0) {
    auto h = newHandle();
    setTransparent(h.get(), 0);
    setDither(h.get(), dither);
    setWriteFunc(h.get(), 0, 0, 0, nullptr);
    EXPECT_EQ(startArray(h.get()), 1);
    return h;
}

void setPixel(Frame* f, int width, int x, int y, int r, int g, int b, int a = 255) {
    uint8_t* p = &(*f)[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b);
    p[3] = static_cast<uint8_t>(a);
}

}  // namespace

TEST(AutomaticTransparency, AnUnchangedFrameIsWhollyTransparent) {
    // Colours in distinct cells are shown exactly, so the frame matches the screen.
    Frame f = kavro_synthetic::paletteFrame(32, 24, kavro_synthetic::distinctColourPalette(50, 2), 0);
    auto h = automaticHandle();
    ASSERT_EQ(addFrameB(h.get(), f.data(), 1, 32, 24), 1);
    EXPECT_EQ(h->keyCell, 34906);
    ASSERT_EQ(addFrameB(h.get(), f.data(), 1, 32, 24), 1);
    for (int i = 0; i < 32 * 24; ++i) ASSERT_EQ(h->indexPixels[i], 255) << i;
    auto blocks = kavro_test::parseGifBlocks(kavro_test::finishArrayBytes(h.get()));
    ASSERT_TRUE(blocks.ok);
    ASSERT_EQ(blocks.frames.size(), 2u);
    EXPECT_EQ(blocks.frames[0].controlPacked, 0x04);
    EXPECT_EQ(blocks.frames[1].controlPacked, 0x05);
    EXPECT_EQ(blocks.frames[1].transparentIndex, 255);
    const auto& table = blocks.frames[1].localTable;
    ASSERT_EQ(table.size(), 768u);
    EXPECT_EQ(table[765] * 65536 + table[766] * 256 + table[767], 0xFF00C0);
}

TEST(AutomaticTransparency, APixelIsUnchangedOnlyWhenEveryChannelIsCloserThanTheThreshold) {
    // Colours in distinct cells come back exactly, so the canvas holds them.
    auto palette = kavro_synthetic::distinctColourPalette(30, 12);
    Frame first = kavro_synthetic::paletteFrame(20, 10, palette, 0);
    struct Delta {
        int d[3];
        bool unchanged;
    } deltas[] = {{{6, 0, 0}, false}, {{0, 0, 5}, true}, {{5, 5, 5}, true}, {{0, 6, 0}, false}, {{0, 0, 0}, true}};
    for (int threshold : {6, 0}) {
        Frame second = first;
        for (int k = 0; k < 5; ++k) {
            uint8_t* p = &second[4 * static_cast<size_t>(7 * k)];
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] > 127 ? p[c] - deltas[k].d[c] : p[c] + deltas[k].d[c]);
        }
        auto h = automaticHandle();
        setThreshold(h.get(), threshold);
        ASSERT_EQ(addFrameB(h.get(), first.data(), 1, 20, 10), 1);
        ASSERT_EQ(addFrameB(h.get(), second.data(), 1, 20, 10), 1);
        for (int k = 0; k < 5; ++k) {
            bool transparent = h->indexPixels[7 * k] == 255;
            EXPECT_EQ(transparent, threshold != 0 && deltas[k].unchanged) << "threshold " << threshold << ", case " << k;
        }
        std::free(finishAGIFEncoderArray(h.get(), nullptr, 1));
    }
}

TEST(AutomaticTransparency, TheKeyColourAvoidsCellsHoldingTranslucentPixels) {
    struct Case {
        int alphaOfMagenta;  // alpha of a pixel in the first key colour's cell
        int alphaOfOlive;    // alpha of a pixel in the second's
        int keyCell;
    } cases[] = {{255, 255, 34906}, {128, 255, 19075}, {128, 0, 0}};
    for (const Case& c : cases) {
        Frame f = kavro_synthetic::naturalFrame(16, 16, 0);
        setPixel(&f, 16, 3, 3, 250, 3, 195, c.alphaOfMagenta);
        setPixel(&f, 16, 5, 5, 130, 133, 4, c.alphaOfOlive);
        auto h = automaticHandle();
        ASSERT_EQ(addFrameB(h.get(), f.data(), 1, 16, 16), 1);
        EXPECT_EQ(h->keyCell, c.keyCell);
        ASSERT_EQ(addFrameB(h.get(), f.data(), 1, 16, 16), 1);
        int transparent = 0;
        for (int i = 0; i < 256; ++i) transparent += h->indexPixels[i] == 255;
        // Without a key colour the frame is encoded whole.
        EXPECT_EQ(transparent, c.keyCell != 0 ? 256 : 0) << c.keyCell;
        std::free(finishAGIFEncoderArray(h.get(), nullptr, 1));
    }
}

TEST(AutomaticTransparency, OpaquePixelsOfTheKeyColoursCellStayOpaque) {
    // A changed pixel whose colour falls in the key colour's cell keeps an
    // opaque entry close to its colour; only unchanged pixels are transparent.
    Frame first = kavro_synthetic::naturalFrame(32, 24, 1);
    Frame second = first;
    for (int y = 4; y < 10; ++y) {
        for (int x = 4; x < 12; ++x) setPixel(&second, 32, x, y, 250, 3, 195);
    }
    for (int dither : {0, 1}) {
        auto h = automaticHandle(dither);
        ASSERT_EQ(addFrameB(h.get(), first.data(), 1, 32, 24), 1);
        ASSERT_EQ(addFrameB(h.get(), second.data(), 1, 32, 24), 1);
        ASSERT_EQ(h->keyCell, 34906);
        for (int y = 4; y < 10; ++y) {
            for (int x = 4; x < 12; ++x) {
                int index = h->indexPixels[y * 32 + x];
                ASSERT_NE(index, 255) << "dither " << dither << " at " << x << "," << y;
                const uint8_t* entry = h->colourTable + 3 * index;
                EXPECT_LT(std::abs(entry[0] - 250) + std::abs(entry[1] - 3) + std::abs(entry[2] - 195), 24);
            }
        }
        if (!dither) {
            EXPECT_EQ(h->indexPixels[20 * 32 + 20], 255);  // unchanged elsewhere
        }
        std::free(finishAGIFEncoderArray(h.get(), nullptr, 1));
    }
}

TEST(AutomaticTransparency, TheCallersPixelsAreLeftAsTheyWere) {
    // The repainting with the key colour works on a copy, never on the
    // caller's pixels (on Android, the bitmap).
    Frame f = kavro_synthetic::naturalFrame(24, 16, 2);
    for (int dither : {0, 1}) {
        Frame caller = f;
        auto h = automaticHandle(dither);
        ASSERT_EQ(addFrameB(h.get(), caller.data(), 1, 24, 16), 1);
        ASSERT_EQ(addFrameB(h.get(), caller.data(), 1, 24, 16), 1);
        EXPECT_EQ(caller, f) << "dither " << dither;
        std::free(finishAGIFEncoderArray(h.get(), nullptr, 1));
    }
}

TEST(AutomaticTransparency, OnlyTheFramesPartOnTheScreenIsComparedAndPainted) {
    // A 12x12 frame at (14, 14) on a 20x20 screen overlaps it in 6x6 pixels.
    Frame f = kavro_synthetic::naturalFrame(12, 12, 0);
    auto h = automaticHandle();
    ASSERT_EQ(setGlobalSize(h.get(), 20, 20), 1);
    setPosition(h.get(), 14, 14);
    ASSERT_EQ(addFrameB(h.get(), f.data(), 1, 12, 12), 1);
    int painted = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            bool onScreen = h->canvas[(y * 20 + x) * 4 + 3] == 255;
            EXPECT_EQ(onScreen, x >= 14 && y >= 14) << x << "," << y;
            painted += onScreen;
        }
    }
    EXPECT_EQ(painted, 36);
    ASSERT_EQ(addFrameB(h.get(), f.data(), 1, 12, 12), 1);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) EXPECT_EQ(h->indexPixels[y * 12 + x] == 255, x < 6 && y < 6) << x << "," << y;
    }
    std::free(finishAGIFEncoderArray(h.get(), nullptr, 1));
}

TEST(AutomaticTransparency, ScreenThatNoFrameHasPaintedShowsNothingThrough) {
    // A black frame placed where nothing has been shown yet is not taken for
    // the never-painted (zero) canvas: it must be drawn.
    Frame black(8 * 8 * 4, 0);
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    auto h = automaticHandle();
    ASSERT_EQ(setGlobalSize(h.get(), 16, 16), 1);
    ASSERT_EQ(addFrameB(h.get(), black.data(), 1, 8, 8), 1);
    setPosition(h.get(), 8, 8);
    ASSERT_EQ(addFrameB(h.get(), black.data(), 1, 8, 8), 1);
    for (int i = 0; i < 64; ++i) ASSERT_NE(h->indexPixels[i], 255) << i;
    setPosition(h.get(), 0, 0);  // over the first frame: unchanged
    ASSERT_EQ(addFrameB(h.get(), black.data(), 1, 8, 8), 1);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(h->indexPixels[i], 255) << i;
    std::free(finishAGIFEncoderArray(h.get(), nullptr, 1));
}
