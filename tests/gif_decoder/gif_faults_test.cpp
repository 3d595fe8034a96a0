// Sound behaviour where a literal reading of the decoder's design would
// crash, hang, read or write out of bounds, or show stale data: each test
// is named after the behaviour it holds.
#include "gif_model.h"

#include <algorithm>
#include "test_support.h"

#include <gif_decoder/gif_decoder_info.h>
#include <gtest/gtest.h>
#include <kavro_agif_decoder.h>
#include <kavro_internal/agif_sample_size.h>

using gif_test::Doc;
using gif_test::Frame;

namespace {

// Two frames: a full-screen one of colour 1 and then `second`.
Doc overPlainFrame(int w, int h, const Frame& second) {
    Doc doc = gif_test::screen(w, h, 4, 2);
    Frame first = gif_test::controlled(gif_test::patternFrame(0, 0, w, h, 1, 0), 1);
    std::fill(first.pixels.begin(), first.pixels.end(), 1);
    doc.frames.push_back(first);
    doc.frames.push_back(second);
    return doc;
}

uint32_t colour(const Doc& doc, int i) {
    const gif_test::Rgb c = doc.globalTable[size_t(i)];
    return 0xFF000000u | uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | (c.r & 0xFE);
}

}  // namespace

TEST(GifFaults, ZeroWidthFrameIsRefusedWithoutLooping) {
    Frame empty = gif_test::controlled(gif_test::patternFrame(0, 0, 0, 5, 4, 1), 1);
    empty.pixels = {1, 2, 3};
    Doc doc = overPlainFrame(8, 6, empty);
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(2, 2, 3, 3, 4, 7), 1));
    gif_test::Decoded r = gif_test::decodeAll(gif_test::write(doc), 8, 6, 0, 10);
    // The refused frame is reported (more frames follow) and the next one decodes.
    ASSERT_EQ(r.results, (std::vector<int>{1, 1, 3}));
    EXPECT_EQ(r.frames[1], r.frames[0]);
    Doc without = doc;
    without.frames.erase(without.frames.begin() + 1);
    EXPECT_EQ(r.frames[2], gif_test::compose(without)[1]);
    // As the last frame it fails the call.
    doc.frames.pop_back();
    r = gif_test::decodeAll(gif_test::write(doc), 8, 6, 0, 10);
    EXPECT_EQ(r.results, (std::vector<int>{1, 0}));
}

TEST(GifFaults, RowLoopStopsAtTheFrameHeight) {
    // The data holds many more rows than the frame's height, in long runs:
    // one code's string then spans several rows, and rows past the frame's
    // last must not be written.
    for (int index : {2, 3}) {
        Frame tall = gif_test::controlled(gif_test::patternFrame(1, 1, 2, 6, 4, 3), 1);
        tall.pixels.assign(80, uint8_t(index));
        Frame shown = tall;
        shown.pixels.resize(12);
        const Doc doc = overPlainFrame(5, 8, tall), expected = overPlainFrame(5, 8, shown);
        EXPECT_EQ(gif_test::compareWithModel(gif_test::write(doc), expected, 5, 8, 0), "");
    }
}

TEST(GifFaults, StrayImageSeparatorInLeftoverDataIsNotAFrame) {
    // After its end code the frame's data goes on with sub-blocks that look
    // like an image descriptor; they belong to the frame and are passed over.
    Frame second = gif_test::controlled(gif_test::patternFrame(0, 0, 4, 4, 4, 5), 1);
    second.extraSubBlocks = {{0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x4C, 0x01},
                             {0x2C, 1, 0, 1, 0, 1, 0, 1, 0, 0, 2}};
    Doc doc = overPlainFrame(6, 6, second);
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(3, 3, 3, 3, 4, 6), 1));
    EXPECT_EQ(gif_test::compareWithModel(gif_test::write(doc), doc, 6, 6, 0), "");
}

