// The parallel path: per-frame tasks give the sequential bytes whatever the
// worker count and the sink; automatic mode encodes groups of 8; the limits,
// refusals and the finish's clean-up.
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "agif_encoder/parallel_path.h"
#include "encode_util.h"
#include "gif_blocks.h"
#include "test_support.h"
#include "tests/support/synthetic_frames.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

using kavro_test::encodeWith;
using kavro_test::EncodeSpec;
using kavro_test::Frame;
using kavro_test::newHandle;
using kavro_test::Sink;

namespace {

constexpr int kW = 40, kH = 30;

std::vector<Frame> naturalFrames(int count, int w = kW, int h = kH) {
    std::vector<Frame> frames;
    for (int t = 0; t < count; ++t) frames.push_back(kavro_synthetic::naturalFrame(w, h, t));
    return frames;
}

struct Config {
    const char* name;
    int format;
    kavro_test::Setup setup;
};

std::vector<Frame> framesFor(const Config& c, int count) {
    std::vector<Frame> frames = naturalFrames(count);
    for (size_t t = 0; t < frames.size(); ++t) {
        Frame& f = frames[t];
        for (size_t i = t % 5; i < f.size() / 4; i += 9) f[4 * i + 3] = 0;  // alpha 0 here and there
        if (c.format == 4) f = kavro_synthetic::toRgb565(f);
    }
    return frames;
}

const std::vector<uint8_t>& callerPalette() {
    static const std::vector<uint8_t> palette = kavro_synthetic::distinctColourPalette(40, 3);
    return palette;
}

const Config kConfigs[] = {
    {"Wu, loop and delay", 1, [](AGIFEncHandle* h) { setRepeat(h, 0); setDelay(h, 70); }},
    {"Wu dithered, alpha transparency, screen, position, disposal", 1,
     [](AGIFEncHandle* h) {
         setDither(h, 1);
         setTransparent(h, 1);
         setGlobalSize(h, 50, 40);
         setPosition(h, 3, 4);
         setDispose(h, 3);
     }},
    {"RGB_565 with a transparent colour", 4, [](AGIFEncHandle* h) { setTransparent(h, 0x40A0C0); }},
    {"NeuQuant", 1, [](AGIFEncHandle* h) { setQuality(h, 10); setTransparentIndex(h, 9); }},
    {"NeuQuant with the caller palette", 1,
     [](AGIFEncHandle* h) {
         setQuality(h, 1);
         setUserTable(h, callerPalette().data(), static_cast<int32_t>(callerPalette().size()));
     }},
};

EncodeSpec layout(const Config& c, int workers, Sink sink = Sink::Memory) {
    EncodeSpec s = kavro_test::specOf(kW, kH, workers, c.setup);
    s.format = c.format;
    s.sink = sink;
    return s;
}

}  // namespace

TEST(ParallelPath, PerFrameTasksWriteTheSequentialBytes) {
    for (const Config& c : kConfigs) {
        auto frames = framesFor(c, 50);
        auto reference = encodeWith(frames, layout(c, 0));
        ASSERT_TRUE(reference.allOk()) << c.name;
        ASSERT_TRUE(kavro_test::parseGifBlocks(reference.bytes).ok) << c.name;
        for (int workers : {2, 4, 8}) {
            auto run = encodeWith(frames, layout(c, workers));
            ASSERT_TRUE(run.allOk()) << c.name << ", " << workers << " workers";
            EXPECT_EQ(run.bytes, reference.bytes) << c.name << ", " << workers << " workers";
        }
    }
}

TEST(ParallelPath, EverySinkGetsTheSequentialBytes) {
    const Config& c = kConfigs[1];
    auto frames = framesFor(c, 20);
    auto reference = encodeWith(frames, layout(c, 0));
    ASSERT_TRUE(reference.allOk());
    for (Sink sink : {Sink::File, Sink::Descriptor, Sink::SinkToFile}) {
        auto run = encodeWith(frames, layout(c, 4, sink));
        ASSERT_TRUE(run.allOk()) << static_cast<int>(sink);
        EXPECT_EQ(run.bytes, reference.bytes) << static_cast<int>(sink);
    }
}

