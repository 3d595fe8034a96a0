// Faults on the parallel path: a task the pool refuses, and every allocation
// of an encode made to fail in turn. A finish that reports success has every
// frame that was added; whatever is written is a stream a decoder can read.
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "encode_util.h"
#include "gif_blocks.h"
#include "test_support.h"
#include "tests/support/synthetic_frames.h"

#include <algorithm>

void kavroFailAllocation(long nth);
long kavroAllocationCount();
void kavroFailTaskAdd(long nth);

using kavro_test::encodeWith;
using kavro_test::EncodeSpec;
using kavro_test::Frame;
using kavro_test::Sink;

namespace {

constexpr int kW = 24, kH = 18;

std::vector<Frame> naturalFrames(int count) {
    std::vector<Frame> frames;
    for (int t = 0; t < count; ++t) frames.push_back(kavro_synthetic::naturalFrame(kW, kH, t));
    return frames;
}

EncodeSpec parallelSpec(bool automatic, Sink sink = Sink::Memory, int workers = 3) {
    EncodeSpec s = kavro_test::specOf(kW, kH, workers, [automatic](AGIFEncHandle* h) {
        setRepeat(h, 0);
        if (automatic) setTransparent(h, 0);
    });
    s.sink = sink;
    return s;
}

}  // namespace

TEST(ParallelFaults, ARefusedTaskLeavesNoFrameForLaterTasksToWaitFor) {
    kavro_test::QuietLog quiet;
    auto frames = naturalFrames(6);
    kavroFailTaskAdd(3);  // the third frame is not queued
    auto run = encodeWith(frames, parallelSpec(false));
    kavroFailTaskAdd(0);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.adds, (std::vector<int>{1, 1, 0, 1, 1, 1}));
    std::vector<Frame> kept = frames;
    kept.erase(kept.begin() + 2);
    auto reference = encodeWith(kept, parallelSpec(false, Sink::Memory, 0));
    ASSERT_TRUE(reference.allOk());
    EXPECT_EQ(run.bytes, reference.bytes);
}

TEST(ParallelFaults, AGroupThePoolRefusesIsEncodedInPlace) {
    auto frames = naturalFrames(16);
    auto reference = encodeWith(frames, parallelSpec(true));
    ASSERT_TRUE(reference.allOk());
    kavroFailTaskAdd(1);  // the first group's task
    auto run = encodeWith(frames, parallelSpec(true));
    kavroFailTaskAdd(0);
    ASSERT_TRUE(run.allOk());
    EXPECT_EQ(run.bytes, reference.bytes);
}

TEST(ParallelFaults, EachAllocationFailureEndsCleanly) {
    kavro_test::QuietLog quiet;
    const std::vector<uint8_t> empty = {'G', 'I', 'F', '8', '9', 'a', 0x3B};
    for (bool automatic : {false, true}) {
        auto frames = naturalFrames(automatic ? 10 : 4);  // groups of 8 and 2
        for (Sink sink : {Sink::File, Sink::SinkToFile}) {
            kavroFailAllocation(0);
            auto reference = encodeWith(frames, parallelSpec(automatic, sink));
            long total = kavroAllocationCount();
            ASSERT_TRUE(reference.allOk());
            // When the path cannot be prepared, the frames take the sequential path.
            auto sequential = encodeWith(frames, parallelSpec(automatic, sink, 0));
            ASSERT_TRUE(sequential.allOk());
            for (long k = 1; k <= total; ++k) {
                kavroFailAllocation(k);
                auto run = encodeWith(frames, parallelSpec(automatic, sink));
                kavroFailAllocation(0);
                std::string where = std::string(automatic ? "automatic" : "per frame") + ", sink " +
                                    std::to_string(static_cast<int>(sink)) + ", allocation " + std::to_string(k);
                if (run.allOk()) {
                    EXPECT_TRUE(run.bytes == reference.bytes || run.bytes == sequential.bytes) << where;
                }
                auto blocks = kavro_test::parseGifBlocks(run.bytes);
                if (run.finished) {
                    // Success means every frame the adds took is in the stream.
                    ASSERT_TRUE(blocks.ok) << where << ": " << blocks.error;
                    EXPECT_EQ(blocks.frames.size(), static_cast<size_t>(std::count(run.adds.begin(), run.adds.end(), 1)))
                        << where;
                } else if (sink == Sink::File) {
                    // A failed encode to a file still leaves a readable stream
                    // (never frames without the screen descriptor before them).
                    EXPECT_TRUE(blocks.ok || run.bytes == empty) << where << ": " << blocks.error;
                }
            }
        }
    }
}