TEST(GifFaults, FileCutInsideLeftoverDataHasNoPhantomFrame) {
    // As above, but the file ends inside the sub-block that looks like an
    // image descriptor: the input is over, and its bytes are not a frame.
    Frame second = gif_test::controlled(gif_test::patternFrame(0, 0, 4, 4, 4, 5), 1);
    const std::vector<uint8_t> lookalike = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x4C, 0x01};
    second.extraSubBlocks = {lookalike};
    const Doc doc = overPlainFrame(6, 6, second);
    std::vector<uint8_t> bytes = gif_test::write(doc);
    std::vector<uint8_t> marker = {uint8_t(lookalike.size())};
    marker.insert(marker.end(), lookalike.begin(), lookalike.end());
    auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    ASSERT_NE(at, bytes.end());
    for (size_t keep : {size_t(11), size_t(13), size_t(14)}) {
        std::vector<uint8_t> cut(bytes.begin(), at + std::ptrdiff_t(keep));
        gif_test::Decoded r = gif_test::decodeAll(cut, 6, 6, 0, 10);
        ASSERT_EQ(r.results, (std::vector<int>{1, 3})) << "cut after " << keep << " bytes of the sub-block";
        EXPECT_EQ(r.frames[1], gif_test::compose(doc)[1]);
    }
}

TEST(GifFaults, EmptySubBlockBeforeAllPixelsEndsTheFrame) {
    // The second frame's data stops after 9 of its 16 pixels, with no end
    // code: its terminator ends it. Only the 9 decoded pixels are shown and
    // the frame after it decodes.
    Frame cut = gif_test::controlled(gif_test::patternFrame(1, 1, 4, 4, 4, 8), 1);
    cut.pixels.resize(9);
    cut.endCode = false;
    Doc doc = overPlainFrame(6, 6, cut);
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(0, 3, 2, 2, 4, 9), 1));
    gif_test::Decoded r = gif_test::decodeAll(gif_test::write(doc), 6, 6);
    ASSERT_EQ(r.results, (std::vector<int>{1, 1, 3}));
    Doc whole = doc;
    std::vector<uint8_t>& shown = whole.frames[1].pixels;
    for (int i = 0; i < 16; ++i) {
        const uint32_t got = r.frames[1][size_t((1 + i / 4) * 6 + 1 + i % 4)];
        if (i < 9) {
            EXPECT_EQ(got, colour(doc, shown[size_t(i)])) << "pixel " << i;
        } else if (i < 11 && got == colour(doc, 0)) {
            // The last data byte's padding bits can hold up to two codes of
            // index 0; they are decoded pixels too.
            shown.push_back(0);
        } else {
            EXPECT_EQ(got, colour(doc, 1)) << "pixel " << i << " was never decoded";
            shown.push_back(1);  // shows the canvas
        }
    }
    EXPECT_EQ(r.frames[2], gif_test::compose(whole)[2]);
}

