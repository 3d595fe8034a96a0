// GIFs written by this library's encoder decode back to what the encoder
// made of each frame: every pixel the colour table entry of its index (Wu or
// NeuQuant, with or without the caller's palette), and in automatic
// transparency mode the screen the encoder keeps, on the calling thread and
// in the worker pool's groups of eight.
#include "gif_model.h"

#include <gtest/gtest.h>
#include <kavro_agif_decoder.h>
#include <kavro_agif_encoder.h>

#include "tests/support/synthetic_frames.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using Frame = std::vector<uint8_t>;
using Setup = std::function<void(AGIFEncHandle*)>;

constexpr int kW = 61, kH = 43;
constexpr size_t kPixels = size_t(kW) * kH;
// Frames the worker pool encodes together in automatic transparency mode,
// each group starting again with a whole frame.
constexpr size_t kGroup = 8;

// An RGB triple as the decoder delivers it (RGBA8888, the red low bit clear).
uint32_t delivered(const uint8_t* rgb) {
    return 0xFF000000u | uint32_t(rgb[2]) << 16 | uint32_t(rgb[1]) << 8 | (rgb[0] & 0xFE);
}

// What the encoder made of one frame.
struct EncodedFrame {
    std::vector<uint32_t> quantised;  // each pixel the colour of its index
    // Automatic transparency only: the screen the encoder keeps after the
    // frame (R, G, B, A), and the pixels it wrote transparent.
    std::vector<uint8_t> canvas;
    std::vector<bool> seeThrough;
};

struct Encoded {
    std::vector<uint8_t> gif;
    std::vector<EncodedFrame> frames;  // recorded on the calling thread's path only
    int threshold = 0;
};

// Encodes the RGBA frames to memory through the exported interface, on the
// worker pool when `workers` is set. After each frame the calling thread's
// handle holds its indices, colour table and canvas.
Encoded encode(const std::vector<Frame>& frames, const Setup& setup, int workers) {
    Encoded e;
    std::unique_ptr<AGIFEncHandle> handle(new AGIFEncHandle());
    AGIFEncHandle* h = handle.get();
    KavroAGIFEncInitHandle(h);
    setup(h);
    if (workers > 0) {
        EXPECT_EQ(KavroAGIFEncSetMaxTaskTP(h, workers), 1);
    }
    KavroAGIFEncSetWriteFunc(h, 2);
    EXPECT_EQ(KavroAGIFEncStartArray(h), 1);
    e.threshold = h->threshold & 0xFF;
    for (const Frame& f : frames) {
        Frame pixels = f;  // the encoder may repaint what it is given
        const int added = workers > 0 ? KavroAGIFEncAddFrameFast(h, pixels.data(), KAVRO_AGIF_FORMAT_RGBA_8888, kW, kH)
                                      : KavroAGIFEncAddFrame(h, pixels.data(), KAVRO_AGIF_FORMAT_RGBA_8888, kW, kH);
        if (added != 1) {
            ADD_FAILURE() << "the encoder refused a frame";
            break;
        }
        if (workers > 0) continue;
        EncodedFrame out;
        out.quantised.resize(kPixels);
        for (size_t i = 0; i < kPixels; ++i) out.quantised[i] = delivered(h->colourTable + 3 * h->indexPixels[i]);
        if (h->transparent == 0 && h->canvas != nullptr) {
            out.canvas.assign(h->canvas, h->canvas + kPixels * 4);
            // From the second frame on, index 255 is the transparent key.
            out.seeThrough.resize(kPixels);
            for (size_t i = 0; i < kPixels; ++i) out.seeThrough[i] = !e.frames.empty() && h->indexPixels[i] == 255;
        }
        e.frames.push_back(std::move(out));
    }
    int32_t length = 0;
    uint8_t* bytes = KavroAGIFEncFinishArray(h, &length, 1);
    EXPECT_NE(bytes, nullptr);
    if (bytes != nullptr) e.gif.assign(bytes, bytes + length);
    std::free(bytes);
    return e;
}

// A slow pan over natural content: every pixel changes from frame to frame.
std::vector<Frame> panning(int count) {
    std::vector<Frame> frames;
    for (int t = 0; t < count; ++t) frames.push_back(kavro_synthetic::naturalFrame(kW, kH, t));
    return frames;
}

