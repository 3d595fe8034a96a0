// Region decoding faults and design cases: rectangles refused before any job or
// pointer, planar formats of the threaded schemes inside the buffer, the owner's map
// state kept, failures reported by every entry point, the region map's life (second
// scan, option, cancellation, intervals), the job list of the banded decode, path and
// memory input alike, and clones on several threads sharing one map.
#include "tests/jpeg/control/region_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using namespace kavro_region_test;
using kavro_decode_test::Image;
using kavro_decode_test::encodeImage;

namespace {

std::vector<uint8_t> colourImage(int w = 203, int h = 181, unsigned interval = 0, int h0 = 2, int v0 = 2,
                                 bool progressive = false) {
    Image im;
    im.progressive = progressive;
    im.width = w;
    im.height = h;
    im.components = 3;
    im.h0 = h0;
    im.v0 = v0;
    im.restartInterval = interval;
    im.seed = 5;
    return encodeImage(im);
}

struct MapContext {
    DecInfo* ctx = nullptr;
    MapContext(const std::vector<uint8_t>& jpeg, uint32_t format, bool map = true)
        : ctx(openContext(jpeg, format, map)) {}
    ~MapContext() {
        if (ctx == nullptr) return;
        KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
    }
};

// Copies of every entry of the map's snapshot tables (the sequential one, or every
// progressive scan's).
std::vector<uint8_t> snapshotBytes(const JpegDecoder* d) {
    std::vector<uint8_t> bytes;
    if (d->entropyStates != nullptr) {
        for (uint32_t r = 0; r < d->snapshotRows; ++r) {
            const uint8_t* row = reinterpret_cast<const uint8_t*>(d->entropyStates[r]);
            bytes.insert(bytes.end(), row, row + d->snapshotsPerRow * sizeof(EntropyState));
        }
    }
    for (int k = 0; k < FENKJ_MAX_SCANS && d->scanEntropyStates[k] != nullptr; ++k)
        for (int32_t r = 0; r < d->scanEntropyRows[k]; ++r) {
            const uint8_t* row = reinterpret_cast<const uint8_t*>(d->scanEntropyStates[k][r]);
            bytes.insert(bytes.end(), row, row + d->scanEntropyColumns[k] * sizeof(EntropyState));
        }
    return bytes;
}

int childrenOf(const DecInfo* d) {
    int n = 0;
    for (const DecInfo* c : d->children) n += c != nullptr;
    return n;
}

}  // namespace

TEST(RegionFaults, RectanglesOutsideTheImageAreRefusedBeforeAnyJob) {
    const std::vector<uint8_t> jpeg = colourImage();
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    const Rect bad[] = {{-1, 0, 10, 70},        {0, -1, 10, 70},          {0, 0, 0, 70},
                        {0, 0, 10, 0},          {0, 0, 204, 70},          {0, 112, 10, 70},
                        {200, 0, 4, 70},        {0, 0, INT32_MAX, 70},    {INT32_MAX, 0, 1, 70},
                        {0, INT32_MAX, 1, 70},  {1, 1, INT32_MAX, INT32_MAX}};
    std::vector<uint8_t> out(4 * 203 * 181);
    for (const Rect& r : bad) {
        for (Entry e : {Entry::Single, Entry::TwoPart, Entry::Banded}) {
            int result = -1;
            if (e == Entry::Single)
                result = KAVROFENK_DecodeRegion(m.ctx, out.data(), 203, 181, r.x, r.y, r.w, r.h, 1);
            else if (e == Entry::TwoPart)
                result = KAVROFENK_PDecodeRegion(m.ctx, out.data(), 203, 181, r.x, r.y, r.w, r.h, 1);
            else
                result = KAVROFENK_P2DecodeRegion(m.ctx, out.data(), 203, 181, r.x, r.y, r.w, r.h, 1);
            EXPECT_EQ(result, 0) << entryName(e) << " " << r.x << "," << r.y << " " << r.w << "x" << r.h;
            EXPECT_EQ(m.ctx->jobs, nullptr);
            EXPECT_EQ(childrenOf(m.ctx), 0);
        }
        EXPECT_EQ(KAVROFENK_CreateRegionDecoderInstance(m.ctx, r.x, r.y, r.w, r.h, 1), nullptr);
    }
    // A sample size of 0 or below is no scale; at 1/2 the rectangle is bounded by the
    // half-size picture.
    EXPECT_EQ(KAVROFENK_DecodeRegion(m.ctx, out.data(), 203, 181, 0, 0, 8, 8, 0), 0);
    EXPECT_EQ(KAVROFENK_DecodeRegion(m.ctx, out.data(), 102, 91, 0, 0, 103, 8, 2), 0);
    EXPECT_EQ(KAVROFENK_CreateRegionDecoderInstance(nullptr, 0, 0, 1, 1, 1), nullptr);
    EXPECT_EQ(KAVROFENK_DecodeRegion(m.ctx, nullptr, 203, 181, 0, 0, 8, 8, 1), 0);
}

