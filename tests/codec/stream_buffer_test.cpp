// The refill window and the quick JPEG scanners built on it.
#include <gtest/gtest.h>

#include <kavrofenk.h>

#include "codec_inputs.h"

#include <cstring>

using namespace kavro_codec_test;

namespace {

// A window over a stream as its owners set it up, releasing the block it started with.
struct Window {
    // The value-initialised sb starts with nothing available, so the first check has to fetch
    // data. For caller memory the block is the input itself, not an allocation.
    explicit Window(IOStream* io) : block(FENKJ_AllocateStreamBuffer(io)) {
        sb.io = io;
        sb.total = io->size;
        sb.buffer = block;
    }
    // The starting block is released rather than sb.buffer, because a refill can point sb.buffer
    // into the input. The stream is used here too, so a Window must be declared after its Input
    // and die before it.
    ~Window() { FENKJ_ReleaseStreamBuffer(sb.io, block); }
    // The pointer holds only until the next FENKJ_CheckBuffer call, which may move the bytes or
    // the buffer.
    const uint8_t* next() const { return sb.buffer + sb.readIndex; }
    // The sum of readIndex and available stays constant, marking the end of the fetched bytes.
    // Nothing is checked, so n must not exceed available.
    void consume(int32_t n) {
        sb.readIndex += n;
        sb.available -= n;
    }
    uint8_t* block;
    StreamBuffer sb{};
};

}  // namespace

TEST(StreamBuffer, AllocationLendsTypeOneMemoryAndReleasesOnlyOwnBlocks) {
    Bytes data = pattern(64);
    Input memory(Kind::CallerMemory, data);
    IOStream* s = memory.stream();
    EXPECT_EQ(FENKJ_AllocateStreamBuffer(s), memory.memory());
    FENKJ_ReleaseStreamBuffer(s, FENKJ_AllocateStreamBuffer(s));  // must not free the caller's memory
    FENKJ_ReleaseStreamBuffer(s, nullptr);
    Input owned(Kind::LibraryMemory, data);
    uint8_t* block = FENKJ_AllocateStreamBuffer(owned.stream());
    ASSERT_NE(block, nullptr);
    // Library memory gets a block of its own, although refills later point the window straight at
    // the input. That block still has to be released.
    EXPECT_NE(block, owned.memory());
    FENKJ_ReleaseStreamBuffer(owned.stream(), block);
}

TEST(StreamBuffer, AnswersFromTheWindowAndRefusesOverlongRequests) {
    for (Kind kind : allKinds()) {
        SCOPED_TRACE(kindName(kind));
        Bytes data = pattern(40000);
        Input input(kind, data);
        Window w(input.stream());
        // One byte is asked for, yet a whole block is fetched. The result tells whether input was
        // read, and streamPos counts the bytes taken from the stream, not those consumed.
        ASSERT_EQ(FENKJ_CheckBuffer(&w.sb, 1), KAVROFENK_BUFFER_REFILLED);
        EXPECT_EQ(w.sb.available, KAVROFENK_BLOCK_SIZE);
        EXPECT_EQ(w.sb.streamPos, KAVROFENK_BLOCK_SIZE);
        w.consume(KAVROFENK_BLOCK_SIZE - 10);
        EXPECT_EQ(FENKJ_CheckBuffer(&w.sb, 10), KAVROFENK_BUFFER_AVAILABLE);
        StreamBuffer before = w.sb;
        // The 10 unread bytes plus this request come to one more than a block. It is refused
        // before any reading, which the comparison proves because streamPos is part of the record.
        EXPECT_EQ(FENKJ_CheckBuffer(&w.sb, KAVROFENK_BLOCK_SIZE - 9), KAVROFENK_BUFFER_SHORT);
        EXPECT_EQ(std::memcmp(&before, &w.sb, sizeof before), 0) << "window unchanged";
        // The top-up keeps the unread bytes in front of the new ones.
        ASSERT_EQ(FENKJ_CheckBuffer(&w.sb, 5000), KAVROFENK_BUFFER_REFILLED);
        EXPECT_EQ(w.sb.readIndex, 0);
        EXPECT_EQ(w.sb.available, KAVROFENK_BLOCK_SIZE);
        // The window now begins at input offset KAVROFENK_BLOCK_SIZE - 10: 10 old bytes followed
        // by KAVROFENK_BLOCK_SIZE - 10 new ones, which is also the amount added to streamPos.
        EXPECT_EQ(std::memcmp(w.next(), data.data() + KAVROFENK_BLOCK_SIZE - 10, KAVROFENK_BLOCK_SIZE), 0);
        EXPECT_EQ(w.sb.streamPos, 2 * KAVROFENK_BLOCK_SIZE - 10);
    }
}

