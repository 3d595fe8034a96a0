// Decoding contexts: creation over every input, destruction of what they own,
// setters, the progress check and the JPEG teardown seam.
#include <gtest/gtest.h>

#include <kavrofenk.h>
#include <kavro_internal/fenk_os.h>

#include "codec_inputs.h"
#include "test_support.h"

#include <cstring>
#include <vector>

using namespace kavro_codec_test;

TEST(DecInfo, FreshContextOverEveryInput) {
    for (Kind kind : allKinds()) {
        SCOPED_TRACE(kindName(kind));
        // The count is taken before the input exists, and the inner block ends the input's life
        // before the count is compared again. Nothing in the block destroys the context
        // explicitly.
        int live = KAVRO_LiveObjectCount();
        {
            Input input(kind, pattern(100));
            // A stale value, so that the 0 read after the creation must have been written by it.
            gKAVROFENK_Error = 99;
            DecInfo* d = input.context(KAVROFENK_FORMAT_BGRA8888, 0x3000);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(gKAVROFENK_Error, 0);
            EXPECT_EQ(KAVRO_LiveObjectCount(), live + 1);
            EXPECT_EQ(d->outputFormat, KAVROFENK_FORMAT_BGRA8888);
            EXPECT_EQ(d->options, 0x3000u);
            EXPECT_EQ(d->checkFn, &KAVROFENK_CheckFn);
            EXPECT_EQ(d->decodeMode, 0);
            // The size is the same for every kind of input, paths and callbacks included, not just
            // for memory.
            EXPECT_EQ(d->io->size, 100);
            // Everything else starts at zero: no children, no parent, no GIF values.
            EXPECT_EQ(d->childCount, 0);
            EXPECT_EQ(d->parent, nullptr);
            for (DecInfo* child : d->children) ASSERT_EQ(child, nullptr);
            // The OR is zero only if each of the ten fields is zero. Unlike a sum, it cannot hide
            // a positive value behind a negative one.
            EXPECT_EQ(d->gifTransparent | d->gifTransparentIndex | d->gifDisposal | d->gifDelay |
                          d->gifColorTableState | d->gifColorCount | d->gifRepeat | d->globalWidth |
                          d->globalHeight | d->frameCount,
                      0);
            EXPECT_EQ(d->gifColorTable, nullptr);
            EXPECT_EQ(d->activeState, nullptr);
            EXPECT_EQ(d->jpegState, nullptr);
        }
        EXPECT_EQ(KAVRO_LiveObjectCount(), live) << "destroyed once";
    }
}

TEST(DecInfo, FailedCreationKeepsTheStreamErrorAndLeaksNothing) {
    int live = KAVRO_LiveObjectCount();
    uint8_t memory[4] = {};
    // The pointer is valid here, so the size of 0 alone causes the refusal.
    EXPECT_EQ(KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, memory, 0, 7, 0), nullptr);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_EMPTY_MEMORY);
    // This creation takes no read, skip or rewind routines, so it refuses the callback type with a
    // stream type error. KAVROFENK_CreateDecInfoWithStream is the call that takes them.
    EXPECT_EQ(KAVROFENK_CreateDecInfo(KAVROFENK_IO_CALLBACK, memory, 4, 7, 0), nullptr);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_STREAM_TYPE);
    kavro_test::QuietLog quiet;
    EXPECT_EQ(KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, "/nonexistent/kavro.jpg", 0, 7, 0), nullptr);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_FILE_OPEN);
    // None of the three failures may leave a counted object behind, whichever stage of the
    // creation refused the input.
    EXPECT_EQ(KAVRO_LiveObjectCount(), live);
}

TEST(DecInfo, DestroyReleasesWhatTheContextOwns) {
    // Cleared first, so that the error seen next comes from the null destroy.
    gKAVROFENK_Error = 0;
    EXPECT_EQ(KAVROFENK_DestroyDecInfo(nullptr), 0);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_NULL_CONTEXT);

    // Library memory, work blocks, progress record, region map, mid-points and jobs:
    // all freed by the destroy (the leak checker sees anything left).
    auto* block = static_cast<uint8_t*>(KAVROFENK_OsMalloc(64));
    std::memset(block, 0, 64);
    // The owned-memory type hands the block to the context. The test must not free it afterwards,
    // and it has to come from the library's allocator.
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_OWNED_MEMORY, block, 64, 7, 0);
    ASSERT_NE(d, nullptr);
    d->gifBuffer = static_cast<uint8_t*>(KAVROFENK_OsMalloc(1024));
    d->gifScratch = static_cast<uint8_t*>(KAVROFENK_OsMalloc(1024));
    d->progressInfo = static_cast<DecProgressInfo*>(KAVROFENK_OsMalloc(sizeof(DecProgressInfo)));
    // The count has to match the number of mid-point slots filled below.
    d->midpointCount = 2;
    d->midpoints[0] = KAVROFENK_OsMalloc(48);
    d->midpoints[1] = KAVROFENK_OsMalloc(48);
    d->jobs = static_cast<RegionJob*>(KAVROFENK_OsMalloc(64));
    EXPECT_EQ(KAVROFENK_DestroyDecInfo(d), 1);
    // The creation cleared the error left by the null destroy above, and a successful destroy
    // leaves it at 0.
    EXPECT_EQ(gKAVROFENK_Error, 0);
}

