// Multi-threaded whole-image decoding: every split decode gives the bytes of the
// one-thread decode (formats x scales x restart layouts x sampling), into buffers of
// exactly the picture's size with a guard page after them; the strip and split
// rules; and forced interleavings through the thread-start seam: a worker that
// starts late (taken over), a hand-off adopted, threads that cannot start, and a
// cancel in the middle of the decode.
#include "jpeg/control/control.h"
#include "jpeg/control/dual_decode.h"
#include "jpeg/control/split_decode.h"
#include "jpeg/control/thread_seam.h"
#include "tests/jpeg/support/decode_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <kavro_internal/fenk_os.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kavro_decode_test::GuardedBuffer;
using kavro_decode_test::Image;
using kavro_decode_test::encodeImage;
using kavro_decode_test::outputBytes;

namespace {

enum class Layout { Gray, S444, S422, S420 };
const char* layoutName(Layout l) {
    switch (l) {
        case Layout::Gray: return "gray";
        case Layout::S444: return "444";
        case Layout::S422: return "422";
        default: return "420";
    }
}

// Restart markers: none, every MCU row, every 7 MCUs.
enum class Restarts { None, EveryRow, Every7 };

std::vector<uint8_t> image(Layout l, Restarts r, int w, int h, uint32_t seed = 11) {
    Image im;
    im.width = w;
    im.height = h;
    im.components = l == Layout::Gray ? 1 : 3;
    im.h0 = l == Layout::S422 || l == Layout::S420 ? 2 : 1;
    im.v0 = l == Layout::S420 ? 2 : 1;
    const int mcuW = 8 * im.h0;
    im.restartInterval = r == Restarts::None ? 0u : r == Restarts::Every7 ? 7u : static_cast<unsigned>((w + mcuW - 1) / mcuW);
    im.seed = seed;
    return encodeImage(im);
}

DecInfo* open(const std::vector<uint8_t>& jpeg, uint32_t format, uint32_t options = 0) {
    DecInfo* ctx =
        KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()), format, options);
    if (ctx == nullptr) return nullptr;
    ImageInfo info;
    if (KAVROFENK_Parser(ctx, &info) != KAVROFENK_IMAGE_JPEG) {
        KAVROFENK_DestroyDecInfo(ctx);
        return nullptr;
    }
    return ctx;
}

int scaledSize(int full, int sample) { return (full + sample - 1) / sample; }

struct Picture {
    int result = -1;
    std::vector<uint8_t> bytes;
};

enum class Entry { OneThread, Strips, Split, Parallel };

// The picture at a sample size through an entry point, on a fresh context over `jpeg`
// (or `ctx` when given), in a guarded buffer of exactly its size.
Picture decodeWith(const std::vector<uint8_t>& jpeg, uint32_t format, int sample, Entry e, DecInfo* given = nullptr) {
    DecInfo* ctx = given != nullptr ? given : open(jpeg, format);
    Picture p;
    if (ctx == nullptr) return p;
    const int w = scaledSize(ctx->imageWidth, sample), h = scaledSize(ctx->imageHeight, sample);
    GuardedBuffer out(outputBytes(format, w, h));
    switch (e) {
        case Entry::OneThread:
            ctx->sampleSize = sample;
            p.result = KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
            break;
        case Entry::Strips: p.result = KAVROFENK_PDecodeJPEG_RST(ctx, out.data(), w, h, sample); break;
        case Entry::Split: p.result = KAVROFENK_PDecodeJPEG_No_RST(ctx, out.data(), w, h, sample); break;
        default: p.result = KAVROFENK_PDecodeJPEG(ctx, out.data(), w, h, sample); break;
    }
    p.bytes = out.bytes();
    if (given == nullptr) KAVROFENK_DestroyDecInfo(ctx);
    return p;
}

void expectSame(const Picture& reference, const Picture& got, const std::string& what) {
    ASSERT_EQ(got.result, reference.result) << what;
    if (reference.result == 1) {
        size_t first = 0, count = 0;
        for (size_t i = 0; i < got.bytes.size() && i < reference.bytes.size(); ++i)
            if (got.bytes[i] != reference.bytes[i]) { if (count++ == 0) first = i; }
        EXPECT_TRUE(got.bytes == reference.bytes) << what << " first " << first << " count " << count << " of " << got.bytes.size();
    }
}

// The thread-start seam for one test; the defaults come back at its end.
struct Seam {
    explicit Seam(kavro_jpeg::ThreadStarter s, kavro_jpeg::HandoffObserver o = nullptr) {
        kavro_jpeg::setThreadStarter(s);
        kavro_jpeg::setHandoffObserver(o);
    }
    ~Seam() {
        kavro_jpeg::setThreadStarter(nullptr);
        kavro_jpeg::setHandoffObserver(nullptr);
    }
};