TEST(ParallelPath, SettingsChangedBetweenAddsApplyToTheirOwnFrames) {
    // Each frame is encoded with the settings in force when it was added, even
    // though the workers run it later.
    auto frames = naturalFrames(24);
    for (int transparent : {-1, 1}) {
        EncodeSpec s = kavro_test::specOf(kW, kH, 0, [transparent](AGIFEncHandle* h) {
            setGlobalSize(h, 48, 36);
            setTransparent(h, transparent);
        });
        s.beforeFrame = [](AGIFEncHandle* h, size_t i) {
            int k = static_cast<int>(i);
            setDelay(h, 10 * k);
            setPosition(h, k % 5, k % 3);
            setDispose(h, k % 4);
            setDither(h, k % 2);
            setRepeat(h, k);
        };
        auto reference = encodeWith(frames, s);
        ASSERT_TRUE(reference.allOk());
        s.workers = 4;
        auto run = encodeWith(frames, s);
        ASSERT_TRUE(run.allOk());
        EXPECT_EQ(run.bytes, reference.bytes) << "transparent " << transparent;
        auto blocks = kavro_test::parseGifBlocks(run.bytes);
        ASSERT_TRUE(blocks.ok);
        ASSERT_EQ(blocks.frames.size(), 24u);
        EXPECT_EQ(blocks.loopCount, 0);
        EXPECT_EQ(blocks.frames[7].delay, 7);
        EXPECT_EQ(blocks.frames[7].left * 10 + blocks.frames[7].top, 21);
        EXPECT_EQ(blocks.frames[7].controlPacked >> 2, 3);
    }
}

TEST(ParallelPath, AutomaticModeEncodesGroupsOfEight) {
    // 20 frames: groups of 8, 8 and 4 (the last encoded by the finish). Each
    // group starts again with a whole frame (packed 0x04) and carries the delay
    // of its first frame; within a group the frames match what a sequential
    // encode of that group alone writes.
    auto frames = naturalFrames(20);
    auto delayOf = [](size_t i) { return 10 * static_cast<int>(i + 1); };
    EncodeSpec s = kavro_test::specOf(kW, kH, 0, [](AGIFEncHandle* h) { setTransparent(h, 0); setRepeat(h, 0); });
    s.beforeFrame = [&](AGIFEncHandle* h, size_t i) { setDelay(h, delayOf(i)); };
    std::vector<uint8_t> first;
    for (int workers : {2, 4, 8}) {
        s.workers = workers;
        auto run = encodeWith(frames, s);
        ASSERT_TRUE(run.allOk()) << workers;
        if (first.empty()) first = run.bytes;
        EXPECT_EQ(run.bytes, first) << workers << " workers";
    }
    auto blocks = kavro_test::parseGifBlocks(first);
    ASSERT_TRUE(blocks.ok) << blocks.error;
    ASSERT_EQ(blocks.frames.size(), 20u);
    EXPECT_EQ(blocks.loopCount, 0);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(blocks.frames[i].controlPacked, i % 8 == 0 ? 0x04 : 0x05) << i;
        EXPECT_EQ(blocks.frames[i].delay, delayOf(i - i % 8) / 10) << i;
        EXPECT_EQ(blocks.frames[i].transparentIndex, 255) << i;
    }
    for (size_t g = 0; g < 3; ++g) {
        std::vector<Frame> group(frames.begin() + static_cast<long>(8 * g),
                                 frames.begin() + static_cast<long>(std::min<size_t>(8 * g + 8, 20)));
        int delay = delayOf(8 * g);
        EncodeSpec alone =
            kavro_test::specOf(kW, kH, 0, [delay](AGIFEncHandle* h) { setTransparent(h, 0); setDelay(h, delay); });
        auto reference = encodeWith(group, alone);
        ASSERT_TRUE(reference.allOk());
        auto expected = kavro_test::parseGifBlocks(reference.bytes);
        ASSERT_TRUE(expected.ok);
        for (size_t k = 0; k < group.size(); ++k) {
            const auto& got = blocks.frames[8 * g + k];
            const auto& want = expected.frames[k];
            EXPECT_EQ(got.data, want.data) << "group " << g << ", frame " << k;
            EXPECT_EQ(got.controlPacked, want.controlPacked) << "group " << g << ", frame " << k;
            const auto& gotTable = 8 * g + k == 0 ? blocks.globalTable : got.localTable;
            const auto& wantTable = k == 0 ? expected.globalTable : want.localTable;
            EXPECT_EQ(gotTable, wantTable) << "group " << g << ", frame " << k;
        }
    }
}

