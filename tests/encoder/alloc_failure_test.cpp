// Every allocation of an encode made to fail in turn: each run must end in a
// reported failure or in exactly the right bytes; a stream handed out holds
// exactly the frames reported as added; nothing crashes or leaks.
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "gif_blocks.h"
#include "test_support.h"
#include "tests/support/synthetic_frames.h"

#include <cstdlib>

// Takes the 1-based number of the allocation that is to fail, or 0 for none. The count read after
// one undisturbed encode gives the range of numbers to try.
void kavroFailAllocation(long nth);
long kavroAllocationCount();

namespace {

// The sum of adds is taken as the number of frames added. A run whose start fails keeps adds empty
// and finished false.
struct EncodeRun {
    std::vector<int> adds;
    bool finished = false;
    std::vector<uint8_t> bytes;
};

// The quantiser and transparency a run uses.
enum class Mode { WuKeyed, NeuQuant, NeuQuantCallerPalette, Automatic };

EncodeRun encode(const std::vector<std::vector<uint8_t>>& frames, int format, int width, int height, int dither,
                 Mode mode = Mode::WuKeyed) {
    // Built once, during the first reference run, where no allocation is made to fail, so a
    // failing run cannot disturb it.
    static const std::vector<uint8_t> palette = kavro_synthetic::distinctColourPalette(20, 9);
    EncodeRun run;
    AGIFEncHandle h;
    initKavroHandle(&h);
    setDither(&h, dither);
    setRepeat(&h, 0);
    setTransparent(&h, mode == Mode::Automatic ? 0 : (format == 1 ? 7 : 0x102030));
    if (mode == Mode::NeuQuant || mode == Mode::NeuQuantCallerPalette) setQuality(&h, 2);
    if (mode == Mode::NeuQuantCallerPalette) setUserTable(&h, palette.data(), static_cast<int32_t>(palette.size()));
    setSize(&h, width, height);
    setWriteFunc(&h, 0, 0, 0, nullptr);
    if (!startArray(&h)) {
        std::free(finishAGIFEncoderArray(&h, nullptr, 1));  // releases the sink as well
        return run;
    }
    // Adding goes on after a refused frame, so a failure midway can still end in a stream holding
    // the other frames.
    for (const auto& f : frames) run.adds.push_back(addFrameB(&h, const_cast<uint8_t*>(f.data()), format, width, height));
    int32_t length = 0;
    uint8_t* array = finishAGIFEncoderArray(&h, &length, 1);
    // Null means the encode failed. Otherwise the buffer belongs to the caller, who copies it and
    // releases it with free.
    if (array != nullptr) {
        run.finished = true;
        run.bytes.assign(array, array + length);
        std::free(array);
    }
    return run;
}

}  // namespace

TEST(EncoderAllocationFailures, EachFailureEndsCleanly) {
    kavro_test::QuietLog quiet;
    const int w = 40, h = 24;
    std::vector<std::vector<uint8_t>> rgba, rgb565;
    for (int t = 0; t < 3; ++t) {
        rgba.push_back(kavro_synthetic::naturalFrame(w, h, t));
        rgba.back()[3] = 0;  // one transparent pixel
        rgb565.push_back(kavro_synthetic::toRgb565(rgba.back()));
    }
    bool sawWuLog = false;
    // Variants 2 and 6 use RGB565 input, 1 and 5 dither, 3 and 4 run NeuQuant, 4 with a caller's
    // palette, and 5 and 6 use the automatic mode.
    for (int variant = 0; variant < 7; ++variant) {
        const auto& frames = variant == 2 || variant == 6 ? rgb565 : rgba;
        int format = variant == 2 || variant == 6 ? 4 : 1;
        int dither = variant == 1 || variant == 5;
        const Mode modes[] = {Mode::WuKeyed,  Mode::WuKeyed,   Mode::WuKeyed,  Mode::NeuQuant,
                              Mode::NeuQuantCallerPalette, Mode::Automatic, Mode::Automatic};
        Mode mode = modes[variant];
        kavroFailAllocation(0);
        EncodeRun reference = encode(frames, format, w, h, dither, mode);
        long total = kavroAllocationCount();
        ASSERT_TRUE(reference.finished);
        // A counter stuck at 0 would leave the loop below nothing to try, and the test would pass
        // without a single failure.
        ASSERT_GT(total, 5);
        for (long k = 1; k <= total; ++k) {
            kavro_test::clearLog();
            kavroFailAllocation(k);
            EncodeRun run = encode(frames, format, w, h, dither, mode);
            // Switched off before the checks, which allocate strings and vectors of their own.
            kavroFailAllocation(0);
            for (const auto& line : kavro_test::capturedLog()) {
                sawWuLog |= line.tag == "KAVRO" && line.text == "KAGIF - [initWuQuant:86]";
            }
            int added = 0;
            for (int a : run.adds) added += a;
            // The encoder may absorb a failed allocation; if it reports full success, the bytes
            // must equal the reference.
            bool allOk = run.finished && added == static_cast<int>(frames.size());
            if (allOk) {
                EXPECT_EQ(run.bytes, reference.bytes) << "variant " << variant << ", allocation " << k;
            }
            if (run.finished) {
                auto blocks = kavro_test::parseGifBlocks(run.bytes);
                ASSERT_TRUE(blocks.ok) << "variant " << variant << ", allocation " << k << ": " << blocks.error;
                EXPECT_EQ(static_cast<int>(blocks.frames.size()), added) << "variant " << variant << ", allocation " << k;
            }
        }
    }
    // At least one run must have logged the initWuQuant line, so the failures did reach the Wu
    // setup.
    EXPECT_TRUE(sawWuLog);
}