TEST(GifFaults, OnlyDecodedPixelsAreComposed) {
    // An end code after 6 pixels of a 4-wide frame: the rest of its second
    // row shows the canvas, not indices left from the first row.
    Frame early = gif_test::controlled(gif_test::patternFrame(0, 0, 4, 3, 4, 4), 1);
    early.pixels = {2, 3, 2, 3, 0, 2};
    const Doc doc = overPlainFrame(4, 3, early);
    gif_test::Decoded r = gif_test::decodeAll(gif_test::write(doc), 4, 3);
    ASSERT_EQ(r.results, (std::vector<int>{1, 3}));
    const uint32_t c1 = colour(doc, 1);
    const std::vector<uint32_t> want = {colour(doc, 2), colour(doc, 3), colour(doc, 2), colour(doc, 3),
                                        colour(doc, 0), colour(doc, 2), c1, c1, c1, c1, c1, c1};
    EXPECT_EQ(r.frames[1], want);

    // A file cut inside a frame's data shows the rows decoded before the
    // cut; the rest is the canvas, and the frame ends the animation cleanly.
    Frame big = gif_test::controlled(gif_test::patternFrame(0, 0, 64, 64, 4, 12), 1);
    const Doc longer = overPlainFrame(64, 64, big);
    std::vector<uint8_t> bytes = gif_test::write(longer);
    bytes.resize(bytes.size() - 300);
    r = gif_test::decodeAll(bytes, 64, 64);
    ASSERT_EQ(r.results, (std::vector<int>{1, 3}));
    const std::vector<uint32_t> full = gif_test::compose(longer)[1];
    size_t shownRows = 0;
    while (shownRows < 64 && std::equal(full.begin() + long(shownRows * 64), full.begin() + long(shownRows * 64 + 64),
                                        r.frames[1].begin() + long(shownRows * 64))) {
        ++shownRows;
    }
    EXPECT_GT(shownRows, 0u);
    EXPECT_LT(shownRows, 64u);
    for (size_t i = shownRows * 64; i < full.size(); ++i) {
        ASSERT_TRUE(r.frames[1][i] == full[i] || r.frames[1][i] == c1) << "pixel " << i;
        if (i >= (shownRows + 1) * 64) {
            ASSERT_EQ(r.frames[1][i], c1) << "pixel " << i;
        }
    }
}

TEST(GifFaults, FrameWiderThanTheScreenStaysInsideTheIndexLine) {
    // 9000 columns on a 4-column screen: rows longer than the screen plus a
    // whole string's room. The frame is decoded and clipped.
    Doc doc = gif_test::screen(4, 3, 4, 6);
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(0, 0, 9000, 3, 4, 2), 0));
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(2, 1, 9000, 2, 4, 3), 0));
    EXPECT_EQ(gif_test::compareWithModel(gif_test::write(doc), doc, 4, 3, 0), "");
}

TEST(GifFaults, OutOfRangeIndicesGiveDeterministicPixels) {
    // Indices above the 4-entry global table read entries no table filled:
    // they are 0, the same on every run and target.
    Doc doc = gif_test::screen(16, 16, 4, 1);
    doc.frames.push_back(gif_test::patternFrame(0, 0, 16, 16, 256, 3));
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    gif_test::Decoded a = gif_test::decodeAll(bytes, 16, 16), b = gif_test::decodeAll(bytes, 16, 16);
    ASSERT_EQ(a.results, (std::vector<int>{3}));
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(gif_test::compareWithModel(bytes, doc, 16, 16, 0), "");
}

TEST(GifFaults, DeleteGifInfoClearsTheActiveState) {
    const std::vector<uint8_t> bytes = gif_test::write(gif_test::simpleDoc(5, 5, 3));
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(bytes.data(), int32_t(bytes.size()));
    ASSERT_NE(d, nullptr);
    std::vector<uint32_t> out(25), first(25);
    ASSERT_EQ(KavroAGIFDecDecodeFrame(d, first.data(), 5, 5), 1);
    ASSERT_EQ(KavroAGIFDecDecodeFrame(d, out.data(), 5, 5), 1);
    EXPECT_EQ(KAVROFENKI_DeleteGIFInfo(d), 1);
    EXPECT_EQ(d->activeState, nullptr);
    EXPECT_EQ(KAVROFENKI_DeleteGIFInfo(d), 1) << "a second delete finds nothing to free";
    EXPECT_EQ(KAVROFENKI_GetBgrColor(d), 0u);
    // The next decode starts again at the first frame.
    EXPECT_EQ(KavroAGIFDecDecodeFrame(d, out.data(), 5, 5), 1);
    EXPECT_EQ(out, first);
    EXPECT_EQ(KavroAGIFDecFinish(d), 1);
    EXPECT_EQ(KAVROFENKI_DeleteGIFInfo(nullptr), 0);
}