std::atomic<int> gStarts{0};
int countingStarter(OsThreadRoutine routine, void* argument, OsThreadId* id) {
    gStarts.fetch_add(1);
    return KAVROFENK_OsThreadCreate(routine, argument, id);
}
int failingStarter(OsThreadRoutine, void*, OsThreadId*) { return 0; }

const uint32_t kFormats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_BGRA8888, KAVROFENK_FORMAT_RGB565,
                             KAVROFENK_FORMAT_GRAY8,    KAVROFENK_FORMAT_I420,     KAVROFENK_FORMAT_NV21};

}  // namespace

TEST(SplitDecodeEquality, StripsAndSplitsGiveTheOneThreadBytesInEveryFormatScaleAndLayout) {
    int compared = 0;
    for (Layout l : {Layout::Gray, Layout::S444, Layout::S422, Layout::S420}) {
        for (Restarts r : {Restarts::EveryRow, Restarts::Every7, Restarts::None}) {
            // Neither side a multiple of the MCU; at 1/8 still tall enough to split.
            const std::vector<uint8_t> jpeg = image(l, r, 203, 413);
            for (uint32_t format : kFormats) {
                if (format == KAVROFENK_FORMAT_GRAY8 && l != Layout::Gray) continue;
                for (int sample : {1, 2, 4, 8}) {
                    const Picture one = decodeWith(jpeg, format, sample, Entry::OneThread);
                    if (one.result != 1) continue;
                    const std::string what = std::string(layoutName(l)) + " restarts " +
                                             std::to_string(static_cast<int>(r)) + " format " +
                                             std::to_string(format) + " 1/" + std::to_string(sample);
                    expectSame(one, decodeWith(jpeg, format, sample, Entry::Strips), what + " strips");
                    expectSame(one, decodeWith(jpeg, format, sample, Entry::Split), what + " split");
                    ++compared;
                }
            }
        }
    }
    // Every layout decodes every packed and planar format at every scale.
    EXPECT_GE(compared, 4 * 3 * 5 * 4 - 3 * 4);
}

TEST(SplitDecodeEquality, LargeImagesThroughTheParallelEntryPoint) {
    for (Restarts r : {Restarts::EveryRow, Restarts::None}) {
        for (Layout l : {Layout::S420, Layout::S444}) {
            const std::vector<uint8_t> jpeg = image(l, r, 1100, 1297, 3);
            for (uint32_t format : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_I420}) {
                const Picture one = decodeWith(jpeg, format, 1, Entry::OneThread);
                ASSERT_EQ(one.result, 1);
                gStarts = 0;
                Seam seam(countingStarter);
                expectSame(one, decodeWith(jpeg, format, 1, Entry::Parallel),
                           std::string(layoutName(l)) + " format " + std::to_string(format));
                // Restart-marked: four strips (five with 4:4:4's 8-row MCUs at most).
                if (r == Restarts::EveryRow) EXPECT_GE(gStarts.load(), 4);
                else EXPECT_EQ(gStarts.load(), 1);
            }
        }
    }
}

TEST(SplitDecodeEquality, PathInputEqualsTheOneThreadDecode) {
    const std::vector<uint8_t> jpeg = image(Layout::S420, Restarts::EveryRow, 203, 413);
    const std::vector<uint8_t> plain = image(Layout::S420, Restarts::None, 203, 413);
    kavro_test::TempDir dir;
    const std::string path = dir.file("split_path.jpg");
    const std::string plainPath = dir.file("split_path_plain.jpg");
    ASSERT_TRUE(kavro_test::writeFile(path, jpeg.data(), jpeg.size()));
    ASSERT_TRUE(kavro_test::writeFile(plainPath, plain.data(), plain.size()));
    for (int sample : {1, 2}) {
        for (Entry e : {Entry::Strips, Entry::Split}) {
            const std::vector<uint8_t>& bytes = e == Entry::Strips ? jpeg : plain;
            const std::string& file = e == Entry::Strips ? path : plainPath;
            DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, file.c_str(), 0, KAVROFENK_FORMAT_RGBA8888, 0);
            ASSERT_NE(ctx, nullptr);
            ImageInfo info;
            ASSERT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_JPEG);
            expectSame(decodeWith(bytes, KAVROFENK_FORMAT_RGBA8888, sample, Entry::OneThread),
                       decodeWith(bytes, KAVROFENK_FORMAT_RGBA8888, sample, e, ctx), "path");
            KAVROFENK_DestroyDecInfo(ctx);
        }
    }
}