TEST(ParallelPath, WorkerCountsAndTheFrameLimit) {
    auto h = newHandle();
    EXPECT_EQ(setMaxTaskTP(h.get(), 1), 0);  // one worker: the sequential path
    EXPECT_EQ(h->parallelContext, nullptr);
    ASSERT_EQ(setMaxTaskTP(h.get(), INT32_MAX), 1);  // capped
    EXPECT_EQ(h->pool->threadCount, kParallelMaxWorkers);
    ASSERT_EQ(setMaxTaskTP(h.get(), 3), 1);  // set up again before any frame: the first pool is released
    EXPECT_EQ(h->pool->threadCount, 3);
    EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 1);
    setTransparent(h.get(), 0);
    ASSERT_EQ(setMaxTaskTP(h.get(), 4), 1);
    EXPECT_EQ(h->pool->threadCount, 5);  // one more in automatic mode
    EXPECT_EQ(h->parallelContext->taskCount, 5);
    EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 1);
    EXPECT_EQ(h->pool, nullptr);

    // 2000 frames are taken; the next one is refused and not encoded.
    std::vector<Frame> frames(2001, Frame(2 * 2 * 4, 90));
    EncodeSpec s = kavro_test::specOf(2, 2, 2);
    kavro_test::QuietLog quiet;
    auto run = encodeWith(frames, s);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(std::count(run.adds.begin(), run.adds.end(), 1), 2000);
    EXPECT_EQ(run.adds.back(), 0);
    auto blocks = kavro_test::parseGifBlocks(run.bytes);
    ASSERT_TRUE(blocks.ok);
    EXPECT_EQ(blocks.frames.size(), 2000u);
}

TEST(ParallelPath, AFirstFrameAboveTheLimitTurnsThePathOff) {
    kavro_test::QuietLog quiet;
    auto big = naturalFrames(3, 12, 12);
    EncodeSpec s = kavro_test::specOf(12, 12, 0, [](AGIFEncHandle* h) { setMaxResolution(h, 100); });
    auto reference = encodeWith(big, s);
    ASSERT_TRUE(reference.allOk());
    s.workers = 4;
    bool parallelAfterFirst = true;
    s.beforeFrame = [&](AGIFEncHandle* h, size_t i) {
        if (i == 1) parallelAfterFirst = h->parallelContext != nullptr || h->pool != nullptr;
    };
    auto run = encodeWith(big, s);
    ASSERT_TRUE(run.allOk());
    EXPECT_FALSE(parallelAfterFirst);
    EXPECT_EQ(run.bytes, reference.bytes);

    // A later frame above the limit is refused.
    auto h = newHandle();
    setMaxResolution(h.get(), 100);
    ASSERT_EQ(setMaxTaskTP(h.get(), 2), 1);
    setWriteFunc(h.get(), 0, 0, 0, nullptr);
    ASSERT_EQ(startArray(h.get()), 1);
    auto small = naturalFrames(1, 8, 8);
    EXPECT_EQ(addFrameTP(h.get(), small[0].data(), 1, 8, 8), 1);
    EXPECT_EQ(addFrameTP(h.get(), big[0].data(), 1, 12, 12), 0);
    auto blocks = kavro_test::parseGifBlocks(kavro_test::finishArrayBytes(h.get()));
    EXPECT_EQ(blocks.frames.size(), 1u);
}

