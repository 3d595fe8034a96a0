// The transcoder without oracles: geometry, frame placement, results and
// refusals, the byte-stream delivery and its equality with the file result.
#include <gtest/gtest.h>

#include <kavro_agif_decoder.h>
#include <kavro_agif_encoder.h>
#include <kavro_contact.h>
#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include "contact/contact_transcode.h"
#include "contact_fixtures.h"
#include "gif_blocks.h"
#include "test_support.h"

#include <climits>
#include <cstring>

namespace {

using kavro_contact::Geometry;
using kavro_contact::Region;
using namespace kavro_contact_test;

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> out;
    kavro_test::readFile(path, &out);
    return out;
}

// 0x3B is the GIF trailer byte. A byte-stream call that fails still hands back this one byte with
// a length of 1, so the tests below recognise failure by comparing content and not by a null
// pointer.
const std::vector<uint8_t> kFailureStream = {0x3B};

// The result of a byte-stream call, its length read after the call.
std::vector<uint8_t> streamOf(uint8_t* bytes, const int32_t* length) { return adopt(bytes, *length); }

// ---- geometry ---------------------------------------------------------------------

TEST(ContactGeometry, CoverWindowsOfTheWorkedCases) {
    // The shorter side is scaled down to the size and the window is centred along the longer one:
    // 640 x 480 at 200 gives 640 * 200 / 480 = 266.7, rounded to 267, and a left edge of (267 -
    // 200) / 2 = 33 after truncation. A picture whose shorter side is already below the size keeps
    // its scale, so 300 x 100 at 150 is only cut to 150 in width.
    struct Case {
        int w, h, size;
        Geometry expected;
    } cases[] = {
        {200, 100, 80, {160, 80, 40, 0, 80, 80}},
        {50, 40, 100, {50, 40, 0, 0, 50, 40}},
        {300, 100, 150, {300, 100, 75, 0, 150, 100}},
        {100, 200, 80, {80, 160, 0, 40, 80, 80}},
        {640, 480, 200, {267, 200, 33, 0, 200, 200}},
    };
    for (const Case& c : cases) {
        Geometry g;
        // A refusal ends the test here because g would hold no plan worth comparing. The message
        // names the case, since the table shares one line number.
        ASSERT_TRUE(kavro_contact::coverGeometry(c.w, c.h, c.size, &g)) << c.w << "x" << c.h << " @" << c.size;
        EXPECT_EQ(g.decodedWidth, c.expected.decodedWidth) << c.w << "x" << c.h << " @" << c.size;
        EXPECT_EQ(g.decodedHeight, c.expected.decodedHeight);
        EXPECT_EQ(g.left, c.expected.left);
        EXPECT_EQ(g.top, c.expected.top);
        EXPECT_EQ(g.width, c.expected.width);
        EXPECT_EQ(g.height, c.expected.height);
    }
}

// A size or side of zero is a refusal and does not mean the picture's own size; only the decoded
// size of a resize request gives 0 that meaning.
TEST(ContactGeometry, ZeroSizedWindowIsRefused) {
    Geometry g;
    EXPECT_FALSE(kavro_contact::coverGeometry(200, 100, 0, &g));
    EXPECT_FALSE(kavro_contact::coverGeometry(200, 100, -5, &g));
    EXPECT_FALSE(kavro_contact::planGeometry(200, 100, kavro_contact::rectRequest(0, 0, 0, 10), &g));
    EXPECT_FALSE(kavro_contact::planGeometry(200, 100, kavro_contact::rectRequest(0, 0, 10, 0), &g));
}