// The parts or bands of a planar picture are not runs of its rows: the threaded
// schemes decode them on one thread, inside the exact-size buffer.
TEST(RegionFaults, PlanarFormatsOfTheThreadedSchemesStayInsideTheBuffer) {
    const std::vector<uint8_t> jpeg = colourImage(203, 300);
    const Rect r{6, 10, 150, 200};
    for (uint32_t format : {2u, 3u, 14u, 15u, 18u}) {
        MapContext m(jpeg, format);
        ASSERT_NE(m.ctx, nullptr) << format;
        int single = 0;
        const std::vector<uint8_t> want = decodeRegion(m.ctx, Entry::Single, format, 203, 300, r, 1, &single);
        if (single != 1) continue;  // a format this layout has no writer for
        for (Entry e : {Entry::TwoPart, Entry::Banded}) {
            int result = 0;
            const std::vector<uint8_t> got = decodeRegion(m.ctx, e, format, 203, 300, r, 1, &result);
            EXPECT_EQ(result, 1) << format << " " << entryName(e);
            EXPECT_TRUE(got == want) << format << " " << entryName(e);
        }
    }
}

TEST(RegionFaults, ThreadedSchemesRefuseYuyvAndNv12) {
    const std::vector<uint8_t> jpeg = colourImage(203, 300);
    for (uint32_t format : {17u, 19u}) {
        MapContext m(jpeg, format);
        ASSERT_NE(m.ctx, nullptr);
        std::vector<uint8_t> out(outputBytes(format, 150, 200));
        EXPECT_EQ(KAVROFENK_PDecodeRegion(m.ctx, out.data(), 203, 300, 0, 0, 150, 200, 1), 0);
        EXPECT_EQ(KAVROFENK_P2DecodeRegion(m.ctx, out.data(), 203, 300, 0, 0, 150, 200, 1), 0);
    }
}

