// Round trips through giflib: what we write decodes to what was set and to the
// frames given (exactly for few colours in distinct cells, else within a
// measured PSNR bound).
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "encode_util.h"
#include "tests/support/giflib_frames.h"
#include "tests/support/synthetic_frames.h"

#include <cstring>

using kavro_test::encodeToMemory;
using kavro_test::Frame;

namespace {

// The RGB of every pixel of a decoded frame, as RGBA with alpha 255.
Frame colours(const kavro_giflib::DecodedFrame& f) {
    Frame out(f.indices.size() * 4);
    for (size_t i = 0; i < f.indices.size(); ++i) {
        // Each palette entry is three bytes, so pixel 5 with index 2 copies palette bytes 6 to 8
        // into output bytes 20 to 22. The palette must cover each index the frame uses, because
        // nothing here checks the range.
        std::memcpy(&out[4 * i], &f.palette[3 * f.indices[i]], 3);
        // The source frames are compared as whole RGBA buffers, so the alpha byte has to match as
        // well as the colour.
        out[4 * i + 3] = 255;
    }
    return out;
}

}  // namespace

TEST(EncoderRoundTrip, FewColoursInDistinctCellsComeBackExactly) {
    // 255 colours fill the frame's table completely; 1 and 2 are the smallest palettes.
    for (int count : {1, 2, 50, 255}) {
        for (int dither : {0, 1}) {
            auto palette = kavro_synthetic::distinctColourPalette(count, 17u + static_cast<uint32_t>(count));
            std::vector<Frame> frames;
            for (int t = 0; t < 3; ++t) frames.push_back(kavro_synthetic::paletteFrame(37, 23, palette, t));
            auto encoded = encodeToMemory(frames, 1, 37, 23, [dither](AGIFEncHandle* h) { setDither(h, dither); });
            ASSERT_TRUE(encoded.ok);
            auto gif = kavro_giflib::decode(encoded.bytes);
            ASSERT_TRUE(gif.ok);
            ASSERT_EQ(gif.frames.size(), frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(colours(gif.frames[i]), frames[i]) << count << " colours, dither " << dither << ", frame " << i;
                // The first frame draws on the file's global colour table, so only frames 1 and 2
                // carry a local one.
                EXPECT_EQ(gif.frames[i].localTable, i > 0);
            }
        }
    }
}

TEST(EncoderRoundTrip, MetadataMatchesTheSettings) {
    std::vector<Frame> frames;
    for (int t = 0; t < 3; ++t) frames.push_back(kavro_synthetic::naturalFrame(30, 20, t));
    // The first four values go to the setters, the last four are what the decoder must report.
    // Delays go in as milliseconds and come back in the hundredths of a second GIF stores, so 120
    // becomes 12. A repeat of -1 reads back as -1, distinct from 0, which is kept as 0. An
    // explicit disposal of 3 wins over the 2 that transparency gives by itself.
    struct Case {
        int delayMs, repeat, dispose, transparent;
        int expectDelay, expectLoop, expectDisposal, expectTransparent;
    } cases[] = {
        {0, -1, -1, -1, 0, -1, 0, -1},
        {120, 0, -1, -1, 12, 0, 0, -1},
        {1000, 5, 1, -1, 100, 5, 1, -1},
        {40, 65535, -1, 1, 4, 65535, 2, 255},  // alpha transparency: restore to background
        {40, 2, 3, 1, 4, 2, 3, 255},
    };
    for (const Case& c : cases) {
        auto encoded = encodeToMemory(frames, 1, 30, 20, [&c](AGIFEncHandle* h) {
            setDelay(h, c.delayMs);
            setRepeat(h, c.repeat);
            setDispose(h, c.dispose);
            setTransparent(h, c.transparent);
            // The screen is larger than the 30 by 20 frame, which at (3, 4) ends at column 33 and
            // row 24 and so fits without clipping.
            setGlobalSize(h, 40, 25);
            setPosition(h, 3, 4);
        });
        ASSERT_TRUE(encoded.ok);
        auto gif = kavro_giflib::decode(encoded.bytes);
        ASSERT_TRUE(gif.ok);
        EXPECT_EQ(gif.width, 40);
        EXPECT_EQ(gif.height, 25);
        EXPECT_EQ(gif.loopCount, c.expectLoop);
        for (const auto& f : gif.frames) {
            EXPECT_EQ(f.delay, c.expectDelay);
            EXPECT_EQ(f.disposal, c.expectDisposal);
            EXPECT_EQ(f.transparent, c.expectTransparent);
            // Both coordinates are folded into one number: left 3 and top 4 give 304. The size
            // below works the same way, 30 by 20 giving 3020.
            EXPECT_EQ(f.left * 100 + f.top, 304);
            EXPECT_EQ(f.width * 100 + f.height, 3020);
        }
    }
}