// The sums and the product have to be formed in 64 bits. In 32 bits INT32_MAX + 1 wraps to a
// negative right edge that would pass a test against 200, and 65536 * 65536 wraps to 0, which
// would pass the limit of 25,000,000 decoded pixels.
TEST(ContactGeometry, RectangleMustLieInsideTheDecodedPictureIn64Bits) {
    struct Case {
        kavro_contact::Request r;
        bool accepted;
        // Expected decoded size of an accepted request; the zeros of the refused cases are fillers
        // that the loop does not compare.
        int wd, hd;
    } cases[] = {
        {kavro_contact::rectRequest(150, 0, 50, 100), true, 200, 100},   // x + w = Wd
        {kavro_contact::rectRequest(151, 0, 50, 100), false, 0, 0},      // one more
        {kavro_contact::rectRequest(0, 60, 10, 40), true, 200, 100},     // y + h = Hd
        {kavro_contact::rectRequest(0, 60, 10, 41), false, 0, 0},
        {kavro_contact::rectRequest(-1, 0, 10, 10), false, 0, 0},
        {kavro_contact::rectRequest(0, -1, 10, 10), false, 0, 0},
        {kavro_contact::rectRequest(0, 0, -10, 10), false, 0, 0},
        {kavro_contact::rectRequest(INT32_MAX, 0, 1, 1), false, 0, 0},   // x + w wraps in 32 bits
        {kavro_contact::rectRequest(1, 0, INT32_MAX, 1), false, 0, 0},
        {kavro_contact::resizeRectRequest(0, 0, 150, 0, 50, 100), true, 200, 100},   // 0 x 0: own size
        {kavro_contact::resizeRectRequest(0, 300, 0, 250, 200, 50), true, 200, 300}, // own width, 300 rows
        {kavro_contact::resizeRectRequest(-4, 0, 0, 0, 1, 1), false, 0, 0},          // negative after the 0 rule
        {kavro_contact::resizeRectRequest(0, -1, 0, 0, 1, 1), false, 0, 0},
        {kavro_contact::resizeRectRequest(5000, 5000, 0, 0, 1, 1), true, 5000, 5000},     // 25,000,000
        {kavro_contact::resizeRectRequest(5000, 5001, 0, 0, 1, 1), false, 0, 0},          // one row more
        {kavro_contact::resizeRectRequest(65536, 65536, 0, 0, 1, 1), false, 0, 0},        // product wraps in 32 bits
    };
    for (const auto& c : cases) {
        Geometry g;
        const bool accepted = kavro_contact::planGeometry(200, 100, c.r, &g);
        EXPECT_EQ(accepted, c.accepted) << c.r.x << "," << c.r.y << " " << c.r.w << "x" << c.r.h << " in "
                                        << c.r.decodedWidth << "x" << c.r.decodedHeight;
        // With both flags tested, a wrong answer is reported once by the check above, and g is
        // read only where a plan was both expected and made.
        if (accepted && c.accepted) {
            EXPECT_EQ(g.decodedWidth, c.wd);
            EXPECT_EQ(g.decodedHeight, c.hd);
            EXPECT_EQ(g.left, c.r.x);
            EXPECT_EQ(g.width, c.r.w);
        }
    }
}

// calSize works in place: the frame's left turns into its position inside the window, the window's
// left into the offset at which reading the frame starts, and the last two arguments receive the
// visible size. For a frame at 120 of width 80 the position is 120 - 50 = 70, and the region stops
// at the window's right edge, 150 - 120 = 30.
TEST(ContactGeometry, CalSizeWorkedCases) {
    // Decoded width 200, window left 50, window width 100; the same along the
    // vertical axis with the values swapped in.
    struct Case {
        // The frame at 10 of width 30 ends at 40, left of the window, yet its expected region is
        // 30 with an offset of 40. The frame at 170, beyond the right edge, gets 0. A positive
        // region is therefore no proof of overlap; frameRegion, tested below, tells the cases
        // apart.
        int frameLeft, frameWidth, position, offset, region;
    } cases[] = {
        {0, 200, 0, 50, 100}, {80, 40, 30, 0, 40}, {120, 80, 70, 0, 30},
        {20, 60, 0, 30, 30},  {10, 30, 0, 40, 30}, {170, 30, 120, 0, 0},
    };
    for (const Case& c : cases) {
        // Fresh variables are needed in each round since the call overwrites its inputs. The
        // regions start at -1, a value no case expects, so a call that leaves them unwritten is
        // noticed.
        int32_t wl = 50, wt = 50, fl = c.frameLeft, ft = c.frameLeft, ww = 100, wh = 100;
        int32_t fw = c.frameWidth, fh = c.frameWidth, dw = 200, dh = 200, rw = -1, rh = -1;
        calSize(&wl, &wt, &fl, &ft, &ww, &wh, &fw, &fh, &dw, &dh, &rw, &rh);
        EXPECT_EQ(fl, c.position) << c.frameLeft << "," << c.frameWidth;
        EXPECT_EQ(wl, c.offset) << c.frameLeft << "," << c.frameWidth;
        EXPECT_EQ(rw, c.region) << c.frameLeft << "," << c.frameWidth;
        EXPECT_EQ(ft, c.position);
        EXPECT_EQ(wt, c.offset);
        EXPECT_EQ(rh, c.region);
        // The window and decoded sizes are passed by pointer too, but must come back unchanged.
        EXPECT_EQ(ww, 100);
        EXPECT_EQ(dw, 200);
    }
}

// The frame spans 150 to 250 in a picture 200 wide, so its width is cut to 50; a height of
// INT32_MAX is cut to the picture's 100 rows. The clipped sizes are written back through the
// frame's own pointers.
TEST(ContactGeometry, CalSizeClipsTheFrameToTheDecodedPictureWithoutOverflow) {
    int32_t wl = 0, wt = 0, fl = 150, ft = 0, ww = 100, wh = 100, fw = 100, fh = INT32_MAX, dw = 200, dh = 100;
    int32_t rw = 0, rh = 0;
    calSize(&wl, &wt, &fl, &ft, &ww, &wh, &fw, &fh, &dw, &dh, &rw, &rh);
    EXPECT_EQ(fw, 50);
    EXPECT_EQ(fh, 100);
    // The window ends at 100 and the frame starts at 150, so a plain difference would be -50; the
    // region must stop at zero.
    EXPECT_GE(rw, 0);
    EXPECT_EQ(rh, 100);
    calSize(nullptr, &wt, &fl, &ft, &ww, &wh, &fw, &fh, &dw, &dh, &rw, &rh);  // a null pointer: nothing happens
}