// The owner of a region map frees its library block too (a progressive file read
// through caller callbacks is loaded into one): the leak checker sees the block if not.
TEST(DecInfo, DestroyFreesTheLibraryBlockOfARegionMapOwner) {
    auto* block = static_cast<uint8_t*>(KAVROFENK_OsMalloc(64));
    std::memset(block, 0, 64);
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_OWNED_MEMORY, block, 64, 7, 0);
    ASSERT_NE(d, nullptr);
    d->regionMap = static_cast<uint32_t*>(KAVROFENK_OsMalloc(sizeof(uint32_t)));
    EXPECT_EQ(KAVROFENK_DestroyDecInfo(d), 1);
}

TEST(DecInfo, DestroyingAChildClearsOnlyItsOwnSlotInTheParent) {
    // Four contexts read this one stack array, so destroying a context must leave memory of the
    // caller's type alone.
    uint8_t memory[16] = {};
    DecInfo* parent = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, memory, 16, 7, 0);
    DecInfo* registered = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, memory, 16, 7, 0);
    DecInfo* unregistered = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, memory, 16, 7, 0);
    DecInfo* first = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, memory, 16, 7, 0);
    ASSERT_TRUE(parent && registered && unregistered && first);
    parent->children[0] = first;
    // Its childSlot is not set because creation already left it at 0, which is the slot this child
    // really has.
    first->parent = parent;
    parent->children[5] = registered;
    registered->parent = parent;
    registered->childSlot = 5;
    // A child made while all slots were taken has no slot; its childSlot reads 0.
    unregistered->parent = parent;
    // Only the two children that hold a slot are counted.
    parent->childCount = 2;

    EXPECT_EQ(KAVROFENK_DestroyDecInfo(registered), 1);
    EXPECT_EQ(parent->children[5], nullptr);
    // This child's childSlot reads 0, but slot 0 holds another child. The destroy may clear a slot
    // only when the slot points to the context being destroyed; going by the number alone would
    // wipe out the registration checked next.
    EXPECT_EQ(KAVROFENK_DestroyDecInfo(unregistered), 1);
    EXPECT_EQ(parent->children[0], first) << "another child's registration survives";
    EXPECT_EQ(KAVROFENK_DestroyDecInfo(first), 1);
    EXPECT_EQ(parent->children[0], nullptr);
    // The parent goes last, since a child's destroy writes to its parent's slots through the
    // parent pointer.
    EXPECT_EQ(KAVROFENK_DestroyDecInfo(parent), 1);
}

TEST(DecInfo, SettersAndInputBuffer) {
    // The memory is on the heap because KAVROFENK_DestroyInputBuffer frees it further down; an
    // array on the stack would not do here.
    auto* memory = static_cast<uint8_t*>(std::malloc(32));
    std::memset(memory, 0, 32);
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, memory, 32, 7, 0);
    ASSERT_NE(d, nullptr);
    struct Case {
        int32_t mode;
        int32_t stored;
    };
    // The mode is clamped to the range 0 to 4 instead of being refused: -3 and INT32_MIN are
    // stored as 0, 9 as 4, and the call returns 1 each time.
    for (Case c : {Case{-3, 0}, Case{0, 0}, Case{2, 2}, Case{4, 4}, Case{9, 4}, Case{INT32_MIN, 0}}) {
        EXPECT_EQ(KAVROFENK_SetDecMode(d, c.mode), 1);
        EXPECT_EQ(d->decodeMode, c.stored) << c.mode;
    }
    // Options are stored as given, without a clamp.
    EXPECT_EQ(KAVROFENK_SetDecOption(d, 0x10000), 1);
    EXPECT_EQ(d->options, 0x10000u);
    EXPECT_EQ(KAVROFENK_SetDecMode(nullptr, 1), 0);
    EXPECT_EQ(KAVROFENK_SetDecOption(nullptr, 1), 0);
    // The caller hands its type-1 memory over to be freed.
    EXPECT_EQ(KAVROFENK_DestroyInputBuffer(d), 1);
    EXPECT_EQ(d->io->source, nullptr);
    // With the source already null there is nothing left to free, and the call still reports
    // success. The null source also keeps the later destroy from freeing the memory again.
    EXPECT_EQ(KAVROFENK_DestroyInputBuffer(d), 1);
    KAVROFENK_DestroyDecInfo(d);

    Input file(Kind::Path, pattern(10));
    // A path input has no memory to hand over, so the call answers 0 and leaves the source in
    // place.
    EXPECT_EQ(KAVROFENK_DestroyInputBuffer(file.context()), 0);
    EXPECT_NE(file.context()->io->source, nullptr);
    EXPECT_EQ(KAVROFENK_DestroyInputBuffer(nullptr), 0);
}