TEST(EncoderRoundTrip, AlphaZeroPixelsAreTransparentAndNoOpaquePixelIs) {
    Frame f = kavro_synthetic::naturalFrame(32, 32, 1);
    // Clears the alpha of pixels 0, 3, 6 and so on up to 1023, which is 342 of the 1024.
    for (int i = 0; i < 32 * 32; i += 3) f[4 * i + 3] = 0;
    auto encoded = encodeToMemory({f}, 1, 32, 32, [](AGIFEncHandle* h) { setTransparent(h, 1); });
    ASSERT_TRUE(encoded.ok);
    auto gif = kavro_giflib::decode(encoded.bytes);
    ASSERT_TRUE(gif.ok);
    const auto& d = gif.frames.at(0);
    ASSERT_EQ(d.transparent, 255);
    // Comparing two truth values checks both directions: a cleared pixel with another index fails,
    // and so does an opaque pixel that landed on 255.
    for (int i = 0; i < 32 * 32; ++i) EXPECT_EQ(d.indices[i] == 255, f[4 * i + 3] == 0) << i;
}

TEST(EncoderRoundTrip, NaturalContentStaysWithinTheMeasuredPsnr) {
    // Measured per frame for these frames: Wu at least 38.2 dB (dither off) and
    // 37.0 dB (on); NeuQuant at least 37.57 dB (quality 1) and 34.95 dB
    // (quality 10). The bounds leave a little room below that.
    const int w = 160, h = 120;
    std::vector<Frame> frames;
    for (int t = 0; t < 4; ++t) frames.push_back(kavro_synthetic::naturalFrame(w, h, 3 * t));
    struct Case {
        const char* name;
        kavro_test::Setup setup;
        double bound;
    } cases[] = {
        {"Wu, dither off", [](AGIFEncHandle* hd) { setDither(hd, 0); }, 37.5},
        {"Wu, dither on", [](AGIFEncHandle* hd) { setDither(hd, 1); }, 36.3},
        {"NeuQuant, quality 1", [](AGIFEncHandle* hd) { setQuality(hd, 1); }, 37.0},
        {"NeuQuant, quality 10", [](AGIFEncHandle* hd) { setQuality(hd, 10); }, 34.5},
    };
    for (const Case& c : cases) {
        auto encoded = encodeToMemory(frames, 1, w, h, c.setup);
        ASSERT_TRUE(encoded.ok);
        auto gif = kavro_giflib::decode(encoded.bytes);
        ASSERT_TRUE(gif.ok);
        ASSERT_EQ(gif.frames.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            double db = kavro_giflib::psnr(gif.frames[i].screen, frames[i]);
            // Each frame is held to the bound separately, so one poor frame cannot hide behind a
            // good average.
            EXPECT_GT(db, c.bound) << c.name << ", frame " << i;
        }
    }
}

TEST(EncoderRoundTrip, Rgb565AndRgbaFramesOfTheSameColoursGiveIdenticalFiles) {
    std::vector<Frame> rgba, rgb565;
    for (int t = 0; t < 3; ++t) {
        // The colours are first reduced to those RGB_565 can hold. Without this step the RGBA
        // input would carry finer shades than its twin and the files could differ.
        rgba.push_back(kavro_synthetic::as565Colours(kavro_synthetic::naturalFrame(50, 40, t)));
        rgb565.push_back(kavro_synthetic::toRgb565(rgba.back()));
    }
    for (int dither : {0, 1}) {
        auto setup = [dither](AGIFEncHandle* h) { setDither(h, dither); setRepeat(h, 0); };
        auto a = encodeToMemory(rgba, 1, 50, 40, setup);
        // Format 4 marks RGB_565 input, where the call above passes 1 for RGBA.
        auto b = encodeToMemory(rgb565, 4, 50, 40, setup);
        ASSERT_TRUE(a.ok && b.ok);
        EXPECT_EQ(a.bytes, b.bytes) << "dither " << dither;
        EXPECT_TRUE(kavro_giflib::decode(b.bytes).ok);
    }
}