// For a frame that shares no pixel with the window, frameRegion sets whole and answers with the
// full window, 0 and 100 here, where calSize may give an empty or misleading region. An
// overlapping frame is moved to window coordinates: 80 to 120 becomes left 80 - 50 = 30 and width
// 40.
TEST(ContactGeometry, FrameRegionIsTheIntersectionOfFrameAndWindow) {
    // Window 100 x 100 at (50, 50) of a 200 x 200 picture.
    const Geometry g{200, 200, 50, 50, 100, 100};
    struct Case {
        int fl, fw;
        // Marks a lack of overlap, not full coverage: the frame from 0 to 200 fills the window and
        // still expects false.
        bool whole;
        int left, width;
    } cases[] = {
        {0, 200, false, 0, 100},  {80, 40, false, 30, 40}, {120, 80, false, 70, 30},
        {20, 60, false, 0, 30},   {10, 30, true, 0, 100},  // wholly left of the window (calSize says 30 wide)
        {170, 30, true, 0, 100},                            // wholly right
        {150, 50, true, 0, 100},                            // touching the right edge only
        {190, 40, true, 0, 100},                            // beyond the picture
    };
    for (const Case& c : cases) {
        // The same values go in for both axes, and the window is square and placed alike on both,
        // so one pair of expected numbers serves left and top, width and height.
        const Region r = kavro_contact::frameRegion(g, c.fl, c.fl, c.fw, c.fw);
        EXPECT_EQ(r.whole, c.whole) << c.fl << "," << c.fw;
        EXPECT_EQ(r.left, c.left) << c.fl << "," << c.fw;
        EXPECT_EQ(r.top, c.left);
        EXPECT_EQ(r.width, c.width) << c.fl << "," << c.fw;
        EXPECT_EQ(r.height, c.width);
    }
}

// ---- the byte-stream delivery ------------------------------------------------------

class Recorder final : public kavro_contact::ChunkWriter {
public:
    // Keeps the size of each accepted call as well as the joined bytes, because the chunk
    // boundaries are part of what is tested. A refused call is left out of both.
    bool write(const uint8_t* bytes, int32_t length) override {
        // Counts down to the call that is to fail, 0 being the first. The default of -1 only moves
        // further from zero, so such a recorder accepts the calls these tests make.
        if (failAt-- == 0) return false;
        sizes.push_back(length);
        stream.insert(stream.end(), bytes, bytes + length);
        return true;
    }
    std::vector<int32_t> sizes;
    std::vector<uint8_t> stream;
    int failAt = -1;
};

// The held bytes carry no trailer; deliverStream adds it as a last write of one byte. 2,500,000
// bytes therefore arrive as two full chunks, a rest of 500,000 and then 1.
TEST(ContactStream, ChunksOfAMillionBytesThenTheRestThenTheTrailer) {
    std::vector<uint8_t> held(14000001);
    // i * 31 alone repeats after 256 bytes. Adding i >> 20 shifts the pattern every 1,048,576
    // bytes, so a chunk taken from the wrong place is less likely to look right.
    for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<uint8_t>(i * 31 + (i >> 20));
    {
        Recorder r;
        ASSERT_TRUE(kavro_contact::deliverStream(held.data(), 2500000, r));
        EXPECT_EQ(r.sizes, (std::vector<int32_t>{1000000, 1000000, 500000, 1}));
        ASSERT_EQ(r.stream.size(), 2500001u);
        EXPECT_TRUE(std::equal(held.begin(), held.begin() + 2500000, r.stream.begin()));
        EXPECT_EQ(r.stream.back(), 0x3B);
    }
    {
        Recorder r;
        // 14,000,000 is the largest length still delivered whole. It divides evenly into 14
        // chunks, and the rest is then written with length 0, so a ChunkWriter must accept an
        // empty write before the trailer.
        ASSERT_TRUE(kavro_contact::deliverStream(held.data(), 14000000, r));
        std::vector<int32_t> expected(14, 1000000);
        expected.push_back(0);
        expected.push_back(1);
        EXPECT_EQ(r.sizes, expected);
        EXPECT_EQ(r.stream.size(), 14000001u);
    }
}

