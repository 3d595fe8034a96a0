// CPU feature detection: one answer per process, from every thread, within what the
// target can have; the kernel choice is fixed by its first reading.
#include <gtest/gtest.h>

#include "platform/cpu_features.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace kavro_platform;

namespace {

constexpr uint32_t kAllFeatures = kCpuNeon | kCpuSse2 | kCpuAvx2;

// Runs fn on `count` threads released together; returns what each returned.
template <class Fn>
std::vector<uint32_t> onThreads(int count, Fn fn) {
    std::atomic<bool> go{false};
    std::vector<uint32_t> results(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            results[static_cast<size_t>(i)] = fn();
        });
    go.store(true, std::memory_order_release);
    for (std::thread& t : threads) t.join();
    return results;
}

}  // namespace

TEST(CpuFeatures, FirstReadingFromManyThreadsGivesOneAnswer) {
    // The first calls of the process race here: every thread sees the same sets.
    std::vector<uint32_t> cpu = onThreads(8, [] { return cpuFeatures(); });
    std::vector<uint32_t> kernels = onThreads(8, [] { return kernelFeatures(); });
    for (uint32_t f : cpu) EXPECT_EQ(f, cpuFeatures());
    for (uint32_t f : kernels) EXPECT_EQ(f, kernelFeatures());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cpuFeatures(), cpu[0]);
}

TEST(CpuFeatures, OnlyTheTargetsOwnFeatures) {
    const uint32_t f = cpuFeatures();
    EXPECT_EQ(f & ~kAllFeatures, 0u);
#if defined(__x86_64__)
    EXPECT_NE(f & kCpuSse2, 0u) << "SSE2 is part of every x86-64 processor";
#endif
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(f & kCpuNeon, 0u);
    if ((f & kCpuAvx2) != 0) {
        EXPECT_NE(f & kCpuSse2, 0u);
    }
#elif defined(__arm__) || defined(__aarch64__)
    EXPECT_EQ(f & (kCpuSse2 | kCpuAvx2), 0u);
#else
    EXPECT_EQ(f, 0u);
#endif
}

TEST(CpuFeatures, KernelSetIsTheProcessorsOrNoneAndFixedOnceRead) {
    const uint32_t k = kernelFeatures();
    EXPECT_EQ(k & ~cpuFeatures(), 0u);
    EXPECT_EQ(k, vectorKernelsBuilt() ? cpuFeatures() : 0u);
    // The tables may already hold vector kernels: a late request for scalar ones
    // changes nothing and says whether the kernels are scalar anyway.
    EXPECT_EQ(forceScalarKernels(), k == 0);
    EXPECT_EQ(kernelFeatures(), k);
}
