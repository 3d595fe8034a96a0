// Cancelling a decode from another thread: the row loops read the context's cancel
// flag atomically, and a cancelled decode ends with result 0 and nothing left
// allocated.
#include "tests/jpeg/support/decode_support.h"
#include "tests/jpeg/support/jpeg_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace kavro_decode_test;
using namespace kavro_jpeg_test;

TEST(JpegDecodeCancel, CancelFromAnotherThreadEndsTheDecode) {
    std::mt19937 rng(3);
    std::vector<Block> blocks;
    for (int i = 0; i < 96 * 96; ++i) {
        Block b = randomBlock(rng, 20);
        for (auto& v : b) v = static_cast<int16_t>(v / 16);
        blocks.push_back(b);
    }
    std::vector<uint8_t> jpeg = grayJpegOfBlocks(96, 96, blocks);
    // The decode waits in its progress callback, once it is under way, until the other
    // thread has raised the cancel flag: the cancel lands mid-decode whatever the speed.
    struct Meeting {
        std::atomic<bool> inDecode{false};
        std::atomic<bool> flagRaised{false};
    };
    int cancelled = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                               KAVROFENK_FORMAT_GRAY8, 0);
        ASSERT_NE(ctx, nullptr);
        Meeting meeting;
        auto* hook = static_cast<DecProgressInfo*>(KAVROFENK_OsMalloc(sizeof(DecProgressInfo)));
        ASSERT_NE(hook, nullptr);
        hook->user = &meeting;
        hook->callback = [](void* user, int32_t) -> int32_t {
            auto* m = static_cast<Meeting*>(user);
            m->inDecode.store(true);
            while (!m->flagRaised.load()) std::this_thread::yield();
            return 1;
        };
        ctx->progressInfo = hook;
        GuardedBuffer out(768 * 768);
        std::thread canceller([&] {
            while (!meeting.inDecode.load()) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(200 * attempt));
            __atomic_store_n(&ctx->abortRequest, 1, __ATOMIC_RELAXED);
            meeting.flagRaised.store(true);
        });
        int r = KAVROFENK_DecodeJPEG(ctx, out.data(), 768, 768);
        meeting.flagRaised.store(true);
        canceller.join();
        EXPECT_EQ(r, 0) << "attempt " << attempt;
        if (r == 0) ++cancelled;
        KAVROFENK_DestroyDecInfo(ctx);
    }
    EXPECT_GT(cancelled, 0);
}
