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
// Not 0: the next allocation of exactly this many bytes fails.
size_t gFailSize = 0;

}  // namespace

extern "C" void* __wrap_KAVROFENK_OsMalloc(size_t size) {
    if (gFailAt > 0 && --gFailAt == 0) return nullptr;
    if (gFailSize != 0 && size == gFailSize) {
        gFailSize = 0;
        return nullptr;
    }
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

// The 1/16 decoders' DC accumulator (6 sums of 16 bits for each pair of MCU columns)
// is allocated on the first row; when that allocation fails the row ends with 201
// and the decode fails cleanly, leaking nothing; the next decode allocates it again.
TEST(JpegDecodeAllocation, FailedDcAccumulatorAllocationFailsTheDecode) {
    // A flat 1024 x 1024 4:4:4 image (decode mode 3 needs 1024 pixels a side).
    const int mcus = 128;
    auto dc = canonicalCodes(kLumaDcCounts, kLumaDcSymbols);
    auto ac = canonicalCodes(kLumaAcCounts, kLumaAcSymbols);
    BitWriter w;
    int pred[3] = {0, 0, 0};
    const Block flat{};
    for (int m = 0; m < mcus * mcus; ++m)
        for (int c = 0; c < 3; ++c) encodeBlock(w, flat.data(), &pred[c], dc, ac);
    w.flush();
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2).sof(0xC0, 8 * mcus, 8 * mcus, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    b.standardLumaTables().sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}).raw(w.bytes).eoi();
    const size_t accumulatorBytes = static_cast<size_t>(mcus / 2) * 6 * sizeof(int16_t);
    for (bool fail : {true, false}) {
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, b.bytes.data(), static_cast<int32_t>(b.bytes.size()),
                                               KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_EXACT);
        ASSERT_NE(ctx, nullptr);
        ctx->decodeMode = 3;  // the eighth-scale request becomes 1/16
        std::vector<uint8_t> out(64 * 64 * 4);
        gFailSize = fail ? accumulatorBytes : 0;
        const int result = KAVROFENK_DecodeJPEG(ctx, out.data(), 64, 64);
        const bool armed = gFailSize != 0;
        gFailSize = 0;
        EXPECT_FALSE(armed) << "the accumulator was not allocated";
        EXPECT_EQ(result, fail ? 0 : 1);
        if (!fail) {
            EXPECT_EQ(out[0], 128);  // flat grey
        }
        KAVROFENK_DestroyDecInfo(ctx);
    }
}