TEST(SplitDecodeRules, StripAndSplitHeightsOfTheDesignsExamples) {
    using kavro_jpeg::splitHeight;
    using kavro_jpeg::stripHeight;
    // H = 1000, 16-row MCUs, no restarts: four strips 256, 256, 256 and 232.
    EXPECT_EQ(stripHeight(1000, 2, 2, 4000, 0), 256);
    EXPECT_EQ(stripHeight(67, 2, 2, 4000, 0), 16);  // five strips
    // 13 MCUs a row, an interval of 7: strips are whole multiples of 7 MCU rows.
    EXPECT_EQ(stripHeight(1000, 1, 1, 100, 7), 280);
    EXPECT_EQ(GCD(91, 13), 13);
    EXPECT_EQ(LCM(13, 7) / 13, 7);
    EXPECT_EQ(splitHeight(1000), 592);
    // Sampling factors outside 1..4 (maxV 0 among them) and too few rows: one thread.
    EXPECT_EQ(stripHeight(1000, 2, 0, 4000, 0), 0);
    EXPECT_EQ(stripHeight(1000, 5, 1, 4000, 0), 0);
    EXPECT_EQ(stripHeight(3, 1, 1, 4000, 0), 0);
    EXPECT_EQ(stripHeight(0, 1, 1, 4000, 0), 0);
}

TEST(SplitDecodeRules, CallsThePartsCannotServeRunOnOneThread) {
    const std::vector<uint8_t> jpeg = image(Layout::S420, Restarts::EveryRow, 1100, 2000, 5);
    gStarts = 0;
    Seam seam(countingStarter);
    {
        // 1100 x 2000 at 1/2 is 550 x 1000: not above 1024 on both sides.
        const Picture one = decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 2, Entry::OneThread);
        expectSame(one, decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 2, Entry::Parallel), "small request");
        EXPECT_EQ(gStarts.load(), 0);
    }
    // A split of fewer than 16 rows, or a request that is not the picture at its scale.
    const std::vector<uint8_t> flat = image(Layout::S444, Restarts::None, 64, 24);
    expectSame(decodeWith(flat, KAVROFENK_FORMAT_RGBA8888, 1, Entry::OneThread),
               decodeWith(flat, KAVROFENK_FORMAT_RGBA8888, 1, Entry::Split), "flat");
    EXPECT_EQ(gStarts.load(), 0);
    // A rotated decode: the parts would not be runs of rows.
    DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
    ASSERT_NE(ctx, nullptr);
    ctx->options = 0x4;
    GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, 2000, 1100));
    EXPECT_EQ(KAVROFENK_PDecodeJPEG_RST(ctx, out.data(), 2000, 1100, 1), 1);
    EXPECT_EQ(gStarts.load(), 0);
    KAVROFENK_DestroyDecInfo(ctx);
}

namespace {
struct CallbackSource {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};
int32_t cbRead(void* user, void* buffer, uint32_t count) {
    auto* s = static_cast<CallbackSource*>(user);
    size_t n = std::min<size_t>(count, s->bytes->size() - s->at);
    std::memcpy(buffer, s->bytes->data() + s->at, n);
    s->at += n;
    return static_cast<int32_t>(n);
}
int32_t cbSkip(void* user, void*, int32_t count) {
    auto* s = static_cast<CallbackSource*>(user);
    size_t n = std::min<size_t>(static_cast<size_t>(count), s->bytes->size() - s->at);
    s->at += n;
    return static_cast<int32_t>(n);
}
int32_t cbRewind(void* user, void*, int32_t) {
    static_cast<CallbackSource*>(user)->at = 0;
    return 0;
}
}  // namespace

TEST(SplitDecodeRules, CallbackInputIsNeverSharedBetweenThreads) {
    const std::vector<uint8_t> jpeg = image(Layout::S420, Restarts::EveryRow, 203, 413);
    CallbackSource src{&jpeg};
    DecInfo* ctx = KAVROFENK_CreateDecInfoWithStream(&src, static_cast<int32_t>(jpeg.size()), cbRead, cbSkip, cbRewind,
                                                     KAVROFENK_FORMAT_RGBA8888, 0);
    ASSERT_NE(ctx, nullptr);
    ImageInfo info;
    ASSERT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_JPEG);
    gStarts = 0;
    Seam seam(countingStarter);
    expectSame(decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 1, Entry::OneThread),
               decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 1, Entry::Strips, ctx), "callback");
    EXPECT_EQ(gStarts.load(), 0);
    KAVROFENK_DestroyDecInfo(ctx);
}

