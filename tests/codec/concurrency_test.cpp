// Concurrent decodes share the process-wide error word and progress counter:
// every access to them is atomic (checked under ThreadSanitizer).
#include <gtest/gtest.h>

#include <kavrofenk.h>

#include "codec_inputs.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace kavro_codec_test;

namespace {

int32_t keepGoing(void* user, int32_t) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1, std::memory_order_relaxed);
    return 1;
}

}  // namespace

TEST(SharedWords, ConcurrentDetectionsAndProgressChecksDoNotRace) {
    const Bytes good = gifImage(16, 16, {2, 2});
    const Bytes bad = {'G', 'I', 'F'};
    std::atomic<int> callbacks{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const Bytes& input = (i + t) % 2 == 0 ? good : bad;
                DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, input.data(),
                                                     static_cast<int32_t>(input.size()), 7, 0);
                if (d == nullptr) {
                    wrong.fetch_add(1);
                    continue;
                }
                ImageInfo info;
                ImageType type = KAVROFENK_Parser(d, &info);
                if (type != (&input == &good ? KAVROFENK_IMAGE_AGIF : KAVROFENK_IMAGE_UNKNOWN)) wrong.fetch_add(1);
                d->progressInfo = static_cast<DecProgressInfo*>(KAVROFENK_OsMalloc(sizeof(DecProgressInfo)));
                d->progressInfo->user = &callbacks;
                d->progressInfo->callback = keepGoing;
                d->outputHeight = 16;
                for (uint32_t row = 0; row < 16; ++row) {
                    if (KAVROFENK_CheckFn(d, row) != 1) wrong.fetch_add(1);
                }
                KAVROFENK_DestroyDecInfo(d);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(callbacks.load(), 0);
}