// One byte above the limit replaces the whole stream with an empty write and the trailer. The call
// still returns true, because the failure stream itself was delivered; a false result is kept for
// a writer that refuses.
TEST(ContactStream, StreamBeyondTheCapIsTheOneByteFailureStreamNeverACutOne) {
    std::vector<uint8_t> held(14000001, 0x47);
    Recorder r;
    ASSERT_TRUE(kavro_contact::deliverStream(held.data(), 14000001, r));
    EXPECT_EQ(r.sizes, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(r.stream, kFailureStream);
}

TEST(ContactStream, MissingHeldBytesAreNeverCopiedFromNull) {
    // A sink whose grow failed keeps its count but has lost its buffer.
    Recorder r;
    // The count alone is not enough to start copying: 3,000,000 with a null pointer gives the
    // failure stream, the same as a null pointer with 0.
    ASSERT_TRUE(kavro_contact::deliverStream(nullptr, 3000000, r));
    EXPECT_EQ(r.stream, kFailureStream);
    Recorder none;
    ASSERT_TRUE(kavro_contact::deliverStream(nullptr, 0, none));
    EXPECT_EQ(none.stream, kFailureStream);
}

// 1,500,000 bytes take three writes, 1,000,000, 500,000 and the trailer, so failing at 0, 1 and 2
// hits them in turn. A refused trailer makes the delivery fail too.
TEST(ContactStream, FailedChunkWriteIsReported) {
    std::vector<uint8_t> held(1500000, 1);
    for (int at = 0; at < 3; ++at) {
        Recorder r;
        r.failAt = at;
        EXPECT_FALSE(kavro_contact::deliverStream(held.data(), 1500000, r)) << at;
    }
}

// ---- transcodes --------------------------------------------------------------------

struct Transcodes : ::testing::Test {
    kavro_test::TempDir dir;
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.file(name);
        kavro_test::writeFile(path, bytes.data(), bytes.size());
        return path;
    }
};

TEST_F(Transcodes, JpegCoverGivesOneWindowFrameOfASecondWithoutLoop) {
    const std::string src = write("in.jpg", grayJpeg(200, 100));
    const std::string dst = dir.file("out.gif");
    // Success is reported by source type: 1 for a JPEG here, 3 for a GIF in the tests below. 0 is
    // the failure value.
    ASSERT_EQ(makeContactAGIF(src.c_str(), dst.c_str(), 80), 1);
    const kavro_test::GifBlocks b = kavro_test::parseGifBlocks(fileBytes(dst));
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.screenWidth, 80);
    EXPECT_EQ(b.screenHeight, 80);
    // A still image is written without a repeat, which the parser reports as -1; the GIF source
    // further down yields 0 instead.
    EXPECT_EQ(b.loopCount, -1);
    ASSERT_EQ(b.frames.size(), 1u);
    // GIF delays count hundredths of a second, so 100 is one second.
    EXPECT_EQ(b.frames[0].delay, 100);
    EXPECT_EQ(b.frames[0].width, 80);
    EXPECT_EQ(b.frames[0].height, 80);
    EXPECT_EQ(b.frames[0].left, 0);
    EXPECT_EQ(b.frames[0].top, 0);
}

TEST_F(Transcodes, JpegContactFarBelowHalfTheSource) {
    const std::vector<uint8_t> jpeg = grayJpeg(640, 480);
    const std::string src = write("in.jpg", jpeg);
    const std::string dst = dir.file("out.gif");
    ASSERT_EQ(makeContactAGIF(src.c_str(), dst.c_str(), 80), 1);  // decoded at 107 x 80
    const kavro_test::GifBlocks b = kavro_test::parseGifBlocks(fileBytes(dst));
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.screenWidth, 80);
    EXPECT_EQ(b.screenHeight, 80);
    int32_t n = 0;
    // The buffer call gets the same JPEG and quantiser flag 0, the setting that matches the file
    // functions, so the two results can be compared byte for byte.
    EXPECT_EQ(streamOf(KavroContactBuffer(jpeg.data(), static_cast<int32_t>(jpeg.size()), 80, 0, &n), &n), fileBytes(dst));
    // 160 x 120 is a quarter of the source on each side; the rectangle ends at 40 + 80 = 120 and
    // 30 + 60 = 90, inside it.
    ASSERT_EQ(makeContactResizeAGIFwithRect(src.c_str(), dst.c_str(), 160, 120, 40, 30, 80, 60), 1);
    EXPECT_EQ(kavro_test::parseGifBlocks(fileBytes(dst)).screenWidth, 80);
}

// The size is an upper bound for the window and no reason to enlarge: 50 x 40 at 100 stays 50 x
// 40. With 300 x 100 at 150 only the long side is cut, which gives a window that is not square.
TEST_F(Transcodes, ImagesSmallerThanTheSquareKeepTheirScale) {
    const std::string dst = dir.file("out.gif");
    const std::string small = write("small.jpg", grayJpeg(50, 40));
    ASSERT_EQ(makeContactAGIF(small.c_str(), dst.c_str(), 100), 1);
    kavro_test::GifBlocks b = kavro_test::parseGifBlocks(fileBytes(dst));
    EXPECT_EQ(b.screenWidth, 50);
    EXPECT_EQ(b.screenHeight, 40);
    const std::string wide = write("wide.jpg", grayJpeg(300, 100));
    ASSERT_EQ(makeContactAGIF(wide.c_str(), dst.c_str(), 150), 1);
    b = kavro_test::parseGifBlocks(fileBytes(dst));
    EXPECT_EQ(b.screenWidth, 150);
    EXPECT_EQ(b.screenHeight, 100);
}