// The map's owner keeps its state through a region decode of its own; children drop
// the shared state and release one of their own (the leak checker sees the rest).
TEST(RegionFaults, DecodeRegionBaseKeepsTheMapOwnersState) {
    const std::vector<uint8_t> jpeg = colourImage();
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    JpegDecoder* base = m.ctx->jpegState;
    ASSERT_NE(base, nullptr);
    m.ctx->regionX = 8;
    m.ctx->regionY = 8;
    m.ctx->regionWidth = 40;
    m.ctx->regionHeight = 30;
    m.ctx->sampleSize = 1;
    std::vector<uint8_t> out(4 * 40 * 30);
    EXPECT_EQ(KAVROFENK_DecodeRegionBase(m.ctx, out.data(), 203, 181), 1);
    EXPECT_EQ(m.ctx->jpegState, base);
    int result = 0;
    const std::vector<uint8_t> again = decodeRegion(m.ctx, Entry::Single, 7, 203, 181, {8, 8, 40, 30}, 1, &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(again == out);
    EXPECT_EQ(m.ctx->jpegState, base);
    // Without a map a child's own state is released at the end of its decode.
    MapContext plain(jpeg, KAVROFENK_FORMAT_RGBA8888, false);
    DecInfo* child = KAVROFENK_CreateRegionDecoderInstance(plain.ctx, 8, 8, 40, 30, 1);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(KAVROFENK_DecodeRegionBase(child, out.data(), 203, 181), 1);
    EXPECT_EQ(child->jpegState, nullptr);
    EXPECT_TRUE(again == out);
    KAVROFENK_DestroyDecInfo(child);
    EXPECT_EQ(childrenOf(plain.ctx), 0);
}

// The input ends halfway for the region instances (the children's streams take the
// parent's size): the snapshots of the lower rows lie past it and cannot be restored.
// Every entry point reports the failed child, part or band with 0.
TEST(RegionFaults, AFailedPartBandOrChildMakesTheCallReturnZero) {
    const std::vector<uint8_t> jpeg = colourImage(203, 400, 4);
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    const int32_t size = m.ctx->io->size;
    m.ctx->io->size = size / 2;
    for (Entry e : {Entry::Single, Entry::TwoPart, Entry::Banded}) {
        int result = -1;
        decodeRegion(m.ctx, e, KAVROFENK_FORMAT_RGBA8888, 203, 400, {0, 100, 203, 250}, 1, &result);
        EXPECT_EQ(result, 0) << entryName(e);
        EXPECT_EQ(childrenOf(m.ctx), 0);
    }
    int result = -1;
    decodeRegion(m.ctx, Entry::Banded, KAVROFENK_FORMAT_RGBA8888, 203, 400, {0, 0, 203, 64}, 1, &result);
    EXPECT_EQ(result, 1);
    m.ctx->io->size = size;
}

// The claim of a part by the two-part region decode is its own state, never the
// take-over value of the split whole-image decode; a worker that claims both parts
// decodes each once and the other thread finds nothing left to claim.
TEST(RegionFaults, WorkerThatClaimedBothPartsDecodesEachOnce) {
    const std::vector<uint8_t> jpeg = colourImage(203, 181);
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    int single = 0;
    const Rect whole{0, 0, 203, 100};
    const std::vector<uint8_t> want = decodeRegion(m.ctx, Entry::Single, 7, 203, 181, whole, 1, &single);
    ASSERT_EQ(single, 1);
    DecInfo* upper = KAVROFENK_CreateRegionDecoderInstance(m.ctx, 0, 0, 203, 52, 1);
    DecInfo* lower = KAVROFENK_CreateRegionDecoderInstance(upper, 0, 52, 203, 48, 1);
    ASSERT_NE(lower, nullptr);
    GuardedBuffer out(4 * 203 * 100);
    const int32_t offset = 4 * 203 * 52;
    upper->outputWidth = lower->outputWidth = 203;
    upper->outputHeight = lower->outputHeight = 181;
    upper->partner = lower;
    upper->splitRole = 1;
    upper->partnerOffset = -offset;
    lower->partner = upper;
    lower->splitRole = 2;
    lower->partnerOffset = offset;
    DecodeJobParam p;
    std::memset(&p, 0, sizeof(p));
    p.context = lower;
    p.output = out.data() + offset;
    p.sampleSize = 1;
    EXPECT_EQ(decode_jpeg2(&p), 0);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(lower->splitState, KAVROFENK_SPLIT_REGION_CLAIMED);
    EXPECT_EQ(upper->splitState, KAVROFENK_SPLIT_REGION_CLAIMED);
    EXPECT_NE(lower->splitState, 1);
    EXPECT_TRUE(out.bytes() == want);
    // A second worker finds both parts claimed and decodes nothing.
    std::memset(out.data(), 0, out.size());
    EXPECT_EQ(decode_jpeg2(&p), 0);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(out.data()[0], 0);
    lower->jpegState = upper->jpegState = nullptr;
    KAVROFENK_DestroyDecInfo(lower);
    KAVROFENK_DestroyDecInfo(upper);
}

TEST(RegionJobs, BandsOfTheDesignsExample) {
    const std::vector<uint8_t> jpeg = colourImage(203, 300);
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    std::vector<uint8_t> out(4 * 50 * 200);
    m.ctx->sampleSize = 2;
    ASSERT_EQ(FENKJ_MakeRDJobList(m.ctx, out.data(), 3, 10, 50, 200), 1);
    ASSERT_EQ(m.ctx->jobCount, 4);
    const int want[4][2] = {{10, 54}, {64, 64}, {128, 64}, {192, 18}};
    for (int i = 0; i < 4; ++i) {
        RegionJob* job = FENKJ_GetOneJob(m.ctx);
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->y, want[i][0]);
        EXPECT_EQ(job->height, want[i][1]);
        EXPECT_EQ(job->x, 3);
        EXPECT_EQ(job->output, out.data() + 4 * 50 * (want[i][0] - 10));
        EXPECT_EQ(job->taken, 1);
    }
    EXPECT_EQ(FENKJ_GetOneJob(m.ctx), nullptr);
    EXPECT_EQ(m.ctx->jobsExhausted, 1);
    // A region inside one band makes no list (128 rows at full size).
    m.ctx->sampleSize = 1;
    EXPECT_EQ(FENKJ_MakeRDJobList(m.ctx, out.data(), 0, 0, 50, 100), 0);
    EXPECT_EQ(FENKJ_MakeRDJobList(m.ctx, out.data(), 0, 0, 50, 129), 1);
    EXPECT_EQ(m.ctx->jobCount, 2);
}