TEST(GifFaults, TrailerEndsTheStream) {
    // Bytes after the trailer that form an image are not a frame of the
    // animation (detection stops at the trailer too).
    Doc doc = gif_test::simpleDoc(4, 4, 2);
    std::vector<uint8_t> bytes = gif_test::write(doc);
    const std::vector<uint8_t> extra = gif_test::write(gif_test::simpleDoc(4, 4, 1));
    bytes.insert(bytes.end(), extra.begin() + 13 + 12, extra.end());
    gif_test::Decoded r = gif_test::decodeAll(bytes, 4, 4);
    EXPECT_EQ(r.results, (std::vector<int>{1, 3}));
}

TEST(GifFaults, InterlacedFrameReachingBelowTheScreenKeepsItsLaterPasses) {
    // Rows of the first pass lie below the screen; the rows of the later
    // passes inside the screen are still shown.
    Frame f = gif_test::controlled(gif_test::patternFrame(0, 2, 6, 20, 4, 4), 0);
    f.interlaced = true;
    const Doc doc = overPlainFrame(6, 10, f);
    EXPECT_EQ(gif_test::compareWithModel(gif_test::write(doc), doc, 6, 10, 0), "");
    EXPECT_EQ(gif_test::compareWithModel(gif_test::write(doc), doc, 3, 5, 0, 3, 5), "");
}

TEST(GifFaults, BadAndTruncatedInputsEndCleanly) {
    // Every malformed corpus file and every truncation of the good ones:
    // results are 0, 1 or 3, the calls end, nothing leaks (the sanitizers
    // check the rest).
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<std::string> names;
    for (const std::string& path : kavro_test::corpusFiles("gif-bad", ".gif")) {
        std::vector<uint8_t> b;
        if (kavro_test::readFile(path, &b)) inputs.push_back(b), names.push_back(path);
    }
    std::vector<std::vector<uint8_t>> good;
    for (const std::string& path : kavro_test::corpusFiles("gif", ".gif")) {
        std::vector<uint8_t> b;
        if (kavro_test::readFile(path, &b)) good.push_back(b), names.push_back(path);
    }
    if (!kavro_test::corpusDir().empty() || kavro_test::corpusRequired()) {
        // The corpus holds 7 malformed and 14 good GIFs.
        EXPECT_GE(names.size(), 21u) << "corpus GIFs missing";
    }
    good.push_back(gif_test::write(gif_test::fixtureDoc()));
    names.push_back("fixture");
    for (const auto& b : good) {
        // Every byte for small files, about 40 cuts for large ones.
        const size_t step = b.size() < 600 ? 1 : b.size() / 40;
        for (size_t n = 1; n < b.size(); n += step) inputs.emplace_back(b.begin(), b.begin() + long(n));
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<uint8_t>& b = inputs[i];
        DecInfo* d = KavroAGIFDecInitByteArrayHandle(b.data(), int32_t(b.size()));
        if (d == nullptr) continue;
        const int frames = KavroAGIFDecGetNumOfFrame(d);
        for (int request : {0, 1}) {
            const int w = request ? 17 : KavroAGIFDecGetWidth(d), h = request ? 13 : KavroAGIFDecGetHeight(d);
            std::vector<uint32_t> out(size_t(w) * size_t(h));
            int calls = 0, r = AGIF_DECODE_MORE;
            while (r == AGIF_DECODE_MORE && calls <= frames + 1) {
                r = KavroAGIFDecDecodeFrame(d, out.data(), w, h);
                ASSERT_TRUE(r == 0 || r == 1 || r == 3) << i;
                ++calls;
            }
            KAVROFENKI_DeleteGIFInfo(d);
        }
        std::vector<uint32_t> still(size_t(KavroAGIFDecGetWidth(d)) * KavroAGIFDecGetHeight(d));
        const int r = KAVROFENKI_DecodeGIF(d, still.data(), KavroAGIFDecGetWidth(d), KavroAGIFDecGetHeight(d));
        EXPECT_TRUE(r == 0 || r == 1);
        KavroAGIFDecFinish(d);
    }
}