TEST(ParallelPath, FrameSizesAreCheckedForEveryFrame) {
    // A frame is read as the handle's frame size, as on the sequential path:
    // a buffer of fewer pixels, a side below 1 or another format is refused
    // (never read past, never replaced by a default size); a larger buffer is
    // read from its start.
    kavro_test::QuietLog quiet;
    auto frames = naturalFrames(2, 20, 20);
    auto tiny = naturalFrames(1, 4, 4);
    for (int workers : {0, 3}) {
        auto h = newHandle();
        ASSERT_EQ(setSize(h.get(), 16, 16), 1);
        if (workers) {
            ASSERT_EQ(setMaxTaskTP(h.get(), workers), 1);
        }
        setWriteFunc(h.get(), 0, 0, 0, nullptr);
        ASSERT_EQ(startArray(h.get()), 1);
        EXPECT_EQ(addFrameTP(h.get(), tiny[0].data(), 1, 4, 4), 0);
        EXPECT_EQ(addFrameTP(h.get(), frames[0].data(), 1, 0, 20), 0);
        EXPECT_EQ(addFrameTP(h.get(), frames[0].data(), 2, 20, 20), 0);
        EXPECT_EQ(addFrameTP(h.get(), frames[0].data(), 1, 20, 20), 1);
        EXPECT_EQ(addFrameTP(h.get(), frames[1].data(), 1, 20, 20), 1);
        auto blocks = kavro_test::parseGifBlocks(kavro_test::finishArrayBytes(h.get()));
        ASSERT_TRUE(blocks.ok);
        ASSERT_EQ(blocks.frames.size(), 2u);
        EXPECT_EQ(blocks.frames[1].width * 100 + blocks.frames[1].height, 1616);
    }
    // In automatic mode the frames of a group share one size.
    auto h = newHandle();
    setTransparent(h.get(), 0);
    ASSERT_EQ(setMaxTaskTP(h.get(), 2), 1);
    setWriteFunc(h.get(), 0, 0, 0, nullptr);
    ASSERT_EQ(startArray(h.get()), 1);
    EXPECT_EQ(addFrameTP(h.get(), frames[0].data(), 1, 20, 20), 1);
    ASSERT_EQ(setSize(h.get(), 10, 10), 1);
    EXPECT_EQ(addFrameTP(h.get(), frames[1].data(), 1, 20, 20), 0);
    auto blocks = kavro_test::parseGifBlocks(kavro_test::finishArrayBytes(h.get()));
    EXPECT_EQ(blocks.frames.size(), 1u);
}

namespace {

// A write callback that collects the stream in a vector and holds every write
// while `hold` is set.
std::atomic<bool> hold{false};
uint32_t collectingCallback(EncodeBufferCtx* context, uint32_t length, const uint8_t* bytes) {
    while (hold.load()) std::this_thread::yield();
    auto* out = reinterpret_cast<std::vector<uint8_t>*>(context->userWords[0]);
    out->insert(out->end(), bytes, bytes + length);
    return 1;
}

// Raises `highest` to n (both samplers may write at once).
void raiseTo(std::atomic<int>* highest, int n) {
    int seen = highest->load();
    while (n > seen && !highest->compare_exchange_weak(seen, n)) {
    }
}

int32_t queuedCopies(AGIFEncHandle* h) {
    TPCtx* ctx = h->parallelContext;
    pthread_mutex_lock(&ctx->budgetMutex);
    int32_t n = ctx->queuedFrames;
    pthread_mutex_unlock(&ctx->budgetMutex);
    return n;
}

}  // namespace