TEST(RegionMap, SecondScanAndContextsWithoutTheOptionBuildNoMap) {
    const std::vector<uint8_t> jpeg = colourImage();
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    ASSERT_NE(m.ctx->regionMap, nullptr);
    EXPECT_EQ(*m.ctx->regionMap, 1u);
    EXPECT_EQ(m.ctx->regionMode, 1);
    EXPECT_EQ(m.ctx->jpegState->cloneLevel, 1u);
    EXPECT_EQ(m.ctx->jpegState->regionRecording, 0u);
    EXPECT_EQ(KAVROFENK_ScanHuffmanInfo(m.ctx), 0);
    MapContext plain(jpeg, KAVROFENK_FORMAT_RGBA8888, false);
    EXPECT_EQ(KAVROFENK_ScanHuffmanInfo(plain.ctx), 0);
    EXPECT_EQ(plain.ctx->regionMap, nullptr);
    EXPECT_EQ(KAVROFENK_ScanHuffmanInfo(nullptr), 0);
}

TEST(RegionMap, SnapshotIntervalFollowsTheRestartInterval) {
    // 203 pixels of 4:2:0 are 13 MCUs a row.
    const struct {
        unsigned restart;
        uint32_t interval;
    } kCases[] = {{0, 16}, {1, 16}, {8, 8}, {24, 8}, {13, 16}, {5, 5}};
    for (const auto& c : kCases) {
        MapContext m(colourImage(203, 181, c.restart), KAVROFENK_FORMAT_RGBA8888);
        ASSERT_NE(m.ctx, nullptr) << c.restart;
        const JpegDecoder* d = m.ctx->jpegState;
        EXPECT_EQ(d->snapshotInterval, c.interval) << c.restart;
        EXPECT_EQ(d->snapshotsPerRow, (13 + c.interval) / c.interval) << c.restart;
        EXPECT_EQ(d->snapshotRows, 2u * 12u) << c.restart;
    }
}

namespace {
int32_t cancelOnFirstCheck(DecInfo* ctx, uint32_t) {
    __atomic_store_n(&ctx->abortRequest, 1, __ATOMIC_RELAXED);
    return 1;
}
}  // namespace