TEST(StreamBuffer, MemoryWindowMovesOverTheInputWithoutCopying) {
    Bytes data = pattern(40000);
    for (Kind kind : {Kind::CallerMemory, Kind::LibraryMemory}) {
        SCOPED_TRACE(kindName(kind));
        Input input(kind, data);
        Window w(input.stream());
        ASSERT_EQ(FENKJ_CheckBuffer(&w.sb, 1), KAVROFENK_BUFFER_REFILLED);
        EXPECT_EQ(w.sb.buffer, input.memory());
        EXPECT_EQ(w.sb.available, KAVROFENK_BLOCK_SIZE);
        w.consume(10000);
        ASSERT_EQ(FENKJ_CheckBuffer(&w.sb, 8000), KAVROFENK_BUFFER_REFILLED);
        // The consumed 10000 bytes go into the buffer pointer and readIndex returns to 0, so the
        // unread bytes need no move. streamPos stays the input offset of the window's end.
        EXPECT_EQ(w.sb.buffer, input.memory() + 10000);
        EXPECT_EQ(w.sb.readIndex, 0);
        EXPECT_EQ(w.sb.available, KAVROFENK_BLOCK_SIZE);
        EXPECT_EQ(w.sb.streamPos, 10000 + KAVROFENK_BLOCK_SIZE);
    }
}

// The unread bytes of a library block move to its start before the top-up;
// after a short fill the move overlaps itself.
TEST(StreamBuffer, TopUpOfALibraryBlockMovesTheUnreadBytesIntact) {
    Bytes data = pattern(40000);
    struct Case {
        Kind kind;
        size_t chunk;
        int32_t consumed;
        int32_t need;
    };
    for (Case c : {Case{Kind::Path, 0, 9000, 8300}, Case{Kind::Stdio, 0, 9000, 8300},
                   Case{Kind::Callbacks, 100, 10, 200}}) {
        SCOPED_TRACE(kindName(c.kind));
        Input input(c.kind, data);
        // Only the callback case uses this. With 100 bytes delivered and 10 consumed, the 90
        // unread bytes go from offset 10 to offset 0, and the two ranges overlap.
        input.callbacks().chunk = c.chunk;
        Window w(input.stream());
        ASSERT_EQ(FENKJ_CheckBuffer(&w.sb, 1), KAVROFENK_BUFFER_REFILLED);
        w.consume(c.consumed);
        ASSERT_EQ(FENKJ_CheckBuffer(&w.sb, c.need), KAVROFENK_BUFFER_REFILLED);
        EXPECT_EQ(w.sb.buffer, w.block);
        // The amount depends on how the source delivers, so only the minimum is fixed. It must
        // hold before the comparison, whose length is available.
        ASSERT_GE(w.sb.available, c.need);
        EXPECT_EQ(std::memcmp(w.sb.buffer, data.data() + c.consumed, static_cast<size_t>(w.sb.available)), 0);
        EXPECT_EQ(w.sb.streamPos, c.consumed + w.sb.available);
    }
}

TEST(StreamBuffer, ShortInputIsNeverReportedAsRefilled) {
    Bytes data = pattern(5);
    for (Kind kind : allKinds()) {
        SCOPED_TRACE(kindName(kind));
        Input input(kind, data);
        Window w(input.stream());
        // Five bytes arrive for a request of 8, and they stay in the window. The next request for
        // 5 is thus answered as available, without another refill.
        EXPECT_EQ(FENKJ_CheckBuffer(&w.sb, 8), KAVROFENK_BUFFER_SHORT);
        // What did arrive is still there for a smaller request.
        ASSERT_EQ(FENKJ_CheckBuffer(&w.sb, 5), KAVROFENK_BUFFER_AVAILABLE);
        EXPECT_EQ(std::memcmp(w.next(), data.data(), 5), 0);
    }
}