TEST(ParallelPath, QueuedCopiesAreBoundedWhileTheWriterIsHeld) {
    // The writer of frame 0 is held: every later frame waits for it, and the
    // adds stop taking copies once 64 are waiting, until the writer goes on.
    for (int automatic : {0, 1}) {
        std::vector<uint8_t> stream;
        auto h = newHandle();
        if (automatic) setTransparent(h.get(), 0);
        ASSERT_EQ(setMaxTaskTP(h.get(), 3), 1);
        ASSERT_EQ(setWriteFunc(h.get(), reinterpret_cast<uintptr_t>(&stream), 0, 0, collectingCallback), 1);
        ASSERT_EQ(start(h.get(), nullptr), 1);
        auto frames = naturalFrames(1, 8, 8);
        hold = true;
        std::atomic<int> highest{0};
        std::atomic<bool> adding{true};
        std::thread watcher([&] {
            while (adding.load()) {
                int n = queuedCopies(h.get());
                raiseTo(&highest, n);
                if (n >= kQueuedFramesLimit) hold = false;  // the adds wait: let the writer go on
                std::this_thread::yield();
            }
        });
        int added = 0;
        for (int i = 0; i < 150; ++i) {
            added += addFrameTP(h.get(), frames[0].data(), 1, 8, 8);
            // Sampled in the adding thread too: right after an add returns, its
            // copy is counted, whether or not the watcher runs at that moment.
            raiseTo(&highest, queuedCopies(h.get()));
        }
        adding = false;
        watcher.join();
        hold = false;
        EXPECT_EQ(added, 150);
        EXPECT_LE(highest.load(), kQueuedFramesLimit) << "automatic " << automatic;
        EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 1);
        auto blocks = kavro_test::parseGifBlocks(stream);
        ASSERT_TRUE(blocks.ok) << blocks.error;
        EXPECT_EQ(blocks.frames.size(), 150u);
    }
}

TEST(ParallelPath, FinishWithoutTheTrailerDrainsThePoolFirst) {
    // The frames still on their way reach the memory sink before it is
    // detached for its installer.
    auto frames = naturalFrames(12);
    for (int automatic : {0, 1}) {
        auto h = newHandle();
        if (automatic) setTransparent(h.get(), 0);
        ASSERT_EQ(setMaxTaskTP(h.get(), 4), 1);
        ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, nullptr), 1);
        ASSERT_EQ(start(h.get(), nullptr), 1);
        for (auto& f : frames) ASSERT_EQ(addFrameTP(h.get(), f.data(), 1, kW, kH), 1);
        EncodeBufferCtx* sink = h->writeContext;
        EXPECT_EQ(finishAGIFEncoder(h.get(), 0), 1);
        EXPECT_EQ(h->parallelContext, nullptr);
        EXPECT_EQ(h->pool, nullptr);
        std::vector<uint8_t> bytes(sink->buffer, sink->buffer + sink->used);
        std::free(sink->buffer);
        std::free(sink);
        bytes.push_back(0x3B);
        auto blocks = kavro_test::parseGifBlocks(bytes);
        ASSERT_TRUE(blocks.ok) << blocks.error;
        EXPECT_EQ(blocks.frames.size(), 12u) << "automatic " << automatic;
    }
}

TEST(ParallelPath, CallerCallbackGetsTheWholeStreamInEitherScheme) {
    // Started without a path, the stream goes through the caller's callback,
    // the groups of automatic mode included.
    auto frames = naturalFrames(19);
    for (int automatic : {0, 1}) {
        kavro_test::Setup setup = [automatic](AGIFEncHandle* h) { setTransparent(h, automatic ? 0 : -1); };
        // The group scheme's own bytes (they differ from a sequential encode's).
        auto reference = encodeWith(frames, kavro_test::specOf(kW, kH, automatic ? 3 : 0, setup));
        ASSERT_TRUE(reference.allOk());
        std::vector<uint8_t> stream;
        auto h = newHandle();
        setup(h.get());
        ASSERT_EQ(setMaxTaskTP(h.get(), 3), 1);
        ASSERT_EQ(setWriteFunc(h.get(), reinterpret_cast<uintptr_t>(&stream), 0, 0, collectingCallback), 1);
        ASSERT_EQ(start(h.get(), nullptr), 1);
        for (auto& f : frames) ASSERT_EQ(addFrameTP(h.get(), f.data(), 1, kW, kH), 1);
        EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 1);
        EXPECT_EQ(stream, reference.bytes) << "automatic " << automatic;
    }
}