TEST(SplitDecodeInterleavings, PartsWhoseThreadCannotStartAreDecodedByTheCaller) {
    Seam seam(failingStarter);
    for (Restarts r : {Restarts::EveryRow, Restarts::None}) {
        const std::vector<uint8_t> jpeg = image(Layout::S420, r, 203, 413);
        for (Entry e : {Entry::Strips, Entry::Split}) {
            const Picture one = decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 1, Entry::OneThread);
            const Picture got = decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 1, e);
            EXPECT_EQ(got.result, 1);
            expectSame(one, got, "no threads");
        }
    }
}

namespace {

// A worker whose start waits for a condition of the test (with a time limit).
struct LateStart {
    OsThreadRoutine routine;
    void* argument;
};
std::mutex gMutex;
std::condition_variable gWake;
bool gGo = false;
std::atomic<int> gAdopted{0}, gSkipped{0}, gPublished{0}, gTakenOver{0};
std::vector<int> gLowerAnswers;


void resetInterleaving() {
    std::lock_guard<std::mutex> lock(gMutex);
    gGo = false;
    gAdopted = gSkipped = gPublished = gTakenOver = 0;
    gLowerAnswers.clear();
}

void waitFor(bool (*ready)()) {
    std::unique_lock<std::mutex> lock(gMutex);
    gWake.wait_for(lock, std::chrono::seconds(20), ready);
}

void* lateWorker(void* p) {
    auto* ls = static_cast<LateStart*>(p);
    waitFor([] { return gGo; });
    ls->routine(ls->argument);
    delete ls;
    return nullptr;
}
int lateStarter(OsThreadRoutine routine, void* argument, OsThreadId* id) {
    auto* ls = new LateStart{routine, argument};
    if (KAVROFENK_OsThreadCreate(lateWorker, ls, id) == 1) return 1;
    delete ls;
    return 0;
}

void go() {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gGo = true;
    }
    gWake.notify_all();
}

// The upper thread lets the worker start once it has published row 2 and waits until
// the worker has adopted that state.
void adoptObserver(const DecInfo* ctx, int answer) {
    if (ctx->splitRole == 2) {
        std::lock_guard<std::mutex> lock(gMutex);
        gLowerAnswers.push_back(answer);
        if (answer == FENKJ_HANDOFF_ADOPTED) gAdopted.fetch_add(1);
        if (answer == FENKJ_HANDOFF_SKIP_ROW) gSkipped.fetch_add(1);
        gWake.notify_all();
        return;
    }
    if (answer != FENKJ_HANDOFF_PUBLISHED || gPublished.fetch_add(1) + 1 != 3) return;
    go();
    waitFor([] { return gAdopted.load() > 0 || gLowerAnswers.size() > 8; });
}

// The upper thread takes the lower part over; the worker starts only after that.
void takeOverObserver(const DecInfo* ctx, int answer) {
    (void)answer;
    if (ctx->splitRole != 1 || ctx->partner == nullptr) return;
    // The take-over extends the upper part's rows to the bottom of the lower one.
    if (ctx->regionHeight > ctx->partner->regionY - ctx->regionY && gTakenOver.load() == 0) {
        gTakenOver = 1;
        go();
    }
}

}  // namespace

TEST(SplitDecodeInterleavings, LateWorkerIsTakenOverAndStopsBeforeAnyRow) {
    // 4:2:0, 413 rows: 26 iMCU rows, take-over at row 14, the last of the upper part.
    for (int sample : {1, 2}) {
        const std::vector<uint8_t> jpeg = image(Layout::S420, Restarts::None, 203, 413);
        const Picture one = decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, sample, Entry::OneThread);
        resetInterleaving();
        Seam seam(lateStarter, takeOverObserver);
        const Picture got = decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, sample, Entry::Split);
        go();  // in case the take-over never came
        EXPECT_EQ(gTakenOver.load(), 1) << sample;
        // The worker looked nothing up: it stopped before its first row.
        EXPECT_TRUE(gLowerAnswers.empty());
        expectSame(one, got, "taken over");
    }
}