// A cancelled pass keeps no half-recorded map: the map word stays 0, no state is left
// on the context and later calls build nothing on it; a region decode then builds the
// map of its own instance and decodes the region right.
TEST(RegionMap, CancelledScanOnlyPassLeavesNoHalfMap) {
    const std::vector<uint8_t> jpeg = colourImage(203, 400);
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_REGION_MODE);
    ASSERT_NE(ctx, nullptr);
    ImageInfo info;
    ASSERT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_JPEG);
    ctx->checkFn = cancelOnFirstCheck;
    EXPECT_EQ(KAVROFENK_ScanHuffmanInfo(ctx), 0);
    ASSERT_NE(ctx->regionMap, nullptr);
    EXPECT_EQ(*ctx->regionMap, 0u);
    EXPECT_EQ(ctx->jpegState, nullptr);
    ctx->checkFn = KAVROFENK_CheckFn;
    EXPECT_EQ(KAVROFENK_ScanHuffmanInfo(ctx), 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> whole = wholePicture(jpeg, 7, 1, &w, &h);
    const Rect r{5, 300, 64, 64};
    for (Entry e : {Entry::Single, Entry::TwoPart, Entry::Banded}) {
        int result = 0;
        EXPECT_TRUE(decodeRegion(ctx, e, 7, w, h, r, 1, &result) == crop(whole, 7, w, r)) << entryName(e);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(ctx->jpegState, nullptr);
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
}

TEST(RegionInputs, PathInputEqualsMemoryInput) {
    const std::vector<uint8_t> jpeg = colourImage(203, 181, 8, 2, 1);
    kavro_test::TempDir dir;
    const std::string path = dir.file("region.jpg");
    ASSERT_TRUE(kavro_test::writeFile(path, jpeg.data(), jpeg.size()));
    MapContext mem(jpeg, KAVROFENK_FORMAT_RGBA8888);
    DecInfo* file = KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, path.c_str(), 0, KAVROFENK_FORMAT_RGBA8888,
                                            KAVROFENK_OPT_REGION_MODE);
    ASSERT_NE(file, nullptr);
    ImageInfo info;
    ASSERT_EQ(KAVROFENK_Parser(file, &info), KAVROFENK_IMAGE_JPEG);
    ASSERT_EQ(KAVROFENK_ScanHuffmanInfo(file), 1);
    std::mt19937 rng(9);
    for (int i = 0; i < 8; ++i) {
        const Rect r = randomRect(rng, 203, 181);
        for (Entry e : {Entry::Single, Entry::TwoPart, Entry::Banded}) {
            int a = 0, b = 0;
            const std::vector<uint8_t> fromMemory = decodeRegion(mem.ctx, e, 7, 203, 181, r, 1, &a);
            const std::vector<uint8_t> fromPath = decodeRegion(file, e, 7, 203, 181, r, 1, &b);
            EXPECT_EQ(a, 1);
            EXPECT_EQ(b, 1);
            EXPECT_TRUE(fromMemory == fromPath) << entryName(e);
        }
    }
    KAVROFENK_DestroyJpegInfo(file);
    KAVROFENK_DestroyDecInfo(file);
}