// A still background with a block of changing colour moving over it: most
// of each frame is unchanged.
std::vector<Frame> movingBlock(int count) {
    const Frame background = kavro_synthetic::naturalFrame(kW, kH, 0);
    std::vector<Frame> frames;
    for (int t = 0; t < count; ++t) {
        Frame f = background;
        for (int y = 12; y < 24; ++y) {
            for (int x = 3 * t; x < 3 * t + 14 && x < kW; ++x) {
                uint8_t* p = &f[(size_t(y) * kW + x) * 4];
                p[0] = 40, p[1] = uint8_t(210 - 9 * t), p[2] = uint8_t(60 + 7 * t);
            }
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

const std::vector<uint8_t>& callerPalette() {
    static const std::vector<uint8_t> palette = kavro_synthetic::distinctColourPalette(40, 3);
    return palette;
}

struct Case {
    const char* name;
    std::vector<Frame> (*input)(int);
    int frames;
    Setup setup;
    bool automatic;  // automatic transparency
    int workers;     // 0: the calling thread; else the worker pool
};

const Case kCases[] = {
    {"Wu", panning, 5, [](AGIFEncHandle*) {}, false, 0},
    {"Wu, dithered", panning, 5, [](AGIFEncHandle* x) { KavroAGIFEncSetDither(x, 1); }, false, 0},
    {"Wu, delay 70, disposal 2", panning, 5,
     [](AGIFEncHandle* x) { KavroAGIFEncSetDelay(x, 70), KavroAGIFEncSetDispose(x, 2); }, false, 0},
    {"NeuQuant, learned palette", panning, 5, [](AGIFEncHandle* x) { KavroAGIFEncSetQuality(x, 10); }, false, 0},
    {"NeuQuant, caller palette of 40 colours", panning, 5,
     [](AGIFEncHandle* x) {
         KavroAGIFEncSetQuality(x, 1);
         KavroAGIFEncSetUserTable(x, callerPalette().data(), int32_t(callerPalette().size()));
     },
     false, 0},
    {"automatic transparency", movingBlock, 12, [](AGIFEncHandle* x) { KavroAGIFEncSetTransparent(x, 0); }, true,
     0},
    {"automatic transparency, dithered", movingBlock, 12,
     [](AGIFEncHandle* x) { KavroAGIFEncSetTransparent(x, 0), KavroAGIFEncSetDither(x, 1); }, true, 0},
    {"automatic transparency, groups of 8 on 3 workers", movingBlock, 19,
     [](AGIFEncHandle* x) { KavroAGIFEncSetTransparent(x, 0); }, true, 3},
};

// What the decoder must show for each frame: the encoder's own record of a
// sequential encode. The worker pool encodes each group of eight frames as
// a sequential encode of that group alone would.
std::vector<EncodedFrame> expectedFrames(const Case& c, const std::vector<Frame>& frames, const Encoded& run) {
    if (c.workers == 0) return run.frames;
    std::vector<EncodedFrame> expected;
    const size_t group = c.automatic ? kGroup : frames.size();
    for (size_t first = 0; first < frames.size(); first += group) {
        const size_t last = std::min(first + group, frames.size());
        Encoded alone = encode(std::vector<Frame>(frames.begin() + long(first), frames.begin() + long(last)),
                               c.setup, 0);
        for (auto& f : alone.frames) expected.push_back(std::move(f));
    }
    return expected;
}

}  // namespace

TEST(GifRoundTrip, OurEncodersFramesDecodeToWhatTheEncoderMadeOfThem) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Frame> frames = c.input(c.frames);
        const Encoded run = encode(frames, c.setup, c.workers);
        ASSERT_FALSE(run.gif.empty());
        const std::vector<EncodedFrame> expected = expectedFrames(c, frames, run);
        ASSERT_EQ(expected.size(), frames.size());

        const gif_test::Decoded d = gif_test::decodeAll(run.gif, kW, kH);
        ASSERT_EQ(d.frames.size(), frames.size());
        ASSERT_EQ(d.outputWidth * d.outputHeight, int(kPixels));
        for (size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            EXPECT_EQ(d.results[k], k + 1 < frames.size() ? AGIF_DECODE_MORE : AGIF_DECODE_LAST);
            const EncodedFrame& want = expected[k];
            const std::vector<uint32_t>& shown = d.frames[k];
            if (!c.automatic) {
                EXPECT_EQ(shown, want.quantised);
                continue;
            }
            // The composed screen is the encoder's canvas ...
            ASSERT_EQ(want.canvas.size(), kPixels * 4);
            std::vector<uint32_t> canvas(kPixels);
            for (size_t i = 0; i < kPixels; ++i) canvas[i] = delivered(&want.canvas[4 * i]);
            EXPECT_EQ(shown, canvas);
            // ... which shows each pixel's quantised colour, or, where the
            // frame is transparent, what earlier frames left: within the
            // threshold of the frame's own pixel.
            size_t seeThrough = 0;
            for (size_t i = 0; i < kPixels; ++i) {
                if (!want.seeThrough[i]) {
                    ASSERT_EQ(shown[i], want.quantised[i]) << "pixel " << i;
                    continue;
                }
                ++seeThrough;
                ASSERT_EQ(shown[i], d.frames[k - 1][i]) << "pixel " << i;
                for (int ch = 0; ch < 3; ++ch) {
                    ASSERT_LT(std::abs(int(want.canvas[4 * i + ch]) - int(frames[k][4 * i + ch])), run.threshold)
                        << "pixel " << i << ", channel " << ch;
                }
            }
            const bool groupStart = c.workers > 0 ? k % kGroup == 0 : k == 0;
            if (groupStart) {
                EXPECT_EQ(seeThrough, 0u);
            } else {
                EXPECT_GT(seeThrough, kPixels / 2);
            }
        }
    }
}