TEST(StreamBuffer, FailedTopUpKeepsTheUnreadBytesReadable) {
    Bytes data = pattern(10);
    for (Kind kind : allKinds()) {
        SCOPED_TRACE(kindName(kind));
        Input input(kind, data);
        Window w(input.stream());
        ASSERT_EQ(FENKJ_CheckBuffer(&w.sb, 1), KAVROFENK_BUFFER_REFILLED);
        w.consume(7);
        // Of 10 bytes 7 are consumed, so a request for 5 finds 3 and nothing more to fetch. The
        // comparison goes through next(), as the unread bytes may or may not have been moved
        // within the buffer.
        EXPECT_EQ(FENKJ_CheckBuffer(&w.sb, 5), KAVROFENK_BUFFER_SHORT);
        ASSERT_EQ(w.sb.available, 3);
        EXPECT_EQ(std::memcmp(w.next(), data.data() + 7, 3), 0);
    }
}

TEST(StreamBuffer, ShortCallbackReadsAreToppedUpUntilTheRequestIsMet) {
    Bytes data = pattern(100);
    Input input(Kind::Callbacks, data);
    input.callbacks().chunk = 3;
    Window w(input.stream());
    // With deliveries of 3 bytes it takes six to cover 17, giving 18, so available is checked as a
    // minimum. Nothing has been consumed yet, which makes streamPos equal to available.
    ASSERT_EQ(FENKJ_CheckBuffer(&w.sb, 17), KAVROFENK_BUFFER_REFILLED);
    EXPECT_GE(w.sb.available, 17);
    EXPECT_EQ(std::memcmp(w.next(), data.data(), 17), 0);
    EXPECT_EQ(w.sb.streamPos, w.sb.available);
}

// ---- quick JPEG scanners ---------------------------------------------------

namespace {

// A status of 200 means the frame was accepted and the words are compared; 201 means it was
// refused, and the words of such a row are not looked at.
struct ScanCase {
    const char* name;
    JpegSpec spec;
    int32_t status;
    int32_t words[KAVROFENK_SCAN_WORDS];  // width, height, progressive, restart, maxH, maxV, components
};

// Each case starts from the default spec and states only what differs. The lambdas capture
// nothing, which lets them convert to this plain function pointer.
JpegSpec with(void (*edit)(JpegSpec*)) {
    JpegSpec spec;
    edit(&spec);
    return spec;
}

const ScanCase kScanCases[] = {
    {"baseline", JpegSpec{}, 200, {64, 48, 0, 0, 2, 2, 3}},
    {"restart interval", with([](JpegSpec* s) { s->restartInterval = 5; }), 200, {64, 48, 0, 5, 2, 2, 3}},
    {"extended sequential gray", with([](JpegSpec* s) {
         s->sof = 0xC1;
         s->components = {{1, 1, 1}};
     }), 200, {64, 48, 0, 0, 1, 1, 1}},
    {"progressive 640x480", with([](JpegSpec* s) {
         // For a progressive frame the scanner reports size and the progressive flag, while the
         // sampling and component words stay 0.
         s->sof = 0xC2;
         s->width = 640;
         s->height = 480;
     }), 200, {640, 480, 1, 0, 0, 0, 0}},
    {"junk before the image and fill bytes", with([](JpegSpec* s) { s->prefix = {0x00, 0xFF, 0xFF, 0x12}; }), 200,
     {64, 48, 0, 0, 2, 2, 3}},
    {"application segment", with([](JpegSpec* s) { s->appBytes = 500; }), 200, {64, 48, 0, 0, 2, 2, 3}},
    {"precision 12", with([](JpegSpec* s) { s->precision = 12; }), 201, {}},
    {"width 50001", with([](JpegSpec* s) { s->width = 50001; }), 201, {}},
    {"height 0", with([](JpegSpec* s) { s->height = 0; }), 201, {}},
    {"sampling factor 5", with([](JpegSpec* s) { s->components = {{1, 5, 1}}; }), 201, {}},
    {"restart length 5", with([](JpegSpec* s) {
         // The JPEG standard fixes the length of a restart interval segment at 4, so 5 makes it
         // malformed even though the interval itself is usable.
         s->restartInterval = 2;
         s->driLength = 5;
     }), 201, {}},
    {"no start of image", with([](JpegSpec* s) { s->soi = false; }), 201, {}},
};

}  // namespace

