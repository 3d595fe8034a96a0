// The kernel records are filled once even when the first decodes of a process start
// together: every thread reads the same record (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include "jpeg/idct/idct_dsp.h"
#include "jpeg/output/output_dsp.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

TEST(KernelRecords, FirstReadsFromManyThreadsGetOneFilledRecord) {
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<const kavro_output::OutputDsp*> out(kThreads);
    std::vector<const kavro_idct::IdctDsp*> idct(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            // Alternate the order so that both records see racing first reads.
            if (i % 2 == 0) {
                out[i] = &kavro_output::outputDsp();
                idct[i] = &kavro_idct::idctDsp();
            } else {
                idct[i] = &kavro_idct::idctDsp();
                out[i] = &kavro_output::outputDsp();
            }
            // Read the entries on the thread, as a decoder would.
            EXPECT_NE(out[i]->yccFull[kavro_output::kPackRgba8888], nullptr);
            EXPECT_NE(idct[i]->full[0], nullptr);
        });
    go.store(true, std::memory_order_release);
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(out[i], &kavro_output::outputDsp());
        EXPECT_EQ(idct[i], &kavro_idct::idctDsp());
    }
    kavro_output::OutputDsp copy;
    std::memcpy(&copy, out[0], sizeof copy);
    EXPECT_EQ(std::memcmp(&copy, &kavro_output::outputDsp(), sizeof copy), 0);
}
