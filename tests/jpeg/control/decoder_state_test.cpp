// Construction, region clones and teardown of the JPEG decoder state, and the
// loading of a progressive callback stream into one block.
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/scan_harness.h"
#include "test_support.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control.h"
#include "jpeg/entropy/entropy.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kavro_jpeg_test;

namespace {

std::vector<uint8_t> grayJpeg(int width = 16, int height = 16) {
    // Flat blocks: DC difference 0 (code 00) and EOB (1010) per block.
    BitWriter w;
    // Both sizes round up to whole 8x8 blocks: 16x16 gives 2 * 2 = 4 and 24x16 gives 3 * 2 = 6,
    // the count the clone test expects to decode.
    int blocks = ((width + 7) / 8) * ((height + 7) / 8);
    for (int i = 0; i < blocks; ++i) {
        w.put(0x0, 2);
        w.put(0xA, 4);
    }
    // Each block takes 6 bits, so four blocks fill exactly 3 bytes, but six make 36 bits and leave
    // the fifth byte half filled until it is flushed.
    w.flush();
    return JpegBuilder().grayHeader(width, height).raw(w.bytes).eoi().bytes;
}

// The teardown releases what hangs off the state but not the state's own block, so the two calls
// are needed in this order: the first still reads the pointers that the second gives up.
void freeState(JpegDecoder* d) {
    FENKJ_DeleteDecoderInfo(d);
    KAVROFENK_OsFree(d);
}

TEST(JpegDecoderState, PreInitializeTakesTheContextsSettings) {
    // Two option bits go in, but regionRecording is expected to equal the region bit alone, so the
    // other bit must be masked off on the way.
    auto in = Input::memory(grayJpeg(), KAVROFENK_OPT_REGION_MODE | KAVROFENK_OPT_AC_SKIP_TABLES);
    ASSERT_NE(in, nullptr);
    in->ctx->decodeMode = 3;
    // Set beforehand so that the zero expected below proves the call clears a stale abort request.
    in->ctx->abortRequest = 1;
    uint8_t* window = in->sb.buffer;
    JpegDecoder* d = FENKJ_PreInitialize(in->ctx, &in->sb);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->decInfo, in->ctx);
    EXPECT_EQ(d->progressFn, in->ctx->checkFn);
    EXPECT_EQ(d->outputFormat, static_cast<uint32_t>(KAVROFENK_FORMAT_RGBA8888));
    EXPECT_EQ(d->regionRecording, static_cast<uint32_t>(KAVROFENK_OPT_REGION_MODE));
    EXPECT_EQ(d->decodeMode, 3);
    EXPECT_EQ(d->streamBuffer, &in->sb);
    EXPECT_EQ(d->windowBase, window);
    EXPECT_EQ(d->io, in->ctx->io);
    EXPECT_EQ(d->cloneLevel, 0u);
    EXPECT_EQ(in->ctx->abortRequest, 0);
    freeState(d);
}

TEST(JpegDecoderState, FailedHeaderLeavesNothingAllocated) {
    kavro_test::QuietLog quiet;
    std::vector<uint8_t> bytes = grayJpeg();
    bytes.resize(bytes.size() / 2);  // inside the tables
    auto in = Input::memory(bytes);
    ASSERT_NE(in, nullptr);
    // With a null result the test has no state to free, so a block left behind by the failed parse
    // would show up only in a leak report.
    EXPECT_EQ(FENKJ_PreInitialize(in->ctx, &in->sb), nullptr);
}

// Construction with the output geometry: a state ready to decode, or (a request it
// cannot place, a clone whose base has no tables of its own yet) a clean failure in
// which the state is released once and the clone freed once.
TEST(JpegDecoderState, ConstructionCompletesOrFailsCleanly) {
    auto in = Input::memory(grayJpeg());
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    DecodeRequest request{0, 0, pixels.data(), 16, 16};
    JpegDecoder* d = FENKJ_Initialize(in->ctx, &in->sb, &request);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(in->ctx->outputWidth, 16);
    FENKJ_DeleteDecoderInfo(d);
    KAVROFENK_OsFree(d);
    auto again = Input::memory(grayJpeg());
    // A fresh input and the same pixels: the final 0 in place of 16 is the only change from the
    // request that succeeded, so it alone accounts for the refusal.
    DecodeRequest none{0, 0, pixels.data(), 16, 0};
    EXPECT_EQ(FENKJ_Initialize(again->ctx, &again->sb, &none), nullptr);

    auto baseIn = Input::memory(grayJpeg());
    Scan base(*baseIn);
    ASSERT_TRUE(base.parsed());
    auto childIn = Input::memory(grayJpeg());
    // The request is the one that worked above and the base has only been parsed, not set up, so
    // the failure comes from the base. The caller gets no clone to free.
    EXPECT_EQ(FENKJ_RegionInitialize(childIn->ctx, &childIn->sb, &request, base.d), nullptr);
    EXPECT_NE(base.d->quantTables[0], nullptr);
}