TEST(QuickJpegScan, FrameLayoutUpToTheFirstScan) {
    for (const ScanCase& c : kScanCases) {
        Bytes jpeg = jpegImage(c.spec);
        for (Kind kind : allKinds()) {
            SCOPED_TRACE(std::string(c.name) + " / " + kindName(kind));
            Input input(kind, jpeg);
            Window w(input.stream());
            // The zeros matter: words that a progressive frame leaves unwritten are compared with
            // 0.
            int32_t r[KAVROFENK_SCAN_WORDS] = {};
            ASSERT_EQ(FENKJ_SimpleParser(&w.sb, 8, r), c.status);
            if (c.status != 200) continue;
            for (int i = 0; i < KAVROFENK_SCAN_WORDS; ++i) EXPECT_EQ(r[i], c.words[i]) << "word " << i;

            ImageInfo info{};
            // The parser has already read from this same stream, so FENKJ_GetHInfo has to find the
            // image start again by itself. The window is not used after this point.
            ASSERT_EQ(FENKJ_GetHInfo(input.stream(), &info), 1);
            EXPECT_EQ(info.width, c.words[0]);
            EXPECT_EQ(info.height, c.words[1]);
            EXPECT_EQ(info.layoutFlag, c.words[2]);
            EXPECT_EQ(info.restartInterval, c.words[3]);
            EXPECT_EQ(info.maxH, c.words[4]);
            EXPECT_EQ(info.maxV, c.words[5]);
            EXPECT_EQ(info.componentCount, c.words[6]);
        }
    }
    int32_t r[KAVROFENK_SCAN_WORDS];
    Input input(Kind::CallerMemory, jpegImage(JpegSpec{}));
    Window w(input.stream());
    EXPECT_EQ(FENKJ_SimpleParser(&w.sb, 4, r), 201) << "mode must be 8 or 2";
}

TEST(QuickJpegScan, LongSegmentOfAFileIsPassedOverWithASeek) {
    JpegSpec spec;
    // The segment is longer than a block, so it cannot lie in the window as a whole and the
    // scanner has to go past the fetched bytes.
    spec.appBytes = 30000;
    Bytes jpeg = jpegImage(spec);
    for (Kind kind : allKinds()) {
        SCOPED_TRACE(kindName(kind));
        Input input(kind, jpeg);
        Window w(input.stream());
        int32_t r[KAVROFENK_SCAN_WORDS] = {};
        ASSERT_EQ(FENKJ_SimpleParser(&w.sb, 8, r), 200);
        EXPECT_EQ(r[KAVROFENK_SCAN_WIDTH], 64);
        EXPECT_EQ(r[KAVROFENK_SCAN_COMPONENTS], 3);
        if (kind == Kind::Callbacks) {
            // Only the callback source counts its skips. Exactly one means that the rest of the
            // segment was passed in a single move rather than piece by piece.
            EXPECT_EQ(input.callbacks().skips, 1);
        }
    }
}

TEST(QuickJpegScan, EndOfImageOffsetAndScanStartOffset) {
    JpegSpec spec;
    spec.scanBytes = 20000;
    Bytes jpeg = jpegImage(spec);
    for (Kind kind : allKinds()) {
        SCOPED_TRACE(kindName(kind));
        Input input(kind, jpeg);
        ImageInfo info{};
        // The result is the offset just behind the end-of-image marker, so for a lone image it
        // equals the total size. The walk also fills in the frame size.
        EXPECT_EQ(FENKJ_GetEOIOffset(input.stream(), &info), static_cast<int32_t>(jpeg.size()));
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 48);
    }
    // Bytes after the end-of-image marker are not counted; a scan from a later start offset works.
    Bytes twice = jpeg;
    twice.insert(twice.end(), jpeg.begin(), jpeg.end());
    Input input(Kind::CallerMemory, twice);
    ImageInfo info{};
    EXPECT_EQ(FENKJ_GetEOIOffset(input.stream(), &info), static_cast<int32_t>(jpeg.size()));
    info.jpegStart = static_cast<int32_t>(jpeg.size());
    // The offset counts from the start of the stream, not from jpegStart: for the second image it
    // is twice the size of one.
    EXPECT_EQ(FENKJ_GetEOIOffset(input.stream(), &info), static_cast<int32_t>(twice.size()));
    // Without the marker the walk fails.
    Bytes cut(jpeg.begin(), jpeg.end() - 2);
    Input truncated(Kind::CallerMemory, cut);
    EXPECT_EQ(FENKJ_GetEOIOffset(truncated.stream(), &info), 0);
}