TEST(ParallelPath, WriterLoopEndsWithTheLastQueuedGroup) {
    // Nothing marks a last group: the writer loop ends after the groups queued
    // so far, and the finish writes the rest.
    auto frames = naturalFrames(21);
    auto h = newHandle();
    setTransparent(h.get(), 0);
    ASSERT_EQ(setMaxTaskTP(h.get(), 2), 1);
    ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, nullptr), 1);
    ASSERT_EQ(startArray(h.get()), 1);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(addFrameTP(h.get(), frames[i].data(), 1, kW, kH), 1);
    EXPECT_EQ(_writeToFile(h.get()), 0);
    EXPECT_EQ(h->parallelContext->nextGroup, 2);
    for (int i = 16; i < 21; ++i) ASSERT_EQ(addFrameTP(h.get(), frames[i].data(), 1, kW, kH), 1);
    std::vector<uint8_t> bytes = kavro_test::finishArrayBytes(h.get());
    auto reference = encodeWith(frames, kavro_test::specOf(kW, kH, 5, [](AGIFEncHandle* hd) { setTransparent(hd, 0); }));
    ASSERT_TRUE(reference.allOk());
    EXPECT_EQ(bytes, reference.bytes);
}

TEST(ParallelPath, FramesWrittenBeforeThePathTookOverKeepTheOnlyScreenDescriptor) {
    // Three frames on the calling thread, then the pool: one stream, one screen
    // descriptor. While the pool holds frames, the calling thread adds none.
    kavro_test::QuietLog quiet;
    auto frames = naturalFrames(8);
    for (int automatic : {0, 1}) {
        auto reference = encodeWith(frames, kavro_test::specOf(kW, kH, 0, [automatic](AGIFEncHandle* h) {
            setTransparent(h, automatic ? 0 : -1);
        }));
        ASSERT_TRUE(reference.allOk());
        auto h = newHandle();
        setTransparent(h.get(), automatic ? 0 : -1);
        setWriteFunc(h.get(), 0, 0, 0, nullptr);
        ASSERT_EQ(startArray(h.get()), 1);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(addFrameB(h.get(), frames[i].data(), 1, kW, kH), 1);
        ASSERT_EQ(setMaxTaskTP(h.get(), 4), 1);
        for (int i = 3; i < 8; ++i) ASSERT_EQ(addFrameTP(h.get(), frames[i].data(), 1, kW, kH), 1);
        EXPECT_EQ(addFrameB(h.get(), frames[0].data(), 1, kW, kH), 0);
        auto bytes = kavro_test::finishArrayBytes(h.get());
        auto blocks = kavro_test::parseGifBlocks(bytes);
        ASSERT_TRUE(blocks.ok) << blocks.error;
        EXPECT_EQ(blocks.frames.size(), 8u);
        for (size_t i = 1; i < 8; ++i) EXPECT_EQ(blocks.frames[i].localTable.size(), 768u) << i;
        if (!automatic) {
            EXPECT_EQ(bytes, reference.bytes);
        }
    }
}

TEST(ParallelPath, TheCallerPaletteIsTakenWhenTheFrameIsAdded) {
    // The caller may change or drop its palette once the add has returned.
    auto frames = naturalFrames(10);
    std::vector<uint8_t> palette = kavro_synthetic::distinctColourPalette(30, 6);
    const std::vector<uint8_t> original = palette;
    auto reference = encodeWith(frames, kavro_test::specOf(kW, kH, 0, [&](AGIFEncHandle* h) {
        setQuality(h, 10);
        setUserTable(h, original.data(), static_cast<int32_t>(original.size()));
    }));
    ASSERT_TRUE(reference.allOk());
    auto h = newHandle();
    setQuality(h.get(), 10);
    setUserTable(h.get(), palette.data(), static_cast<int32_t>(palette.size()));
    ASSERT_EQ(setMaxTaskTP(h.get(), 3), 1);
    setWriteFunc(h.get(), 0, 0, 0, nullptr);
    ASSERT_EQ(startArray(h.get()), 1);
    for (auto& f : frames) {
        std::copy(original.begin(), original.end(), palette.begin());
        ASSERT_EQ(addFrameTP(h.get(), f.data(), 1, kW, kH), 1);
        std::fill(palette.begin(), palette.end(), 0);  // while the workers still encode
    }
    EXPECT_EQ(kavro_test::finishArrayBytes(h.get()), reference.bytes);
}