TEST(JpegDecoderState, RegionCloneSharesTablesAndOwnsItsMarkerRecord) {
    auto baseIn = Input::memory(grayJpeg(24, 16));
    Scan base(*baseIn);
    ASSERT_TRUE(base.setup());
    // Values put on the base by hand, after its set-up, so that finding them in the clone shows
    // they were taken from the base and not worked out from the child's own input.
    base.d->snapshotInterval = 8;
    base.d->colorSpace = FENKJ_CS_GRAY;
    auto childIn = Input::memory(grayJpeg(24, 16));
    childIn->ctx->abortRequest = 1;
    JpegDecoder* clone = FENKJ_RegionPreInitialize(childIn->ctx, &childIn->sb, base.d);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->cloneLevel, 2u);
    EXPECT_EQ(childIn->ctx->abortRequest, 0);
    EXPECT_NE(clone->markerRecord, base.d->markerRecord);
    // The record is a separate block with equal contents. memcmp also compares padding bytes, so
    // the record has to be copied as a whole; field-by-field assignment could fail here.
    EXPECT_EQ(std::memcmp(clone->markerRecord, base.d->markerRecord, sizeof(MarkerRecord)), 0);
    EXPECT_EQ(clone->components, base.d->components);
    EXPECT_EQ(clone->quantTables[0], base.d->quantTables[0]);
    EXPECT_EQ(clone->dcTables[0], base.d->dcTables[0]);
    EXPECT_EQ(clone->acTables[0], base.d->acTables[0]);
    EXPECT_EQ(clone->scanComponents[0], base.d->scanComponents[0]);
    EXPECT_EQ(clone->huffmanAllocations[0], base.d->huffmanAllocations[0]);
    // The clone sees the base's Huffman allocations through the shared pointer but counts none as
    // its own; they stay with the base, which outlives it.
    EXPECT_EQ(clone->huffmanAllocationCount, 0);
    EXPECT_EQ(clone->frameWidth, 24);
    EXPECT_EQ(clone->snapshotInterval, 8u);
    EXPECT_EQ(clone->colorSpace, FENKJ_CS_GRAY);
    EXPECT_EQ(clone->se, 63u);

    // The clone's private copy of the component records is released with it.
    clone->componentsCopy = static_cast<ComponentInfo*>(FENK_FakeMalloc(nullptr, sizeof(ComponentInfo)));
    std::memcpy(clone->componentsCopy, base.d->components, sizeof(ComponentInfo));
    // Both pointers now name the private copy, so releasing the clone does not touch the base's
    // component records.
    clone->components = clone->componentsCopy;
    // Freed before the base is used again on purpose: a shared table wrongly released with the
    // clone would be read after its release in the decode below.
    freeState(clone);

    // The base decodes as before.
    Coefficients planes;
    planes.shape(base.d);
    // One gray component means one block per MCU, so 24x16 gives 6 MCUs.
    EXPECT_EQ(base.decodeAll(FENKJ_DecodeMcu, &planes), 6u);
}

