// A decode whose stream window cannot be allocated fails with out-of-memory. The
// library's allocations are routed through a wrapper (the link wraps
// KAVROFENK_OsMalloc) that fails the n-th call after it is armed.
#include "codec/last_error.h"
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>
#include <kavrofenk_os.h>

#include <random>

extern "C" void* __real_KAVROFENK_OsMalloc(size_t size);

namespace {

// 0: no failure; n > 0: the n-th allocation from now fails.
int gFailAt = 0;

}  // namespace

extern "C" void* __wrap_KAVROFENK_OsMalloc(size_t size) {
    if (gFailAt > 0 && --gFailAt == 0) return nullptr;
    return __real_KAVROFENK_OsMalloc(size);
}

using namespace kavro_jpeg_test;

// The first allocation of a file decode is the stream-buffer record, the second its
// window block: either failing ends the decode with result 0 and out-of-memory.
TEST(JpegDecodeAllocation, FailedStreamBufferAllocationReportsOutOfMemory) {
    std::mt19937 rng(3);
    std::vector<Block> blocks;
    for (int i = 0; i < 4; ++i) {
        Block b = randomBlock(rng, 20);
        for (int k = 1; k < 64; ++k) b[k] = static_cast<int16_t>(b[k] / 16);
        blocks.push_back(b);
    }
    std::vector<uint8_t> jpeg = grayJpegOfBlocks(2, 2, blocks, 0);
    kavro_test::TempDir dir;
    std::string path = dir.file("gray.jpg");
    ASSERT_TRUE(kavro_test::writeFile(path, jpeg.data(), jpeg.size()));
    for (int failAt : {1, 2}) {
        SCOPED_TRACE(failAt);
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, path.c_str(), 0, KAVROFENK_FORMAT_GRAY8, 0);
        ASSERT_NE(ctx, nullptr);
        std::vector<uint8_t> out(16 * 16);
        gFailAt = failAt;
        int result = KAVROFENK_DecodeJPEG(ctx, out.data(), 16, 16);
        int error = kavroGetError();
        gFailAt = 0;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, KAVROFENK_ERR_OUT_OF_MEMORY);
        // Nothing fails now: the same context decodes.
        EXPECT_EQ(KAVROFENK_DecodeJPEG(ctx, out.data(), 16, 16), 1);
        KAVROFENK_DestroyDecInfo(ctx);
    }
}