// Several threads decode different regions through clones of one map at once; every
// region equals its crop, and the map's snapshots are as the pass left them.
namespace {
void severalThreadsFromOneMap(bool progressive) {
    const std::vector<uint8_t> jpeg = colourImage(203, 300, 24, 2, 2, progressive);
    int w = 0, h = 0;
    const std::vector<uint8_t> whole = wholePicture(jpeg, 7, 1, &w, &h);
    ASSERT_FALSE(whole.empty());
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    const std::vector<uint8_t> before = snapshotBytes(m.ctx->jpegState);
    constexpr int kThreads = 4;
    int mismatches[kThreads] = {};
    std::string notes[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(100 + t);
            for (int i = 0; i < 6; ++i) {
                const Rect r = randomRect(rng, w, h);
                const Entry e = i % 3 == 0 ? Entry::Single : i % 3 == 1 ? Entry::TwoPart : Entry::Banded;
                int result = 0;
                const std::vector<uint8_t> got = decodeRegion(m.ctx, e, 7, w, h, r, 1, &result);
                if (result != 1 || got != crop(whole, 7, w, r)) {
                    ++mismatches[t];
                    notes[t] += std::string(entryName(e)) + " result " + std::to_string(result) + " rect " +
                                std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                                std::to_string(r.h) + "; ";
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t << ": " << notes[t];
    EXPECT_TRUE(snapshotBytes(m.ctx->jpegState) == before);
    EXPECT_EQ(childrenOf(m.ctx), 0);
}
}  // namespace

TEST(RegionClones, SeveralThreadsDecodeDifferentRegionsFromOneMap) { severalThreadsFromOneMap(false); }

TEST(RegionClones, SeveralThreadsDecodeDifferentProgressiveRegionsFromOneMap) { severalThreadsFromOneMap(true); }

// A progressive region decode cancelled from its progress check lets go of the map's
// snapshot tables without freeing them: the map stays whole for the next region.
TEST(RegionFaults, CancelledProgressiveRegionLeavesTheMapWhole) {
    const std::vector<uint8_t> jpeg = colourImage(203, 300, 8, 2, 2, true);
    int w = 0, h = 0;
    const std::vector<uint8_t> whole = wholePicture(jpeg, 7, 1, &w, &h);
    ASSERT_FALSE(whole.empty());
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    const std::vector<uint8_t> before = snapshotBytes(m.ctx->jpegState);
    ASSERT_FALSE(before.empty());
    const Rect r{40, 100, 90, 120};
    DecInfo* child = KAVROFENK_CreateRegionDecoderInstance(m.ctx, r.x, r.y, r.w, r.h, 1);
    ASSERT_NE(child, nullptr);
    child->checkFn = cancelOnFirstCheck;
    GuardedBuffer out(outputBytes(7, r.w, r.h));
    EXPECT_EQ(KAVROFENK_DecodeRegionBase(child, out.data(), w, h), 0);
    KAVROFENK_DestroyDecInfo(child);
    EXPECT_TRUE(snapshotBytes(m.ctx->jpegState) == before);
    int result = 0;
    EXPECT_TRUE(decodeRegion(m.ctx, Entry::Single, 7, w, h, r, 1, &result) == crop(whole, 7, w, r));
    EXPECT_EQ(result, 1);
}

// A progressive snapshot that the pass did not mark valid is never restored: the
// region decode that needs it fails (result 0) instead of decoding from it.
TEST(RegionFaults, ProgressiveRegionFromAnInvalidSnapshotFails) {
    const std::vector<uint8_t> jpeg = colourImage(203, 300, 0, 2, 2, true);
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    JpegDecoder* owner = m.ctx->jpegState;
    ASSERT_NE(owner->scanEntropyStates[0], nullptr);
    // Scan 0's snapshot of MCU column 0 in iMCU row 5.
    ASSERT_GT(owner->scanEntropyRows[0], 5);
    owner->scanEntropyStates[0][5][0].stateFlags &= static_cast<uint8_t>(~FENKJ_SNAP_VALID);
    int w = 0, h = 0;
    const std::vector<uint8_t> whole = wholePicture(jpeg, 7, 1, &w, &h);
    int result = -1;
    decodeRegion(m.ctx, Entry::Single, 7, w, h, Rect{3, 5 * 16 + 2, 40, 10}, 1, &result);
    EXPECT_EQ(result, 0);
    // Regions of other rows still decode.
    const Rect fine{3, 9 * 16, 40, 10};
    EXPECT_TRUE(decodeRegion(m.ctx, Entry::Single, 7, w, h, fine, 1, &result) == crop(whole, 7, w, fine));
    EXPECT_EQ(result, 1);
}

// Children registered and released by many threads at once (the banded workers do
// so): every slot is freed again and no registration is lost.
TEST(RegionClones, ChildRegistrationIsSafeAgainstConcurrentChildren) {
    const std::vector<uint8_t> jpeg = colourImage(64, 64);
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(m.ctx, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                DecInfo* c = KAVROFENK_CreateRegionDecoderInstance(m.ctx, 0, 0, 8, 8, 1);
                if (c == nullptr) continue;
                c->jpegState = nullptr;
                KAVROFENK_DestroyDecInfo(c);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(childrenOf(m.ctx), 0);
    EXPECT_EQ(m.ctx->childCount, 200);
}

// A region decode that fails keeps the error code of its instance's decode (the
// instance's destroy clears the error word): here progressive regions, which come
// with the progressive region passes.
TEST(RegionFaults, AFailedRegionDecodeKeepsItsErrorCode) {
    Image im;
    im.width = 120;
    im.height = 90;
    im.progressive = true;
    const std::vector<uint8_t> jpeg = encodeImage(im);
    MapContext m(jpeg, KAVROFENK_FORMAT_RGBA8888, false);
    ASSERT_NE(m.ctx, nullptr);
    for (Entry e : {Entry::Single, Entry::TwoPart, Entry::Banded}) {
        int result = -1;
        decodeRegion(m.ctx, e, KAVROFENK_FORMAT_RGBA8888, 120, 90, {3, 4, 50, 70}, 1, &result);
        const int error = __atomic_load_n(&gKAVROFENK_Error, __ATOMIC_RELAXED);
        EXPECT_TRUE(result == 1 || error != 0) << entryName(e) << " result " << result;
    }
}
