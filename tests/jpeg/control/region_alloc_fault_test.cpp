// The region map and a region decode with each of their allocations failing in turn
// (the link wraps KAVROFENK_OsMalloc): the map word, the snapshot table's rows, the
// decoder state of the pass, the child contexts and clones. Every failure ends the call
// with 0 and leaks nothing (the leak checker runs at exit); a map that was built
// decodes the region right.
#include "codec/last_error.h"
#include "tests/jpeg/control/region_support.h"

#include <gtest/gtest.h>

extern "C" void* __real_KAVROFENK_OsMalloc(size_t size);

namespace {

// 0: no failure; n > 0: the n-th allocation from now fails.
int gFailAt = 0;
int gCalls = 0;

}  // namespace

extern "C" void* __wrap_KAVROFENK_OsMalloc(size_t size) {
    ++gCalls;
    if (gFailAt > 0 && --gFailAt == 0) return nullptr;
    return __real_KAVROFENK_OsMalloc(size);
}

using namespace kavro_region_test;

TEST(RegionAllocation, EveryFailedAllocationOfTheMapAndTheDecodeFailsCleanly) {
    kavro_decode_test::Image im;
    im.width = 90;
    im.height = 70;
    im.h0 = im.v0 = 2;
    im.restartInterval = 3;
    const std::vector<uint8_t> jpeg = kavro_decode_test::encodeImage(im);
    int w = 0, h = 0;
    const std::vector<uint8_t> whole = wholePicture(jpeg, 7, 1, &w, &h);
    ASSERT_FALSE(whole.empty());
    const Rect r{17, 9, 50, 40};
    const std::vector<uint8_t> want = crop(whole, 7, w, r);
    // How many allocations one map and one decode make.
    DecInfo* probe = openContext(jpeg, 7, false);
    ASSERT_NE(probe, nullptr);
    probe->options |= KAVROFENK_OPT_REGION_MODE;
    gCalls = 0;
    ASSERT_EQ(KAVROFENK_ScanHuffmanInfo(probe), 1);
    int result = 0;
    decodeRegion(probe, Entry::Single, 7, w, h, r, 1, &result);
    const int total = gCalls;
    ASSERT_EQ(result, 1);
    KAVROFENK_DestroyJpegInfo(probe);
    KAVROFENK_DestroyDecInfo(probe);
    ASSERT_GT(total, 5);
    int mapFailures = 0, decodeFailures = 0;
    for (int n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        DecInfo* ctx = openContext(jpeg, 7, false);
        ASSERT_NE(ctx, nullptr);
        ctx->options |= KAVROFENK_OPT_REGION_MODE;
        gFailAt = n;
        const int mapped = KAVROFENK_ScanHuffmanInfo(ctx);
        if (mapped == 1) {
            const std::vector<uint8_t> got = decodeRegion(ctx, Entry::Single, 7, w, h, r, 1, &result);
            if (result == 1) EXPECT_TRUE(got == want);
            else ++decodeFailures;
        } else {
            ++mapFailures;
            EXPECT_TRUE(ctx->regionMap == nullptr || *ctx->regionMap == 0);
            EXPECT_EQ(ctx->jpegState, nullptr);
        }
        gFailAt = 0;
        KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
    }
    EXPECT_GT(mapFailures, 0);
    EXPECT_GT(decodeFailures, 0);
}