TEST(SplitDecodeInterleavings, WorkerPassesOverPublishedRowsAndAdoptsTheState) {
    const std::vector<uint8_t> jpeg = image(Layout::S420, Restarts::None, 203, 413);
    const std::vector<uint8_t> full = image(Layout::S444, Restarts::None, 203, 413, 4);
    const std::vector<uint8_t> gray = image(Layout::Gray, Restarts::None, 203, 413, 6);
    for (const std::vector<uint8_t>* bytes : {&jpeg, &full, &gray}) {
        for (uint32_t format : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_I420}) {
            for (int sample : {1, 2, 4}) {
                const Picture one = decodeWith(*bytes, format, sample, Entry::OneThread);
                resetInterleaving();
                Seam seam(lateStarter, adoptObserver);
                const Picture got = decodeWith(*bytes, format, sample, Entry::Split);
                go();
                const std::string what = "format " + std::to_string(format) + " 1/" + std::to_string(sample);
                EXPECT_EQ(gAdopted.load(), 1) << what;
                ASSERT_GE(gLowerAnswers.size(), 3u) << what;
                EXPECT_EQ(gLowerAnswers[0], FENKJ_HANDOFF_SKIP_ROW) << what;
                EXPECT_EQ(gLowerAnswers[1], FENKJ_HANDOFF_SKIP_ROW) << what;
                EXPECT_EQ(gLowerAnswers[2], FENKJ_HANDOFF_ADOPTED) << what;
                expectSame(one, got, what);
            }
        }
    }
}

namespace {
// The worker starts once the upper thread has looked the hand-off up three times.
void thirdLookUpObserver(const DecInfo* ctx, int answer) {
    if (ctx->splitRole == 2) {
        std::lock_guard<std::mutex> lock(gMutex);
        gLowerAnswers.push_back(answer);
        return;
    }
    if (answer == FENKJ_HANDOFF_PUBLISHED) gAdopted.fetch_add(100);
    if (gPublished.fetch_add(1) + 1 == 3) go();
}
}  // namespace

// A lower part over a restart-marked image passes whole intervals over by their
// markers; a state handed over from the middle of an interval put it one interval off
// (every row of the lower part wrong). No state is published for such images.
TEST(SplitDecodeInterleavings, RestartMarkedImagesHandNoStateOver) {
    for (Restarts r : {Restarts::Every7, Restarts::EveryRow}) {
        for (int sample : {1, 2}) {
            const std::vector<uint8_t> jpeg = image(Layout::S420, r, 203, 413);
            const Picture one = decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, sample, Entry::OneThread);
            resetInterleaving();
            Seam seam(lateStarter, thirdLookUpObserver);
            const Picture got = decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, sample, Entry::Split);
            go();
            EXPECT_EQ(gAdopted.load(), 0);
            for (int a : gLowerAnswers) EXPECT_NE(a, FENKJ_HANDOFF_ADOPTED);
            expectSame(one, got, "restarts " + std::to_string(static_cast<int>(r)));
        }
    }
}

namespace {
DecInfo* gCancelOwner = nullptr;
void cancelObserver(const DecInfo* ctx, int answer) {
    (void)answer;
    if (ctx->splitRole == 1 && gPublished.fetch_add(1) == 2)
        __atomic_store_n(&gCancelOwner->abortRequest, 1, __ATOMIC_RELAXED);
}
struct CancelStart {
    OsThreadRoutine routine;
    void* argument;
};
void* cancellingWorker(void* p) {
    auto* cs = static_cast<CancelStart*>(p);
    __atomic_store_n(&gCancelOwner->abortRequest, 1, __ATOMIC_RELAXED);
    cs->routine(cs->argument);
    delete cs;
    return nullptr;
}
int cancellingStarter(OsThreadRoutine routine, void* argument, OsThreadId* id) {
    auto* cs = new CancelStart{routine, argument};
    if (KAVROFENK_OsThreadCreate(cancellingWorker, cs, id) == 1) return 1;
    delete cs;
    return 0;
}
}  // namespace

TEST(SplitDecodeInterleavings, CancelOfTheOwnerStopsEveryPart) {
    for (Entry e : {Entry::Strips, Entry::Split}) {
        const std::vector<uint8_t> jpeg = image(Layout::S420, e == Entry::Strips ? Restarts::EveryRow : Restarts::None,
                                                203, 413);
        resetInterleaving();
        DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888);
        ASSERT_NE(ctx, nullptr);
        gCancelOwner = ctx;
        {
            Seam seam(e == Entry::Strips ? cancellingStarter : countingStarter,
                      e == Entry::Split ? cancelObserver : nullptr);
            EXPECT_EQ(decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 1, e, ctx).result, 0);
        }
        // The next decode of the context runs: the cancel belonged to the call.
        expectSame(decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 1, Entry::OneThread),
                   decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 1, e, ctx), "after cancel");
        KAVROFENK_DestroyDecInfo(ctx);
    }
}