// Every block an output set-up and a scan set-up hang off a state is released by
// the teardown (ASan reports a leak otherwise), and a second teardown does nothing.
TEST(JpegDecoderState, TeardownReleasesEveryBlockTheStateOwns) {
    auto in = Input::memory(grayJpeg());
    Scan scan(*in);
    ASSERT_TRUE(scan.setup());
    JpegDecoder* d = scan.d;
    d->dcAccumulator = static_cast<int16_t*>(KAVROFENK_OsMalloc(64));
    d->auxTable = KAVROFENK_OsMalloc(8);
    d->auxBlock = KAVROFENK_OsMalloc(8);
    ASSERT_TRUE(scan.createSnapshotTable());
    d->currentTableIndex = 0;
    d->scanEntropyStates[0] = _createEntropyState(d);
    d->components[0].multipliers = static_cast<MultiplierTbl*>(FENK_FakeMalloc(d, sizeof(MultiplierTbl)));
    d->components[0].needed = 1;
    d->mainBuffer = static_cast<MainBuffer*>(FENK_FakeMalloc(d, sizeof(MainBuffer)));
    // Only index 0 of the arrays is filled below. Zeroing first makes the other entries null, so
    // the teardown does not meet garbage pointers; the upsampler and iMCU blocks are cleared for
    // the same reason.
    std::memset(d->mainBuffer, 0, sizeof(MainBuffer));
    d->mainBuffer->sampleRows[0] = FENKJ_AllocSampleArry(d, 16, 16, &d->mainBuffer->alignOffset[0]);
    d->mainBuffer->pointerBlocks[0] = static_cast<uint8_t**>(FENK_FakeMalloc(d, 24 * sizeof(uint8_t*)));
    d->mainBuffer->pointerLists[0] = static_cast<uint8_t***>(FENK_FakeMalloc(d, 2 * sizeof(uint8_t**)));
    d->upsampler = static_cast<Upsampler*>(FENK_FakeMalloc(d, sizeof(Upsampler)));
    std::memset(d->upsampler, 0, sizeof(Upsampler));
    d->upsampler->colorBuf[0] = FENKJ_AllocSampleArry(d, 16, 2, nullptr);
    d->outputDrivers = static_cast<OutputDrivers*>(FENK_FakeMalloc(d, sizeof(OutputDrivers)));
    d->imcu = static_cast<iMcuController*>(FENK_FakeMalloc(d, sizeof(iMcuController)));
    std::memset(d->imcu, 0, sizeof(iMcuController));
    // Room for 10 blocks of 64 coefficients; the single coefficientBlock below is 128 bytes, or 64
    // values of two bytes.
    d->imcu->coefficientBuffer = static_cast<int16_t*>(FENK_FakeMalloc(d, 640 * sizeof(int16_t)));
    d->rangeLimit = kavro_jpeg::sharedSampleClampTable();  // shared: never freed by the teardown
    // The stored pointer lies FENKJ_RANGE_TABLE_OFFSET bytes inside its block, so the teardown has
    // to step back by that offset before freeing; the allocator never handed out the pointer as
    // stored.
    d->chromaRangeLimit = static_cast<uint8_t*>(KAVROFENK_OsMalloc(FENKJ_RANGE_TABLE_BYTES)) + FENKJ_RANGE_TABLE_OFFSET;
    d->accumRows[0] = static_cast<uint32_t*>(KAVROFENK_OsMalloc(16));
    d->accumRows[1] = static_cast<uint32_t*>(KAVROFENK_OsMalloc(16));
    d->coefficientBlock = static_cast<int16_t*>(FENK_FakeMalloc(d, 128));
    d->scanInfos[0] = static_cast<ScanInfo*>(KAVROFENK_OsMalloc(sizeof(ScanInfo)));
    // Must agree with the one record placed in scanInfos, since a teardown that goes by the count
    // would otherwise miss it.
    d->scanCount = 1;
    FENKJ_DeleteDecoderInfo(d);
    // The state itself is still allocated, so its fields can be read. The cleared pointers are
    // what lets the second call find nothing to release; rangeLimit is cleared too, although its
    // shared table lives on.
    EXPECT_EQ(d->entropy, nullptr);
    EXPECT_EQ(d->mainBuffer, nullptr);
    EXPECT_EQ(d->rangeLimit, nullptr);
    EXPECT_EQ(d->components, nullptr);
    FENKJ_DeleteDecoderInfo(d);
    FENKJ_DeleteDecoderInfo(nullptr);
}

TEST(JpegDecoderState, DestroyJpegInfoEndsAKeptState) {
    EXPECT_EQ(FENKJ_DestroyJpegInfo(nullptr), 0);
    auto in = Input::memory(grayJpeg());
    // This test has not stored a state yet, and that counts as success; only the null context
    // above returns 0.
    EXPECT_EQ(FENKJ_DestroyJpegInfo(in->ctx), 1);
    in->ctx->jpegState = FENKJ_PreInitialize(in->ctx, &in->sb);
    ASSERT_NE(in->ctx->jpegState, nullptr);
    EXPECT_EQ(KAVROFENK_DestroyJpegInfo(in->ctx), 1);
    // The pointer must be cleared, or destroying the context later could reach the freed state
    // again.
    EXPECT_EQ(in->ctx->jpegState, nullptr);
}

// A caller's callback stream.
struct Source {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    static int32_t read(void* user, void* buffer, uint32_t count) {
        auto* s = static_cast<Source*>(user);
        // pos only moves by amounts capped here or in skip, or back to 0, so it never passes the
        // end and the subtraction cannot wrap. With 10 bytes left, a request for 64 returns 10 and
        // the next returns 0.
        size_t n = std::min<size_t>(count, s->bytes.size() - s->pos);
        std::memcpy(buffer, s->bytes.data() + s->pos, n);
        s->pos += n;
        return static_cast<int32_t>(n);
    }
    static int32_t skip(void* user, void*, int32_t count) {
        auto* s = static_cast<Source*>(user);
        size_t n = std::min<size_t>(static_cast<size_t>(count), s->bytes.size() - s->pos);
        s->pos += n;
        return static_cast<int32_t>(n);
    }
    static int32_t rewind(void* user, void*, int32_t) {
        static_cast<Source*>(user)->pos = 0;
        return 0;
    }
};