TEST(DecInfo, JpegTeardownOfAContextWithoutJpegState) {
    Input input(Kind::CallerMemory, pattern(10));
    // Having no JPEG state is not an error: the teardown returns 1 and the pointer stays null.
    // Only the null context gives 0.
    EXPECT_EQ(KAVROFENK_DestroyJpegInfo(input.context()), 1);
    EXPECT_EQ(input.context()->jpegState, nullptr);
    EXPECT_EQ(KAVROFENK_DestroyJpegInfo(nullptr), 0);
}

// ---- progress ---------------------------------------------------------------

namespace {

// Keeps each percentage it is given and returns an answer that the test can change between checks.
// The callback is static because the progress record holds a plain function pointer; the recorder
// itself arrives through the user pointer and must outlive the checks.
struct Recorder {
    std::vector<int32_t> percents;
    int32_t answer = 1;
    static int32_t callback(void* user, int32_t percent) {
        auto* r = static_cast<Recorder*>(user);
        r->percents.push_back(percent);
        return r->answer;
    }
};

// A context whose progress record reports to `rec`, with the process-wide
// counter at `count` and the given output height.
class Progress : public ::testing::Test {
protected:
    // Call this before any check. It sets the counter too, because that is process-wide and keeps
    // whatever an earlier test left in it. It does not free an earlier progress record, so a test
    // that arms twice must free the first one itself.
    void arm(int count, int32_t outputHeight) {
        d = input.context();
        d->progressInfo = static_cast<DecProgressInfo*>(KAVROFENK_OsMalloc(sizeof(DecProgressInfo)));
        d->progressInfo->user = &rec;
        d->progressInfo->callback = Recorder::callback;
        d->outputHeight = outputHeight;
        gKAVROFENK_ProgressCount = count;
    }
    Input input{Kind::CallerMemory, pattern(10)};
    Recorder rec;
    DecInfo* d = nullptr;
};

}  // namespace

TEST_F(Progress, CallbackRunsOnTheFourthCheckAndEveryThirdAfter) {
    arm(0, 200);
    std::vector<int> calledAt;
    // The counter goes 1, 2, 3 over the first three checks. The fourth finds 3, calls the callback
    // and restarts the counter at 1, not 0, so only two silent checks lie between later calls.
    // Check 4 passes row 40, and 40 * 100 / 200 gives 20 percent.
    for (uint32_t check = 1; check <= 10; ++check) {
        size_t before = rec.percents.size();
        EXPECT_EQ(KAVROFENK_CheckFn(d, check * 10), 1);
        if (rec.percents.size() != before) calledAt.push_back(static_cast<int>(check));
    }
    EXPECT_EQ(calledAt, (std::vector<int>{4, 7, 10}));
    EXPECT_EQ(rec.percents, (std::vector<int32_t>{20, 35, 50}));  // row * 100 / outputHeight
    EXPECT_EQ(KAVROFENK_ZoomCheckFn(d, 5), 1);
}

TEST_F(Progress, CallbackAnsweringZeroStopsAndIsAskedAgainNextCheck) {
    // Starting at 3 makes the very next check ask the callback.
    arm(3, 10);
    rec.answer = 0;
    EXPECT_EQ(KAVROFENK_CheckFn(d, 1), 0);
    // An answer of 0 leaves the counter at 3, so the following check asks again instead of letting
    // two more rows pass. Only an answer of 1 restarts the count, as the last check shows.
    EXPECT_EQ(gKAVROFENK_ProgressCount, 3);
    EXPECT_EQ(KAVROFENK_CheckFn(d, 2), 0);
    EXPECT_EQ(rec.percents.size(), 2u);
    rec.answer = 1;
    EXPECT_EQ(KAVROFENK_CheckFn(d, 3), 1);
    EXPECT_EQ(gKAVROFENK_ProgressCount, 1);
}

TEST_F(Progress, WithoutProgressRecordTheCounterStays) {
    arm(2, 10);
    KAVROFENK_OsFree(d->progressInfo);
    d->progressInfo = nullptr;
    // Five checks from 2 would have passed the limit of 3 and wrapped round if they counted.
    // Without a record they return 1 and leave the counter alone.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(KAVROFENK_CheckFn(d, 7), 1);
    EXPECT_EQ(gKAVROFENK_ProgressCount, 2);
    // A record without a routine still turns the counter.
    arm(2, 10);
    d->progressInfo->callback = nullptr;
    // From 2 the first check steps to 3, and the second wraps to 1 although there is no routine to
    // call. Both let the decode go on.
    EXPECT_EQ(KAVROFENK_CheckFn(d, 7), 1);
    EXPECT_EQ(KAVROFENK_CheckFn(d, 7), 1);
    EXPECT_EQ(gKAVROFENK_ProgressCount, 1);
}

TEST_F(Progress, PercentageBeforeTheOutputHeightIsKnownIsZero) {
    // The counter is at 3, so the callback runs while the height is still 0. The percentage must
    // then be reported as 0 and not divided by that height.
    arm(3, 0);
    EXPECT_EQ(KAVROFENK_CheckFn(d, 500), 1);
    EXPECT_EQ(rec.percents, (std::vector<int32_t>{0}));
}