TEST(SplitDecodeLoops, RepeatedSplitDecodesStayEqual) {
    const std::vector<uint8_t> strips = image(Layout::S420, Restarts::Every7, 203, 413);
    const std::vector<uint8_t> plain = image(Layout::S422, Restarts::None, 203, 413);
    const Picture a = decodeWith(strips, KAVROFENK_FORMAT_RGBA8888, 1, Entry::OneThread);
    const Picture b = decodeWith(plain, KAVROFENK_FORMAT_NV21, 2, Entry::OneThread);
    for (int i = 0; i < 20; ++i) {
        expectSame(a, decodeWith(strips, KAVROFENK_FORMAT_RGBA8888, 1, Entry::Strips), "strips loop");
        expectSame(b, decodeWith(plain, KAVROFENK_FORMAT_NV21, 2, Entry::Split), "split loop");
    }
}

// --- The dual-core worker ------------------------------------------------------
// The library never starts `dualdecode_jpeg`: these tests start two workers, each
// with its own context over the same image, through the row-loop seam (each decode
// hands its set-up decoder to a worker) with one claim table and one owner context.
// The step seam holds a worker to force the paths: a worker that meets rows the other
// decoded jumps to its published state, and one that meets a row the other is still
// decoding passes it over.

namespace {

enum class DualOrder { Free, JumpThenPassOver };

struct DualRun {
    DecInfo* owner = nullptr;
    DecInfo* first = nullptr;  // worker A's context; the other is worker B's
    std::vector<uint32_t> claims;
    DualOrder order = DualOrder::Free;
    std::mutex m;
    std::condition_variable cv;
    int claimsOfA = 0;
    bool aHeld = false, bDone = false;
    int jumpsOfB = 0, passesOfB = 0, rowsOfB = 0;
};
DualRun* gRun = nullptr;

constexpr int kRowsBeforeHold = 2;

void dualStep(const JpegDecoder* d, int event, uint32_t /*row*/) {
    DualRun& run = *gRun;
    const bool isA = d->decInfo == run.first;
    std::unique_lock<std::mutex> lock(run.m);
    if (!isA) {
        if (event == kavro_jpeg::kDualJumped) ++run.jumpsOfB;
        if (event == kavro_jpeg::kDualPassOver) ++run.passesOfB;
        if (event == kavro_jpeg::kDualClaimed) ++run.rowsOfB;
    }
    if (run.order != DualOrder::JumpThenPassOver) return;
    if (isA && event == kavro_jpeg::kDualClaimed && run.claimsOfA++ == kRowsBeforeHold) {
        // Worker A holds its third row claimed but not decoded until B is done.
        run.aHeld = true;
        run.cv.notify_all();
        run.cv.wait(lock, [&] { return run.bDone; });
    }
    if (!isA && event == kavro_jpeg::kDualLookUp) run.cv.wait(lock, [&] { return run.aHeld; });
}

int dualRowLoop(DecInfo* /*ctx*/, JpegDecoder* d, int scaled) {
    DualRun& run = *gRun;
    DualDecodeArgs args{d, run.owner, run.claims.data(), nullptr, scaled};
    dualdecode_jpeg(&args);
    if (d->decInfo != run.first) {
        std::lock_guard<std::mutex> lock(run.m);
        run.bDone = true;
        run.cv.notify_all();
    }
    return d->outputRow >= d->spanHeight ? FENKJ_STATUS_SCAN_DONE : FENKJ_STATUS_ERROR;
}

struct DualSeam {
    DualSeam() {
        kavro_jpeg::setRowLoopHook(dualRowLoop);
        kavro_jpeg::setDualStepHook(dualStep);
    }
    ~DualSeam() {
        kavro_jpeg::setRowLoopHook(nullptr);
        kavro_jpeg::setDualStepHook(nullptr);
    }
};

// The picture decoded by two dual-core workers; the paths worker B took in `run`.
Picture dualDecode(const std::vector<uint8_t>& jpeg, uint32_t format, int sample, DualOrder order, DualRun& run) {
    Picture p;
    // The workers pass rows over with the AC skip tables, which this option builds.
    DecInfo* a = open(jpeg, format, KAVROFENK_OPT_AC_SKIP_TABLES);
    DecInfo* b = open(jpeg, format, KAVROFENK_OPT_AC_SKIP_TABLES);
    DecInfo* owner = open(jpeg, format);
    if (a != nullptr && b != nullptr && owner != nullptr) {
        const int w = scaledSize(a->imageWidth, sample), h = scaledSize(a->imageHeight, sample);
        GuardedBuffer out(outputBytes(format, w, h));
        run.owner = owner;
        run.first = a;
        run.order = order;
        run.claims.assign(static_cast<size_t>(h), 0u);
        a->sampleSize = sample;
        b->sampleSize = sample;
        gRun = &run;
        int ra = -1, rb = -1;
        {
            DualSeam seam;
            std::thread ta([&] { ra = KAVROFENK_DecodeJPEG(a, out.data(), w, h); });
            std::thread tb([&] { rb = KAVROFENK_DecodeJPEG(b, out.data(), w, h); });
            ta.join();
            tb.join();
        }
        gRun = nullptr;
        p.result = ra == 1 && rb == 1 ? 1 : 0;
        p.bytes = out.bytes();
    }
    for (DecInfo* c : {a, b, owner})
        if (c != nullptr) KAVROFENK_DestroyDecInfo(c);
    return p;
}

}  // namespace

