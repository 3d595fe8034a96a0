// Allocation failures of the GIF decoder: each chosen allocation of opening
// and decoding an animation fails in turn; every call it makes fail reports
// out of memory (4) in the error word, and nothing leaks.
#include "gif_model.h"

#include <gtest/gtest.h>
#include <kavro_agif_decoder.h>

#include <vector>

void kavroFailAllocation(long nth);
long kavroAllocationCount();

namespace {

// Opens the bytes and decodes every frame at w x h; false when a call failed,
// with the error word it left.
bool openAndDecode(const std::vector<uint8_t>& bytes, int w, int h, int* error) {
    gKAVROFENK_Error = 0;
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(bytes.data(), int32_t(bytes.size()));
    if (d == nullptr) {
        *error = gKAVROFENK_Error;
        return false;
    }
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    bool ok = true;
    for (int call = 0; call < 10; ++call) {
        gKAVROFENK_Error = 0;
        const AGIFDecodeResult r = KavroAGIFDecDecodeFrame(d, out.data(), w, h);
        if (r == AGIF_DECODE_ERROR) {
            *error = gKAVROFENK_Error;
            ok = false;
            break;
        }
        if (r == AGIF_DECODE_LAST) break;
    }
    KavroAGIFDecFinish(d);
    return ok;
}

}  // namespace

TEST(GifAllocationFailures, EveryFailedAllocationIsReportedAsOutOfMemory) {
    const std::vector<uint8_t> bytes = gif_test::write(gif_test::simpleDoc(12, 9, 3));
    for (const int size : {12, 30}) {
        SCOPED_TRACE(size);
        int error = 0;
        kavroFailAllocation(0);
        ASSERT_TRUE(openAndDecode(bytes, size, size * 3 / 4, &error));
        const long total = kavroAllocationCount();
        ASSERT_GT(total, 3);
        int failed = 0;
        for (long k = 1; k <= total; ++k) {
            SCOPED_TRACE(k);
            kavroFailAllocation(k);
            error = 0;
            if (!openAndDecode(bytes, size, size * 3 / 4, &error)) {
                ++failed;
                EXPECT_EQ(error, KAVROFENK_ERR_OUT_OF_MEMORY);
            }
        }
        kavroFailAllocation(0);
        // Most allocations are needed: a failure of each is a failed call.
        EXPECT_GE(failed, total / 2);
    }
}

// A decode that succeeds although one allocation failed (the frame decoder's
// strip block: it then decodes in the index line) gives the same pixels as
// one where every allocation succeeds. The frames have long strings running
// over rows (a plain band, sparse patterns), so both ways of writing a long
// string are taken.
TEST(GifAllocationFailures, DecodesThatSucceedGiveTheSamePixels) {
    gif_test::Doc doc = gif_test::screen(150, 40, 4, 3);
    gif_test::Frame plain = gif_test::patternFrame(0, 0, 150, 40, 1, 5);
    gif_test::Frame sparse = gif_test::patternFrame(10, 5, 120, 30, 2, 9);
    gif_test::Frame busy = gif_test::patternFrame(0, 0, 150, 40, 4, 11);
    doc.frames = {plain, sparse, busy};
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    kavroFailAllocation(0);
    const gif_test::Decoded reference = gif_test::decodeAll(bytes, 150, 40);
    ASSERT_EQ(reference.frames.size(), 3u);
    const long total = kavroAllocationCount();
    int same = 0;
    for (long k = 1; k <= total; ++k) {
        SCOPED_TRACE(k);
        kavroFailAllocation(k);
        const gif_test::Decoded d = gif_test::decodeAll(bytes, 150, 40);
        kavroFailAllocation(0);
        if (d.results != reference.results) continue;  // a failed call
        EXPECT_EQ(d.frames, reference.frames);
        ++same;
    }
    kavroFailAllocation(0);
    EXPECT_GE(same, 1);
}