TEST_F(Transcodes, RectangleAtTheRightEdgeIsAcceptedOnePixelMoreRefused) {
    const std::string src = write("in.gif", panningGif(120, 90, 2));
    const std::string dst = dir.file("out.gif");
    // 70 + 50 = 120 and 40 + 50 = 90 meet the picture's right and bottom edges exactly, which
    // still fits.
    EXPECT_EQ(makeContactAGIFwithRect(src.c_str(), dst.c_str(), 70, 40, 50, 50), 3);
    EXPECT_TRUE(fileExists(dst));
    // The refused calls share a destination that no accepted call writes, so one check at the end
    // shows that none of them left a file there.
    const std::string refused = dir.file("refused.gif");
    EXPECT_EQ(makeContactAGIFwithRect(src.c_str(), refused.c_str(), 71, 40, 50, 50), 0);
    EXPECT_EQ(makeContactAGIFwithRect(src.c_str(), refused.c_str(), 70, 41, 50, 50), 0);
    EXPECT_EQ(makeContactAGIFwithRect(src.c_str(), refused.c_str(), -1, 0, 50, 50), 0);
    EXPECT_EQ(makeContactAGIFwithRect(src.c_str(), refused.c_str(), 0, 0, 0, 50), 0);
    EXPECT_EQ(makeContactResizeAGIFwithRect(src.c_str(), refused.c_str(), -120, 0, 0, 0, 50, 50), 0);
    EXPECT_EQ(makeContactAGIF(src.c_str(), refused.c_str(), 0), 0);
    EXPECT_FALSE(fileExists(refused));
}

// 0 x 0 stands for the source's own size, so both calls must arrive at the same geometry. Equal
// bytes over three frames also show that the two paths encode with the same settings.
TEST_F(Transcodes, ResizeWithZeroSizeIsTheRectangleTranscode) {
    const std::string src = write("in.gif", panningGif(120, 90, 3));
    const std::string a = dir.file("a.gif"), b = dir.file("b.gif");
    ASSERT_EQ(makeContactAGIFwithRect(src.c_str(), a.c_str(), 10, 20, 60, 50), 3);
    ASSERT_EQ(makeContactResizeAGIFwithRect(src.c_str(), b.c_str(), 0, 0, 10, 20, 60, 50), 3);
    EXPECT_EQ(fileBytes(a), fileBytes(b));
}

// The specified delays are in milliseconds and the parsed ones in hundredths, hence 70 and 7. The
// second frame moves from (40, 20) to (10, 10) by the window's origin. The third covers 50 x 30
// from the screen's corner, of which 50 - 30 and 30 - 10 leave 20 x 20.
TEST_F(Transcodes, GifFramesKeepDelayDisposalAndTheirPlaceInTheWindow) {
    // Screen 160 x 120, window 100 x 100 at (30, 10).
    const std::vector<GifFrameSpec> frames = {
        {0, 0, 160, 120, 70, 1, 1},    // whole screen: the whole window
        {40, 20, 30, 40, 120, 2, 2},   // inside the window
        {0, 0, 50, 30, 200, 3, 3},     // across the window's top left corner
        {140, 0, 20, 120, 90, 2, 4},   // wholly right of the window
    };
    const std::string src = write("in.gif", makeGif(160, 120, frames));
    const std::string dst = dir.file("out.gif");
    ASSERT_EQ(makeContactAGIFwithRect(src.c_str(), dst.c_str(), 30, 10, 100, 100), 3);
    const kavro_test::GifBlocks b = kavro_test::parseGifBlocks(fileBytes(dst));
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.screenWidth, 100);
    EXPECT_EQ(b.screenHeight, 100);
    ASSERT_EQ(b.frames.size(), 4u);
    // The last frame starts at 140, past the window's right edge at 130. It must still appear, or
    // its 90 ms would drop out of the timing, and it comes out as a whole window with disposal 1
    // in place of its own 2.
    struct Expected {
        int left, top, width, height, delay, disposal;
    } expected[] = {
        {0, 0, 100, 100, 7, 1}, {10, 10, 30, 40, 12, 2}, {0, 0, 20, 20, 20, 3}, {0, 0, 100, 100, 9, 1},
    };
    for (size_t i = 0; i < 4; ++i) {
        const auto& f = b.frames[i];
        const Expected& e = expected[i];
        EXPECT_EQ(f.left, e.left) << i;
        EXPECT_EQ(f.top, e.top) << i;
        EXPECT_EQ(f.width, e.width) << i;
        EXPECT_EQ(f.height, e.height) << i;
        EXPECT_EQ(f.delay, e.delay) << i;
        // Disposal sits in bits 2 to 4 of the graphic control extension's packed byte.
        EXPECT_EQ((f.controlPacked >> 2) & 7, e.disposal) << i;
    }
    // 0 in the loop extension means repeating without end.
    EXPECT_EQ(b.loopCount, 0);
}