TEST(EncoderRoundTrip, Rgb565TransparentColourMakesExactlyItsPixelsTransparent) {
    // Magenta 0xFF00FF reaches an RGB_565 frame as (248, 0, 248).
    auto palette = kavro_synthetic::distinctColourPalette(40, 5);
    Frame withKey = kavro_synthetic::paletteFrame(40, 30, palette, 0);
    // Every seventh pixel becomes the key colour, 172 of the 1200.
    for (int i = 0; i < 40 * 30; i += 7) withKey[4 * i] = 255, withKey[4 * i + 1] = 0, withKey[4 * i + 2] = 255;
    Frame withoutKey = kavro_synthetic::paletteFrame(40, 30, palette, 1);
    for (const Frame* f : {&withKey, &withoutKey}) {
        // This is the frame after the reduction to RGB_565, so the loop below finds key pixels by
        // their reduced value, not by the 255 written above.
        Frame seen = kavro_synthetic::as565Colours(*f);
        auto encoded = encodeToMemory({kavro_synthetic::toRgb565(*f)}, 4, 40, 30,
                                      [](AGIFEncHandle* h) { setTransparent(h, 0xFF00FF); });
        ASSERT_TRUE(encoded.ok);
        auto gif = kavro_giflib::decode(encoded.bytes);
        ASSERT_TRUE(gif.ok);
        const auto& d = gif.frames.at(0);
        // A transparent index must be declared even for the frame that has no key pixel.
        ASSERT_GE(d.transparent, 0);
        int transparent = 0;
        for (int i = 0; i < 40 * 30; ++i) {
            bool isKey = seen[4 * i] == 248 && seen[4 * i + 1] == 0 && seen[4 * i + 2] == 248;
            EXPECT_EQ(d.indices[i] == d.transparent, isKey) << "pixel " << i;
            transparent += d.indices[i] == d.transparent;
        }
        // Guards against an empty success: the keyed frame must have some transparent pixels and
        // the other none.
        EXPECT_EQ(transparent > 0, f == &withKey);
    }
}

TEST(EncoderRoundTrip, GlobalPaletteModesShareOnePaletteAcrossFrames) {
    // Mode 1 gathers statistics without writing; mode 2 builds the palette from
    // them; later frames (mode 3) reuse it without a local table.
    std::vector<Frame> frames;
    for (int t = 0; t < 4; ++t) frames.push_back(kavro_synthetic::naturalFrame(64, 48, t));
    AGIFEncHandle h;
    initKavroHandle(&h);
    // The null callback selects the built-in memory sink, which has to be in place before
    // startArray.
    setWriteFunc(&h, 0, 0, 0, nullptr);
    ASSERT_EQ(startArray(&h), 1);
    h.globalPaletteMode = 1;
    // Adding a frame reports success in mode 1 too, so the return value does not show whether
    // anything was written.
    ASSERT_EQ(addFrameB(&h, frames[0].data(), 1, 64, 48), 1);
    ASSERT_EQ(addFrameB(&h, frames[1].data(), 1, 64, 48), 1);
    EXPECT_EQ(h.firstFrame, 1);  // nothing written yet
    h.globalPaletteMode = 2;
    ASSERT_EQ(addFrameB(&h, frames[2].data(), 1, 64, 48), 1);
    EXPECT_EQ(h.globalPaletteMode, 3);
    ASSERT_EQ(addFrameB(&h, frames[3].data(), 1, 64, 48), 1);
    int32_t length = 0;
    uint8_t* array = finishAGIFEncoderArray(&h, &length, 1);
    ASSERT_NE(array, nullptr);
    // The finished array belongs to the caller, so it is copied before being freed.
    std::vector<uint8_t> bytes(array, array + length);
    std::free(array);
    auto gif = kavro_giflib::decode(bytes);
    ASSERT_TRUE(gif.ok);
    // Four frames were added but the first two only fed the statistics. Decoded frames 0 and 1 are
    // therefore compared with source frames 2 and 3 below.
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_FALSE(gif.frames[1].localTable);
    EXPECT_GT(kavro_giflib::psnr(gif.frames[0].screen, frames[2]), 30.0);
    EXPECT_GT(kavro_giflib::psnr(gif.frames[1].screen, frames[3]), 30.0);
}