TEST(DualCoreDecode, TwoWorkersOverOneClaimTableGiveTheOneThreadBytes) {
    int compared = 0;
    for (Layout l : {Layout::Gray, Layout::S444, Layout::S422, Layout::S420}) {
        for (Restarts r : {Restarts::EveryRow, Restarts::Every7, Restarts::None}) {
            const std::vector<uint8_t> jpeg = image(l, r, 203, 157, 5);
            for (int sample : {1, 2, 8}) {
                for (uint32_t f : kFormats) {
                    const std::string what = std::string(layoutName(l)) + " restarts " +
                                             std::to_string(static_cast<int>(r)) + " 1/" + std::to_string(sample) +
                                             " format " + std::to_string(f);
                    const Picture ref = decodeWith(jpeg, f, sample, Entry::OneThread);
                    // Colour images have no gray output.
                    if (ref.result != 1) {
                        EXPECT_TRUE(f == KAVROFENK_FORMAT_GRAY8 && l != Layout::Gray) << what;
                        continue;
                    }
                    for (DualOrder order : {DualOrder::Free, DualOrder::JumpThenPassOver}) {
                        DualRun run;
                        const Picture got = dualDecode(jpeg, f, sample, order, run);
                        expectSame(ref, got, what + (order == DualOrder::Free ? " free" : " forced"));
                        if (order == DualOrder::JumpThenPassOver) {
                            // B jumped over A's first rows, passed over the row A holds
                            // and decoded the rows below it.
                            EXPECT_GE(run.jumpsOfB, 1) << what;
                            EXPECT_GE(run.passesOfB, 1) << what;
                            EXPECT_GE(run.rowsOfB, 1) << what;
                        }
                        ++compared;
                    }
                }
            }
        }
    }
    // Every layout, restart layout and scale, gray output of gray images only.
    EXPECT_EQ(compared, (4 * 6 - 3) * 3 * 3 * 2);
}

TEST(DualCoreDecode, RepeatedFreeRunsStayEqual) {
    const std::vector<uint8_t> jpeg = image(Layout::S420, Restarts::None, 203, 413, 9);
    const Picture ref = decodeWith(jpeg, KAVROFENK_FORMAT_RGBA8888, 1, Entry::OneThread);
    for (int i = 0; i < 12; ++i) {
        DualRun run;
        expectSame(ref, dualDecode(jpeg, KAVROFENK_FORMAT_RGBA8888, 1, DualOrder::Free, run), "run " + std::to_string(i));
    }
}