TEST_F(Transcodes, FrameCountBeyondTheFramesFoundStopsAtTheLast) {
    // The decoder stops at a frame whose data ends the file; detection counts
    // the images it sees start.
    std::vector<uint8_t> gif = panningGif(64, 48, 3);
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, gif.data(), static_cast<int32_t>(gif.size()),
                                         KAVROFENK_FORMAT_RGBA8888, 0);
    ImageInfo info{};
    ASSERT_EQ(KAVROFENK_Parser(d, &info), KAVROFENK_IMAGE_AGIF);
    EXPECT_EQ(info.frameCount, 3);
    KAVROFENK_DestroyDecInfo(d);
    // Cut the file inside the last frame: find the cut at which detection
    // still counts 3 frames while the decoder ends after fewer.
    bool checked = false;
    // Starts two bytes short of the full file and goes back towards the middle, stopping at the
    // first cut that qualifies.
    for (size_t cut = gif.size() - 2; cut > gif.size() / 2 && !checked; --cut) {
        std::vector<uint8_t> part(gif.begin(), gif.begin() + static_cast<long>(cut));
        d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, part.data(), static_cast<int32_t>(part.size()),
                                    KAVROFENK_FORMAT_RGBA8888, 0);
        ImageInfo i2{};
        const ImageType type = KAVROFENK_Parser(d, &i2);
        // r starts at 1, the value that keeps the loop going; the limit of 10 ends it should the
        // decoder go on returning 1.
        int decoded = 0, r = 1;
        std::vector<uint32_t> px(64 * 48);
        while (type != 0 && r == 1 && decoded < 10) {
            r = KAVROFENKI_DecodeAGIF(d, px.data(), 64, 48);
            // A result other than 0 counts as a frame, so the one that ends the loop with 3 is
            // included.
            if (r != 0) ++decoded;
        }
        // The GIF state is reached through the handle, so it has to be released before the handle
        // itself.
        KAVROFENKI_DeleteGIFInfo(d);
        KAVROFENK_DestroyDecInfo(d);
        // A usable cut is one where the file is recognised, the decoder ends on 3 and detection
        // counted more frames than were decoded. With equal counts the transcoder would have no
        // early end to handle.
        if (type == 0 || r != 3 || decoded >= i2.frameCount) continue;
        int32_t length = 0;
        const std::vector<uint8_t> out =
            streamOf(KavroContactRectBuffer(part.data(), static_cast<int32_t>(part.size()), 1, 0, 0, 64, 48, &length),
                  &length);
        const kavro_test::GifBlocks b = kavro_test::parseGifBlocks(out);
        ASSERT_TRUE(b.ok) << b.error;
        // The result must hold the number of frames decoded, not the larger count that detection
        // announced.
        EXPECT_EQ(static_cast<int>(b.frames.size()), decoded) << "cut " << cut;
        checked = true;
    }
    // Skipping keeps a search without a usable cut from passing as if the comparison had run.
    if (!checked) GTEST_SKIP() << "no cut makes detection count more frames than the decoder finds";
}

// Three pairs of calls cover the square, the rectangle and the resized rectangle. The streams use
// flag 0 because the file functions take no quantiser argument, and the bytes can match only with
// the same quantiser on both sides.
TEST_F(Transcodes, StreamEqualsTheFileByteForByte) {
    const std::vector<uint8_t> jpeg = grayJpeg(200, 100);
    const std::vector<uint8_t> gif = makeGif(160, 120, {{0, 0, 160, 120, 70, 1, 1}, {40, 20, 30, 40, 120, 2, 2}});
    const std::string jsrc = write("in.jpg", jpeg), gsrc = write("in.gif", gif);
    const std::string dst = dir.file("out.gif");
    int32_t n = 0;
    ASSERT_EQ(makeContactAGIF(jsrc.c_str(), dst.c_str(), 80), 1);
    EXPECT_EQ(streamOf(KavroContactBuffer(jpeg.data(), static_cast<int32_t>(jpeg.size()), 80, 0, &n), &n), fileBytes(dst));
    ASSERT_EQ(makeContactAGIFwithRect(gsrc.c_str(), dst.c_str(), 30, 10, 100, 100), 3);
    EXPECT_EQ(streamOf(KavroContactRectBuffer(gif.data(), static_cast<int32_t>(gif.size()), 0, 30, 10, 100, 100, &n), &n),
              fileBytes(dst));
    // The 160 x 120 source is decoded at half size; the rectangle ends at 75 and 55, inside 80 x
    // 60.
    ASSERT_EQ(makeContactResizeAGIFwithRect(gsrc.c_str(), dst.c_str(), 80, 60, 5, 5, 70, 50), 3);
    EXPECT_EQ(streamOf(KavroContactRectResizeBuffer(gif.data(), static_cast<int32_t>(gif.size()), 0, 80, 60, 5, 5, 70,
                                                 50, &n),
                    &n),
              fileBytes(dst));
}