std::vector<uint8_t> progressiveJpeg() {
    // The 0xC2 frame makes this progressive. The long segment before the tables pushes the read
    // position past 30000, and the one after the scan leaves about 20000 bytes still to be loaded
    // when the scan header is reached.
    return JpegBuilder().soi().jfif().segment(0xE1, std::vector<uint8_t>(30000, 0x11)).dqt(0, 1)
        .standardLumaTables().segment(0xE2, std::vector<uint8_t>(100, 0x22))
        .sof(0xC2, 8, 8, {{1, 1, 1, 0}}).sos({{1, 0, 0}}, 0, 0, 0, 0).raw({0x00, 0x12, 0x34})
        .segment(0xE3, std::vector<uint8_t>(20000, 0x33)).eoi().bytes;
}

// The context keeps the address of the source member as its callback argument, so an instance must
// stay where it was built and outlive its context.
struct StreamInput {
    Source source;
    DecInfo* ctx = nullptr;
    StreamBuffer sb{};
    uint8_t* window = nullptr;
    // The size is what the caller reports, which the tests deliberately make differ from the
    // number of bytes the source can deliver.
    StreamInput(const std::vector<uint8_t>& bytes, int32_t size) {
        source.bytes = bytes;
        ctx = KAVROFENK_CreateDecInfoWithStream(&source, size, Source::read, Source::skip, Source::rewind,
                                                KAVROFENK_FORMAT_RGBA8888, 0);
        sb.io = ctx->io;
        sb.total = size;
        window = FENKJ_AllocateStreamBuffer(ctx->io);
        sb.buffer = window;
    }
    ~StreamInput() {
        // The load may move the window into the context and point the buffer elsewhere, so the
        // window is released from whichever place holds it, once, and before the context whose io
        // the release needs.
        if (ctx->parkedWindow != nullptr) {
            EXPECT_EQ(ctx->parkedWindow, window);
            FENKJ_ReleaseStreamBuffer(ctx->io, ctx->parkedWindow);
        } else {
            FENKJ_ReleaseStreamBuffer(ctx->io, window);
        }
        KAVROFENK_DestroyDecInfo(ctx);
    }
};

TEST(JpegCallbackStream, ProgressiveFrameLoadsTheWholeInputIntoOneBlock) {
    std::vector<uint8_t> bytes = progressiveJpeg();
    // The second size is the largest int32_t, far more than the source holds, so io->size can
    // match the real length only if the delivered bytes were counted.
    for (int32_t reported : {static_cast<int32_t>(bytes.size()), 0x7FFFFFFF}) {
        SCOPED_TRACE(reported);
        StreamInput in(bytes, reported);
        JpegDecoder* d = FENKJ_PreInitialize(in.ctx, &in.sb);
        ASSERT_NE(d, nullptr);
        IOStream* io = in.ctx->io;
        EXPECT_EQ(io->type, static_cast<IOType>(KAVROFENK_IO_OWNED_MEMORY));
        EXPECT_EQ(io->size, static_cast<int32_t>(bytes.size()));  // what the caller delivered
        EXPECT_EQ(io->read, nullptr);
        EXPECT_EQ(in.ctx->parkedWindow, in.window);
        // The block holds the input from the parked window's first byte to the end.
        const uint8_t* block = static_cast<const uint8_t*>(io->source);
        // From the first byte after the long segment that was passed by seeking.
        size_t from = 2 + 18 + 4 + 30000;
        // The offset is 30024: 2 bytes of SOI, 18 of JFIF, 4 of marker and length, then the 30000
        // skipped. Earlier bytes are not compared, because seeking over them never fetched them
        // all.
        EXPECT_EQ(std::memcmp(block + from, bytes.data() + from, bytes.size() - from), 0);
        EXPECT_EQ(d->markerRecord->frameKind, 2);
        EXPECT_EQ(d->markerRecord->sosSeen, 1);
        EXPECT_EQ(d->windowBase, d->streamBuffer->buffer);
        // The first byte of the scan data 00 12 34: the read index has to be carried over to the
        // new block so that entropy decoding starts right after the scan header.
        EXPECT_EQ(d->streamBuffer->buffer[d->streamBuffer->readIndex], 0x00);
        freeState(d);
    }
}

// A reported size below the current position is refused; nothing is written past a
// block of that size.
TEST(JpegCallbackStream, ReportedSizeBelowThePositionIsRefused) {
    kavro_test::QuietLog quiet;
    // The source still delivers the full file; only the reported 1000 is too small, as the
    // position is beyond 30000 by the time the frame is known to be progressive.
    StreamInput in(progressiveJpeg(), 1000);
    EXPECT_EQ(FENKJ_PreInitialize(in.ctx, &in.sb), nullptr);
    // The io changes to owned memory only when the load succeeds, so after a refusal it is still
    // the callback stream.
    EXPECT_EQ(in.ctx->io->type, static_cast<IOType>(KAVROFENK_IO_CALLBACK));
}

}  // namespace