namespace {

// The entropy decoder's place in the input after each iMCU row. The two paths may
// have loaded different amounts ahead into the bit buffer, and one may have read a
// marker the other has not reached yet: the place is the first bit not yet taken,
// counted before such a marker, and the bits both have buffered must agree.
struct RowState {
    int64_t bit;  // first bit not taken
    int32_t bitCount;
    uint32_t buffer;
    int32_t dcPred[4];
    int32_t restartsToGo;
    uint32_t nextRestart, inputRow;
    bool operator==(const RowState& o) const {
        const int32_t k = std::min(std::max(bitCount, 0), std::max(o.bitCount, 0));
        auto top = [k](uint32_t b, int32_t n) {
            return k == 0 ? 0u : static_cast<uint32_t>((static_cast<uint64_t>(b) >> (n - k)) & ((uint64_t{1} << k) - 1));
        };
        return bit == o.bit && top(buffer, bitCount) == top(o.buffer, o.bitCount) && dcPred[0] == o.dcPred[0] &&
               dcPred[1] == o.dcPred[1] && dcPred[2] == o.dcPred[2] && dcPred[3] == o.dcPred[3] &&
               restartsToGo == o.restartsToGo && nextRestart == o.nextRestart && inputRow == o.inputRow;
    }
};

std::string describe(const RowState& s) {
    return "bit " + std::to_string(s.bit) + " buffered " + std::to_string(s.bitCount) + " dc " +
           std::to_string(s.dcPred[0]) + "," + std::to_string(s.dcPred[1]) + "," + std::to_string(s.dcPred[2]) +
           " restarts " + std::to_string(s.restartsToGo) + " next " + std::to_string(s.nextRestart) + " row " +
           std::to_string(s.inputRow);
}

const std::vector<uint8_t>* gInput = nullptr;

RowState rowState(const JpegDecoder* d) {
    const EntropyDecoder* e = d->entropy;
    RowState s{};
    int64_t end = static_cast<int64_t>(d->io->position) - d->streamBuffer->available;
    // A stuffed 0xFF 0x00 pair carries eight bits in two bytes; a marker read ahead
    // carries none.
    int64_t stuffed = 0;
    for (int64_t i = 0; i + 1 < end && static_cast<size_t>(i + 1) < gInput->size(); ++i)
        if ((*gInput)[static_cast<size_t>(i)] == 0xFF && (*gInput)[static_cast<size_t>(i + 1)] == 0x00) ++stuffed;
    if (d->unreadMarker != 0) end -= 2;
    s.bit = 8 * (end - stuffed) - e->bitCount;
    s.bitCount = e->bitCount;
    s.buffer = e->bitBuffer;
    for (int i = 0; i < 4; ++i) s.dcPred[i] = e->dcPred[i];
    s.restartsToGo = e->restartsToGo;
    s.nextRestart = d->markerRecord->nextRestart;
    s.inputRow = d->inputiMcuRow;
    return s;
}

std::vector<RowState> gStates;
bool gPassOver = false;

int recordingRowLoop(DecInfo*, JpegDecoder* d, int scaled) {
    for (int guard = 0; guard < 10000; ++guard) {
        uint8_t*** list = d->mainBuffer->pointerLists[d->mainBuffer->listSelector & 1];
        int r = gPassOver ? FENKJ_SkipSingleiMcu(d, list)
                          : scaled != 0 ? FENKJ_DecodeSingleiMcu_resize(d, list) : FENKJ_DecodeSingleiMcu(d, list);
        ++d->mainBuffer->iMcuRowCount;
        gStates.push_back(rowState(d));
        if (r != FENKJ_STATUS_ROW_DONE) return r == FENKJ_STATUS_SCAN_DONE ? r : FENKJ_STATUS_ERROR;
    }
    return FENKJ_STATUS_ERROR;
}

std::vector<RowState> rowStates(const std::vector<uint8_t>& jpeg, int sample, bool passOver) {
    gStates.clear();
    gPassOver = passOver;
    gInput = &jpeg;
    DecInfo* ctx = open(jpeg, KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_AC_SKIP_TABLES);
    if (ctx == nullptr) return {};
    const int w = scaledSize(ctx->imageWidth, sample), h = scaledSize(ctx->imageHeight, sample);
    GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h));
    ctx->sampleSize = sample;
    kavro_jpeg::setRowLoopHook(recordingRowLoop);
    const int result = KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
    kavro_jpeg::setRowLoopHook(nullptr);
    KAVROFENK_DestroyDecInfo(ctx);
    if (result != 1) {
        ADD_FAILURE() << "decode result " << result << " after " << gStates.size() << " rows";
        gStates.clear();
    }
    return gStates;
}

}  // namespace

// Passing an iMCU row over leaves the entropy decoder where decoding it does: the
// same point in the input and bit buffer, DC predictions, restart count and marker
// state after every row (restart markers read where they are due).
TEST(DualCoreDecode, PassingOverARowLeavesTheDecoderWhereDecodingItDoes) {
    for (Layout l : {Layout::Gray, Layout::S444, Layout::S422, Layout::S420}) {
        for (Restarts r : {Restarts::EveryRow, Restarts::Every7, Restarts::None}) {
            const std::vector<uint8_t> jpeg = image(l, r, 203, 157, 3);
            for (int sample : {1, 2}) {
                const std::string what =
                    std::string(layoutName(l)) + " restarts " + std::to_string(static_cast<int>(r)) + " 1/" + std::to_string(sample);
                const std::vector<RowState> decoded = rowStates(jpeg, sample, false);
                const std::vector<RowState> passed = rowStates(jpeg, sample, true);
                ASSERT_GE(decoded.size(), 5u) << what;
                ASSERT_EQ(passed.size(), decoded.size()) << what;
                for (size_t i = 0; i < decoded.size(); ++i) EXPECT_TRUE(passed[i] == decoded[i])
                        << what << " row " << i << ": " << describe(passed[i]) << " vs " << describe(decoded[i]);
            }
        }
    }
}