// The window of a JPEG encoded directly with the encoder, Wu or NeuQuant.
std::vector<uint8_t> directEncode(const std::vector<uint8_t>& jpeg, const Geometry& g, bool neuQuant) {
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                         KAVROFENK_FORMAT_RGBA8888, 0x3000);
    ImageInfo info{};
    KAVROFENK_Parser(d, &info);
    std::vector<uint8_t> picture(static_cast<size_t>(g.decodedWidth) * g.decodedHeight * 4);
    EXPECT_EQ(KAVROFENK_DecodeJPEG(d, picture.data(), g.decodedWidth, g.decodedHeight), 1);
    KAVROFENK_DestroyDecInfo(d);
    std::vector<uint8_t> window;
    for (int y = 0; y < g.height; ++y) {
        // Rows lie the decoded width apart, not the window's. For {160, 80, 40, 0, 80, 80} the
        // first row starts at byte 40 * 4 = 160, and 320 of each row's 640 bytes are copied.
        const uint8_t* row = &picture[(static_cast<size_t>(g.top + y) * g.decodedWidth + g.left) * 4];
        window.insert(window.end(), row, row + static_cast<size_t>(g.width) * 4);
    }
    AGIFEncHandle h;
    KavroAGIFEncInitHandle(&h);
    // These settings have to mirror the transcoder's for a still image, since the caller compares
    // bytes: 1000 ms is the delay of 100 hundredths seen in the JPEG test.
    KavroAGIFEncSetDelay(&h, 1000);
    KavroAGIFEncSetDispose(&h, 0);
    // Setting a quality is what selects NeuQuant; a handle left without one encodes with Wu.
    if (neuQuant) KavroAGIFEncSetQuality(&h, 10);
    KavroAGIFEncSetWriteFunc(&h, 2);
    KavroAGIFEncStartArray(&h);
    KavroAGIFEncSetSize(&h, g.width, g.height);
    KavroAGIFEncSetGlobalSize(&h, g.width, g.height);
    KavroAGIFEncAddFrame(&h, window.data(), KAVRO_AGIF_FORMAT_RGBA_8888, g.width, g.height);
    int32_t n = 0;
    // The finishing call fills n. streamOf takes its address and not its value, because the order
    // in which arguments are evaluated is not fixed and a plain n could be read while still 0.
    return streamOf(KavroAGIFEncFinishArray(&h, &n, 1), &n);
}

TEST_F(Transcodes, QuantiserFlagOneUsesWuAndZeroNeuQuant) {
    const std::vector<uint8_t> jpeg = grayJpeg(200, 100);
    Geometry g;
    ASSERT_TRUE(kavro_contact::coverGeometry(200, 100, 80, &g));
    int32_t n = 0;
    const std::vector<uint8_t> wu = streamOf(KavroContactBuffer(jpeg.data(), static_cast<int32_t>(jpeg.size()), 80, 1, &n), &n);
    const std::vector<uint8_t> nq = streamOf(KavroContactBuffer(jpeg.data(), static_cast<int32_t>(jpeg.size()), 80, 0, &n), &n);
    EXPECT_EQ(wu, directEncode(jpeg, g, false));
    EXPECT_EQ(nq, directEncode(jpeg, g, true));
    // Shows that this picture tells the two quantisers apart; if both gave the same bytes, the
    // equalities above would say nothing about the flag.
    EXPECT_NE(wu, nq);
}

// The causes differ: unrecognised bytes, no length, a null source, an empty window, a rectangle
// outside the 64 x 48 picture and a decoded size over the pixel limit. The caller must see the
// same single byte for them.
TEST_F(Transcodes, JunkEmptyOrRefusedInputGivesTheOneByteStream) {
    const std::vector<uint8_t> junk(300, 0x5A);
    const std::vector<uint8_t> gif = panningGif(64, 48, 2);
    const int32_t gn = static_cast<int32_t>(gif.size());
    int32_t n = 0;
    EXPECT_EQ(streamOf(KavroContactBuffer(junk.data(), 300, 50, 0, &n), &n), kFailureStream);
    EXPECT_EQ(streamOf(KavroContactBuffer(gif.data(), 0, 50, 0, &n), &n), kFailureStream);
    EXPECT_EQ(streamOf(KavroContactBuffer(nullptr, 100, 50, 0, &n), &n), kFailureStream);
    EXPECT_EQ(streamOf(KavroContactBuffer(gif.data(), gn, 0, 0, &n), &n), kFailureStream);
    EXPECT_EQ(streamOf(KavroContactRectBuffer(gif.data(), gn, 0, -1, 0, 10, 10, &n), &n), kFailureStream);
    EXPECT_EQ(streamOf(KavroContactRectBuffer(gif.data(), gn, 0, 0, 0, 65, 10, &n), &n), kFailureStream);
    EXPECT_EQ(streamOf(KavroContactRectResizeBuffer(gif.data(), gn, 0, 5000, 5001, 0, 0, 10, 10, &n), &n), kFailureStream);
    // Only the first bytes count: a length that stops inside the header.
    EXPECT_EQ(streamOf(KavroContactBuffer(gif.data(), 10, 50, 0, &n), &n), kFailureStream);
}

