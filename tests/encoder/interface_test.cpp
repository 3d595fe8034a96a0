// The exported KavroAGIFEnc* interface.
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>

#include "gif_blocks.h"
#include "test_support.h"

#include <cstring>
#include <functional>

// Defined in header_check.c, which is compiled as C; the C linkage here lets the names match at
// link time.
extern "C" size_t kavro_c_handle_size(void);
extern "C" int32_t kavro_c_encode_one_pixel(void);

TEST(EncoderInterface, NullHandleMakesEveryFunctionReturnZero) {
    AGIFEncHandle* n = nullptr;
    uint8_t px[4] = {};
    int32_t length = 5;
    // intptr_t holds the integer results and the two returned pointers alike, so one comparison
    // with 0 covers both. The number in a failure message is the entry's position in this array,
    // from 0.
    const std::function<intptr_t()> calls[] = {
        [&] { return KavroAGIFEncInitHandle(n); },
        [&] { return KavroAGIFEncSetUserTable(n, px, 3); },
        [&] { return KavroAGIFEncResetUserTable(n); },
        [&] { return KavroAGIFEncAddFrame(n, px, 1, 1, 1); },
        [&] { return KavroAGIFEncAddFrameFast(n, px, 1, 1, 1); },
        [&] { return KavroAGIFEncAddFrameMP(n); },
        [&] { return KavroAGIFEncStart(n, "/tmp/x.gif"); },
        [&] { return KavroAGIFEncStartArray(n); },
        [&] { return KavroAGIFEncStartFD(n, 1); },
        [&] { return KavroAGIFEncFinish(n, 1); },
        [&] { return reinterpret_cast<intptr_t>(KavroAGIFEncFinishArray(n, &length, 1)); },
        [&] { return KavroAGIFEncSetMaxResolution(n, 5); },
        [&] { return KavroAGIFEncSetDelay(n, 5); },
        [&] { return KavroAGIFEncSetDispose(n, 5); },
        [&] { return KavroAGIFEncSetDither(n, 1); },
        [&] { return KavroAGIFEncSetRepeat(n, 1); },
        [&] { return reinterpret_cast<intptr_t>(KavroAGIFEncSetMaxTask(n, 3)); },
        [&] { return KavroAGIFEncSetMaxTaskTP(n, 3); },
        [&] { return KavroAGIFEncSetTransparent(n, 1); },
        [&] { return KavroAGIFEncSetTransparentIndex(n, 1); },
        [&] { return KavroAGIFEncSetFrameRate(n, 5.0f); },
        [&] { return KavroAGIFEncSetQuality(n, 5); },
        [&] { return KavroAGIFEncSetSize(n, 5, 5); },
        [&] { return KavroAGIFEncSetGlobalSize(n, 5, 5); },
        [&] { return KavroAGIFEncSetPosition(n, 5, 5); },
        [&] { return KavroAGIFEncSetWriteFunc(n, 2); },
    };
    int i = 0;
    for (const auto& call : calls) EXPECT_EQ(call(), 0) << "call " << i++;
    // Finishing a null handle must leave the caller's length as it was.
    EXPECT_EQ(length, 5);
    EXPECT_EQ(KavroAGIFEncGetVersion(), 11013);
}

TEST(EncoderInterface, StubsAndOtherWriteModesLeaveTheHandleAlone) {
    AGIFEncHandle h;
    ASSERT_EQ(KavroAGIFEncInitHandle(&h), 1);
    AGIFEncHandle before;
    // A raw copy takes the padding bytes too, so the memcmp below differs only if one of the calls
    // wrote to the handle.
    std::memcpy(&before, &h, sizeof h);
    EXPECT_EQ(KavroAGIFEncSetMaxTask(&h, 4), &h);
    EXPECT_EQ(KavroAGIFEncAddFrameMP(&h), 0);
    EXPECT_EQ(KavroAGIFEncSetWriteFunc(&h, 1), 1);
    EXPECT_EQ(std::memcmp(&before, &h, sizeof h), 0);
    kavro_test::QuietLog quiet;
    EXPECT_EQ(KavroAGIFEncSetMaxTaskTP(&h, 4), 0);  // the worker-pool path is not in this build
    EXPECT_EQ(h.parallelContext, nullptr);
}

TEST(EncoderInterface, MemoryEncodeReturnsTheWholeStream) {
    AGIFEncHandle h;
    KavroAGIFEncInitHandle(&h);
    KavroAGIFEncSetDelay(&h, 100);
    KavroAGIFEncSetRepeat(&h, 0);
    ASSERT_EQ(KavroAGIFEncSetWriteFunc(&h, 2), 1);
    ASSERT_EQ(KavroAGIFEncStartArray(&h), 1);
    // The frame is 256 bytes and 7 is odd, so i * 7 cut to a byte takes each value 0..255 once;
    // the fourth byte of the pixels varies as well.
    std::vector<uint8_t> frame(8 * 8 * 4);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(KavroAGIFEncAddFrame(&h, frame.data(), 1, 8, 8), 1);
        ASSERT_EQ(KavroAGIFEncAddFrameFast(&h, frame.data(), 1, 8, 8), 1);  // sequential without a pool
    }
    int32_t length = 0;
    uint8_t* array = KavroAGIFEncFinishArray(&h, &length, 1);
    ASSERT_NE(array, nullptr);
    // The array belongs to the caller, so it is copied first and then released with free.
    std::vector<uint8_t> bytes(array, array + length);
    std::free(array);
    ASSERT_GT(length, 7);
    EXPECT_EQ(std::memcmp(bytes.data(), "GIF89a", 6), 0);
    EXPECT_EQ(bytes.back(), 0x3B);
    auto blocks = kavro_test::parseGifBlocks(bytes);
    ASSERT_TRUE(blocks.ok) << blocks.error;
    // Three rounds with one add of each kind give six frames. A loop count of 0 shows that the
    // extension was written, since the parser reports -1 without it, and the delay set as 100
    // arrives as 10.
    EXPECT_EQ(blocks.frames.size(), 6u);
    EXPECT_EQ(blocks.loopCount, 0);
    EXPECT_EQ(blocks.frames[5].delay, 10);
}

TEST(EncoderInterface, HeaderWorksFromC) {
    // Callers allocate the handle themselves, so C and C++ must agree on its size.
    EXPECT_EQ(kavro_c_handle_size(), sizeof(AGIFEncHandle) + sizeof(EncodeBufferCtx));
    // 807 equals 13 bytes of header and screen descriptor, a 768-byte colour table, 8 of control
    // extension, 10 of image descriptor, 7 of image data and 1 of trailer.
    EXPECT_EQ(kavro_c_encode_one_pixel(), 807);
    // The caller words are pointer-sized.
    EXPECT_EQ(sizeof(EncodeBufferCtx{}.userWords[0]), sizeof(void*));
}
