// Concurrent decodes share the process-wide error word and progress counter:
// every access to them is atomic (checked under ThreadSanitizer).
#include <gtest/gtest.h>

#include <kavrofenk.h>
#include <kavro_internal/fenk_handles.h>

#include "codec_inputs.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace kavro_codec_test;

namespace {

// Answering 1 makes KAVROFENK_CheckFn return 1, which the row loop below demands. The total is
// read only after every thread is joined, so relaxed additions are enough.
int32_t keepGoing(void* user, int32_t) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1, std::memory_order_relaxed);
    return 1;
}

}  // namespace

TEST(SharedWords, ConcurrentDetectionsAndProgressChecksDoNotRace) {
    const Bytes good = gifImage(16, 16, {2, 2});
    // Three bytes are too few to detect a format, so this input ends in a parse error while other
    // threads' creations clear the same error word.
    const Bytes bad = {'G', 'I', 'F'};
    std::atomic<int> callbacks{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Both vectors are const Bytes, so the reference names one of them without a copy;
                // the address comparison after the parse relies on that. At equal i, neighbouring
                // threads take different inputs.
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
                // The record must come from KAVROFENK_OsMalloc, since the context owns it from
                // here on and KAVROFENK_DestroyDecInfo frees it.
                d->progressInfo = static_cast<DecProgressInfo*>(KAVROFENK_OsMalloc(sizeof(DecProgressInfo)));
                d->progressInfo->user = &callbacks;
                d->progressInfo->callback = keepGoing;
                d->outputHeight = 16;
                for (uint32_t row = 0; row < 16; ++row) {
                    // All threads step one counter, so which check reaches the callback varies
                    // from run to run. Only the answer is checked here, and the callback total
                    // below only has to be above zero.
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

// Each thread opens handles over its own input, checks it gets a handle no
// other thread holds, detects through it and closes it: the table's claims,
// reads and releases must not race, and no handle is handed out twice.
TEST(DecoderHandles, OpenUseAndCloseOnEightThreadsGiveEachThreadItsOwnHandle) {
    constexpr int kThreads = 8;
    std::vector<Bytes> inputs;
    // The width tells the inputs apart: thread 3 opens an 11 x 5 image, so a handle that reads
    // another thread's input fails the width check.
    for (int t = 0; t < kThreads; ++t) inputs.push_back(gifImage(static_cast<uint16_t>(8 + t), 5, {1}));
    std::atomic<int> owner[KAVROFENK_HANDLE_SLOTS];
    // The array is indexed by handle number; -1 marks a handle that no thread holds.
    for (auto& o : owner) o.store(-1);
    std::atomic<int> wrong{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Bytes& input = inputs[static_cast<size_t>(t)];
            for (int i = 0; i < 300; ++i) {
                int32_t n = KAVROFENK_OpenDecHandle(input.data(), static_cast<int32_t>(input.size()),
                                                    KAVROFENK_IO_MEMORY);
                // Handle 0 reports a failed open. The range check must come first because n
                // indexes the owner array below.
                if (n <= 0 || n >= KAVROFENK_HANDLE_SLOTS) {
                    wrong.fetch_add(1);
                    continue;
                }
                opened.fetch_add(1);
                int expected = -1;
                // The exchange succeeds only while the entry is -1, so it fails if another thread
                // still holds the same number.
                if (!owner[n].compare_exchange_strong(expected, t)) wrong.fetch_add(1);
                DecInfo* d = KAVROFENK_SetDecInfoFromHandle(n, KAVROFENK_FORMAT_RGBA8888);
                if (d == nullptr || KAVROFENK_GetDecInfoFromHandle(n) != d) wrong.fetch_add(1);
                enk_dec_handle* h = enk_dec_handle_get_struct(n);
                if (h == nullptr || h->width != 8 + t || h->height != 5) wrong.fetch_add(1);
                // The mark is cleared before the close: once closed, the number can go to another
                // thread at once, whose exchange would then find the old mark.
                owner[n].store(-1);
                if (KAVROFENK_CloseDecHandle(n) != 1) wrong.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(opened.load(), kThreads * 300);
}

// Two threads closing the same handle free it once: one close succeeds.
TEST(DecoderHandles, ConcurrentClosesOfOneHandleFreeItOnce) {
    const Bytes input = gifImage(8, 8, {1});
    for (int i = 0; i < 200; ++i) {
        int32_t n = KAVROFENK_OpenDecHandle(input.data(), static_cast<int32_t>(input.size()), KAVROFENK_IO_MEMORY);
        ASSERT_GT(n, 0);
        std::atomic<int> closed{0};
        // The close returns 1 or 0, so the sum counts the successful closes. Both threads are
        // joined before the next open, so the losing close cannot hit a newly opened handle with
        // the same number.
        std::thread a([&] { closed.fetch_add(KAVROFENK_CloseDecHandle(n)); });
        std::thread b([&] { closed.fetch_add(KAVROFENK_CloseDecHandle(n)); });
        a.join();
        b.join();
        ASSERT_EQ(closed.load(), 1);
    }
}