// The requested windows would fit a 40 x 30 picture, so the geometry cannot be the cause of the
// refusal.
TEST_F(Transcodes, PngOrBmpSourceReturnsZeroAndWritesNoFile) {
    const std::string dst = dir.file("out.gif");
    for (const std::vector<uint8_t>& bytes : {pngHeader(40, 30), bmpHeader(40, 30)}) {
        const std::string src = write("in.bin", bytes);
        EXPECT_EQ(makeContactAGIF(src.c_str(), dst.c_str(), 20), 0);
        EXPECT_EQ(makeContactAGIFwithRect(src.c_str(), dst.c_str(), 0, 0, 10, 10), 0);
        EXPECT_FALSE(fileExists(dst));
        int32_t n = 0;
        EXPECT_EQ(streamOf(KavroContactBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), 20, 0, &n), &n),
                  kFailureStream);
    }
    // A missing source and a null path end like an unsupported type: 0, and nothing at the
    // destination.
    EXPECT_EQ(makeContactAGIF(dir.file("missing.jpg").c_str(), dst.c_str(), 20), 0);
    EXPECT_EQ(makeContactAGIF(nullptr, dst.c_str(), 20), 0);
    EXPECT_FALSE(fileExists(dst));
}

// The sources are valid, so the 0 comes from the output side: a folder that does not exist, or a
// null path. The GIF call repeats this for a source of several frames.
TEST_F(Transcodes, UncreatableDestinationIsAFailure) {
    const std::string src = write("in.jpg", grayJpeg(64, 48));
    EXPECT_EQ(makeContactAGIF(src.c_str(), dir.file("no/such/folder/out.gif").c_str(), 32), 0);
    EXPECT_EQ(makeContactAGIF(src.c_str(), nullptr, 32), 0);
    const std::string gif = write("in.gif", panningGif(64, 48, 3));
    EXPECT_EQ(makeContactAGIFwithRect(gif.c_str(), dir.file("no/such/out.gif").c_str(), 0, 0, 10, 10), 0);
}

TEST_F(Transcodes, ResizedGifOfAnotherAspectKeepsItsRowsAtTheDecoderPitch) {
    // A 200 x 100 GIF asked at 100 x 100: the decoder fits it to 100 x 50 and
    // writes its rows 100 pixels apart; the window shows that picture unsheared.
    const std::vector<uint8_t> gif = makeGif(200, 100, {{0, 0, 200, 100, 50, 1, 9}});
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, gif.data(), static_cast<int32_t>(gif.size()),
                                         KAVROFENK_FORMAT_RGBA8888, 0x3000);
    ImageInfo info{};
    ASSERT_NE(KAVROFENK_Parser(d, &info), 0u);
    // Sized for the full 100 x 100 asked for, although the fitted picture fills only the upper 50
    // rows; the rest starts as zeros.
    std::vector<uint8_t> picture(100 * 100 * 4, 0);
    ASSERT_NE(KAVROFENKI_DecodeAGIF(d, reinterpret_cast<uint32_t*>(picture.data()), 100, 100), 0);
    KAVROFENKI_DeleteGIFInfo(d);
    KAVROFENK_DestroyDecInfo(d);
    int32_t n = 0;
    // The window's 60 rows reach 10 below the fitted picture. That is accepted because the
    // rectangle is checked against the requested 100 x 100, not against the fitted 100 x 50.
    const std::vector<uint8_t> out =
        streamOf(KavroContactRectResizeBuffer(gif.data(), static_cast<int32_t>(gif.size()), 1, 100, 100, 0, 0, 100, 60, &n), &n);
    // Decode the result with the library's own decoder and compare rows.
    DecInfo* r = KavroAGIFDecInitByteArrayHandle(out.data(), static_cast<int32_t>(out.size()));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(KavroAGIFDecGetWidth(r), 100);
    ASSERT_EQ(KavroAGIFDecGetHeight(r), 60);
    std::vector<uint32_t> shown(100 * 60);
    ASSERT_NE(KavroAGIFDecDecodeFrame(r, shown.data(), 100, 60), 0);
    KavroAGIFDecFinish(r);
    double sum = 0;
    // Only the 50 rows that hold picture are compared; rows 50 to 59 of the window lie below it.
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            const uint8_t* e = &picture[(static_cast<size_t>(y) * 100 + x) * 4];
            const uint8_t* a = reinterpret_cast<const uint8_t*>(&shown[static_cast<size_t>(y) * 100 + x]);
            // Reducing to a palette changes colours, so exact equality cannot be asked. The
            // squared error is averaged over the three colour channels without alpha, 100 * 50 * 3
            // = 15,000 values; a wrong pitch would shift the rows and drive it up.
            for (int c = 0; c < 3; ++c) sum += (e[c] - a[c]) * (e[c] - a[c]);
        }
    }
    const double mse = sum / (100.0 * 50 * 3);
    EXPECT_LT(mse, 40.0);  // Wu on this content: well under 40; sheared rows give thousands
}

}  // namespace