// A context destroyed while an animation is in progress releases the
// decoder's state and canvas once, through the routine the GIF decoder
// registered with it; released first in the documented order (or by the
// Skia header set-up), nothing is released twice.
TEST(GifFaults, ContextDestroyedMidAnimationReleasesTheAnimationOnce) {
    const std::vector<uint8_t> bytes = gif_test::write(gif_test::simpleDoc(16, 12, 3));
    std::vector<uint32_t> out(16 * 12);
    enum { DestroyOnly, DeleteThenDestroy, SkiaHeaderThenDestroy };
    for (int order : {DestroyOnly, DeleteThenDestroy, SkiaHeaderThenDestroy}) {
        SCOPED_TRACE(order);
        DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes.data(), int32_t(bytes.size()),
                                             KAVROFENK_FORMAT_RGBA8888, 0);
        ASSERT_NE(d, nullptr);
        if (order == SkiaHeaderThenDestroy) {
            // A second set-up replaces the first state through its release routine.
            for (int i = 0; i < 2; ++i) {
                KAVROFENK_Seek_IO(d->io, 0, SEEK_SET);
                ASSERT_NE(KAVROFENKI_ParseGIFHeader_SKIA(d->io, d, 1, nullptr), 0);
            }
        } else {
            ImageInfo info;
            ASSERT_EQ(KAVROFENK_Parser(d, &info), KAVROFENK_IMAGE_AGIF);
            ASSERT_EQ(KAVROFENKI_DecodeAGIF(d, out.data(), 16, 12), AGIF_DECODE_MORE);
        }
        ASSERT_NE(d->activeState, nullptr);
        if (order == DeleteThenDestroy) {
            EXPECT_EQ(KAVROFENKI_DeleteGIFInfo(d), 1);
            EXPECT_EQ(d->activeState, nullptr);
        }
        EXPECT_EQ(KAVROFENK_DestroyDecInfo(d), 1);
    }
    EXPECT_FALSE(kavro_test::leaksFound());
}

// Every refused GIF leaves its reason in the error word: a screen without any
// image, and a screen over 5000 pixels a side, are malformed (5), through
// detection and through the decoder's constructors.
TEST(GifFaults, FramelessAndOversizedScreensAreRefusedAsMalformed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"no frames", gif_test::write(gif_test::screen(8, 6))});
    for (int side : {5001, 65535}) {
        Doc wide = gif_test::simpleDoc(8, 6, 1);
        std::vector<uint8_t> bytes = gif_test::write(wide);
        bytes[6] = uint8_t(side);
        bytes[7] = uint8_t(side >> 8);
        cases.push_back({"wide screen", bytes});
        std::swap(bytes[6], bytes[8]);
        std::swap(bytes[7], bytes[9]);
        cases.push_back({"tall screen", bytes});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gKAVROFENK_Error = 0;
        EXPECT_EQ(KavroAGIFDecInitByteArrayHandle(c.bytes.data(), int32_t(c.bytes.size())), nullptr);
        EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_PARSE);
        DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, c.bytes.data(), int32_t(c.bytes.size()),
                                             KAVROFENK_FORMAT_RGBA8888, 0);
        ASSERT_NE(d, nullptr);
        ImageInfo info;
        EXPECT_EQ(KAVROFENK_Parser(d, &info), KAVROFENK_IMAGE_UNKNOWN);
        EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_PARSE);
        EXPECT_EQ(KAVROFENK_SimpleParserGIF(d, &info, 0), KAVROFENK_IMAGE_UNKNOWN);
        EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_PARSE);
        KAVROFENK_DestroyDecInfo(d);
    }
    // A 5000-pixel side is still a GIF.
    std::vector<uint8_t> edge = gif_test::write(gif_test::simpleDoc(8, 6, 1));
    edge[6] = uint8_t(5000 & 0xFF);
    edge[7] = uint8_t(5000 >> 8);
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(edge.data(), int32_t(edge.size()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(KavroAGIFDecGetWidth(d), 5000);
    KavroAGIFDecFinish(d);
}
