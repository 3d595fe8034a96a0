// The decoder's interfaces: the frame getters, the sample-size entry points
// and stubs, the KavroAGIFDec functions, and the JNI natives driven through
// a scripted JNI environment (for what a JVM cannot provoke).
#include "gif_model.h"
#include "test_support.h"

#include <gif_decoder/gif_decoder_info.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <kavro_agif_decoder.h>
#include <kavro_internal/fenk_os.h>
#include <kavro_internal/agif_sample_size.h>

#include <cstdlib>
#include <cstring>

using gif_test::Doc;
using gif_test::Frame;

namespace {

// EXPECT_NE is used because the fatal ASSERT forms need a void function, so a failed creation is
// recorded and the null context still reaches the caller. `bytes` should outlive the context: this
// passes a pointer into the vector, and the tests keep the vector in scope until they close.
DecInfo* openBytes(const std::vector<uint8_t>& bytes, OutputFormat format = 7) {
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes.data(), int32_t(bytes.size()), format, 0);
    EXPECT_NE(d, nullptr);
    return d;
}

// Releases any animation state first, while the context that points to it still exists, and then
// the context. Works after a partial run as well as a finished one, since deleting with no state
// left is accepted.
void close(DecInfo* d) {
    KAVROFENKI_DeleteGIFInfo(d);
    KAVROFENK_DestroyDecInfo(d);
}

}  // namespace

// C linkage keeps the name unmangled, so the call below links against a function compiled as C.
extern "C" int kavroAgifDecoderHeaderCheck(void);

TEST(GifInterface, PublicHeaderCompilesAsC) { EXPECT_EQ(kavroAgifDecoderHeaderCheck(), 13); }

// Walks one context through its three phases (opened, between frames, after the last frame),
// because the same getter answers differently in each. The order of the calls is therefore part of
// the test.
TEST(GifGetters, ReportDetectionTotalsThenEachFrame) {
    Doc doc = gif_test::simpleDoc(8, 6, 2);
    doc.frames[0].delay = 10;
    // Placed at (5, 3) with size 2x3, disposal 2 and transparent index 3. It ends at column 7 and
    // row 6, so it fits the 8x6 screen and nothing is clipped from the values read back later.
    doc.frames[1] = gif_test::controlled(gif_test::patternFrame(5, 6 - 3, 2, 3, 4, 1), 2, 3);
    doc.frames[1].delay = 20;
    doc.background = 1;
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(bytes.data(), int32_t(bytes.size()));
    ASSERT_NE(d, nullptr);
    // Starting at -1 makes the zeros expected below proof that the getter wrote them.
    int32_t w = -1, h = -1, left = -1, top = -1;
    // Delays are stored in hundredths of a second and reported in milliseconds. Before any decode
    // the answer is the total, (10 + 20) * 10 = 300; after a decode it is the delay of the frame
    // just decoded, 100 and then 200.
    EXPECT_EQ(KAVROFENKI_GetAGIFDelayTime(d), 300);
    EXPECT_EQ(KavroAGIFDecGetDelayTime(d), 300);
    // This is the size of the current frame, not of the screen, so it succeeds with 0x0 until a
    // frame has been decoded.
    EXPECT_EQ(KAVROFENKI_GetImageSize(d, &w, &h), 1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(KAVROFENKI_GetBgrColor(d), 0u) << "no animation in progress";
    std::vector<uint32_t> out(48);
    ASSERT_EQ(KavroAGIFDecDecodeFrame(d, out.data(), 8, 6), 1);
    EXPECT_EQ(KAVROFENKI_GetAGIFDelayTime(d), 100);
    // Between frames: the background entry (200, 100, 50) of the table in
    // force for the coming frame, its top byte cleared as that frame has a
    // transparent index.
    EXPECT_EQ(KAVROFENKI_GetBgrColor(d), 0x003264C8u);
    EXPECT_EQ(KavroAGIFDecGetBgrColor(d), 0x003264C8u);
    // 3 marks the last frame and 1 means more follow. The call that returns 3 also releases the
    // animation state, yet the delay, position, size and disposal of that frame can still be read
    // afterwards.
    ASSERT_EQ(KavroAGIFDecDecodeFrame(d, out.data(), 8, 6), 3);
    EXPECT_EQ(KAVROFENKI_GetAGIFDelayTime(d), 200);
    EXPECT_EQ(KAVROFENKI_GetCoordinate(d, &left, &top), 1);
    EXPECT_EQ(KAVROFENKI_GetImageSize(d, &w, &h), 1);
    EXPECT_EQ(std::vector<int>({left, top, w, h}), std::vector<int>({5, 3, 2, 3}));
    EXPECT_EQ(KAVROFENKI_GetDispose(d), 2);
    EXPECT_EQ(KAVROFENKI_GetBgrColor(d), 0u) << "the state is released after the last frame";
    // Values no decoding path fills.
    EXPECT_EQ(KAVROFENKI_GetTransparent(d), 0);
    EXPECT_EQ(KAVROFENKI_GetTransparentIndex(d), 0);
    EXPECT_EQ(KAVROFENKI_GetAGIFColorTable(d), nullptr);
    EXPECT_EQ(KAVROFENKI_GetAGIFColorTableSize(d), 0);
    EXPECT_EQ(KAVROFENKI_GetAGIFColorTableState(d), 0);
    EXPECT_EQ(KAVROFENKI_GetAGIFRepeat(d), 0);
    // `w` still holds 2 from the frame size above, so reading 0 shows that this call overwrote it.
    EXPECT_EQ(KAVROFENKI_GetGlobalSize(d, &w, &h), 1);
    EXPECT_EQ(w, 0);
    KavroAGIFDecFinish(d);
    // A null context.
    EXPECT_EQ(KAVROFENKI_GetAGIFDelayTime(nullptr), 0);
    EXPECT_EQ(KAVROFENKI_GetCoordinate(nullptr, &left, &top), 0);
    EXPECT_EQ(KAVROFENKI_GetBgrColor(nullptr), 0u);

    // A request of 5 is refused and one of 4 gives a zeroed block that the caller owns and
    // releases with free(). Joining the four words with OR yields 0 just when each of them is 0.
    EXPECT_EQ(KAVROFENKI_SetDecodeAGIFBuffer(nullptr, nullptr, 5), nullptr);
    uint32_t* words = KAVROFENKI_SetDecodeAGIFBuffer(nullptr, nullptr, 4);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words[0] | words[1] | words[2] | words[3], 0u);
    free(words);
}

TEST(GifSampleSize, SetsTheOutputSizeFromTheSampleSize) {
    const std::vector<uint8_t> bytes = gif_test::write(gif_test::simpleDoc(400, 300, 1));
    struct Case {
        int sample, ow, oh, oneToOne;
    };
    // The output size is the image size divided by the sample size, rounded down and raised to at
    // least 1. So 400/3 = 133 and 300/3 = 100; with 350, 400/350 = 1 but 300/350 = 0 becomes 1;
    // with 500 both sides are raised.
    for (const Case& c : {Case{3, 133, 100, 0}, Case{1, 400, 300, 1}, Case{500, 1, 1, 0}, Case{350, 1, 1, 0}}) {
        DecInfo* d = openBytes(bytes);
        ASSERT_EQ(KAVROFENKI_ParseGIFHeader_SKIA(d->io, d, c.sample, nullptr), 1) << c.sample;
        EXPECT_EQ(d->imageWidth, 400);
        EXPECT_EQ(d->outputWidth, c.ow) << c.sample;
        EXPECT_EQ(d->outputHeight, c.oh) << c.sample;
        ASSERT_NE(d->activeState, nullptr);
        EXPECT_EQ(static_cast<GIFDecoderInfo*>(d->activeState)->oneToOne, c.oneToOne);
        close(d);
    }
    // Needs no rewind before the next set-up: the refused sample size 0 leaves the stream where
    // the header can still be parsed.
    DecInfo* d = openBytes(bytes);
    EXPECT_EQ(KAVROFENKI_ParseGIFHeader_SKIA(d->io, d, 0, nullptr), 0);
    EXPECT_EQ(d->activeState, nullptr);
    EXPECT_EQ(d->imageWidth, 0) << "sample size 0 leaves the context untouched";
    // A second set-up replaces the first state (nothing leaks).
    ASSERT_EQ(KAVROFENKI_ParseGIFHeader_SKIA(d->io, d, 2, nullptr), 1);
    // The successful set-up has read past the header, so the stream must go back to its start
    // before it can be parsed again.
    KAVROFENK_Seek_IO(d->io, 0, 0);
    ASSERT_EQ(KAVROFENKI_ParseGIFHeader_SKIA(d->io, d, 4, nullptr), 1);
    EXPECT_EQ(d->outputWidth, 100);
    close(d);
}

// The fixture is 41x29, so sample size 2 gives 41/2 = 20 columns and 29/2 = 14 rows, the output
// size used throughout.
TEST(GifSampleSize, RgbaStatesGetFourBytesPerPixelAndDecodeByTheSamplingRule) {
    const Doc doc = gif_test::fixtureDoc();
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    const std::vector<std::vector<uint32_t>> full = gif_test::compose(doc);
    for (int animated : {0, 1}) {
        DecInfo* d = openBytes(bytes);
        int flag = 1;
        // The last argument selects the kind of decode: a pointer to a non-zero flag prepares an
        // animation, null a still image. The matching decode call must follow,
        // KAVROFENKI_DecodeAGIF or KAVROFENKI_DecodeGIF.
        ASSERT_EQ(KAVROFENKI_ParseGIFHeader_SKIA(d->io, d, 2, animated ? &flag : nullptr), 1);
        const GIFDecoderInfo* g = static_cast<const GIFDecoderInfo*>(d->activeState);
        EXPECT_EQ(g->bytesPerPixel, 4);
        EXPECT_EQ(g->stride, 4 * 20);
        std::vector<uint32_t> out(20 * 14);
        if (animated) {
            // Frame after frame, each the sampled composition.
            for (size_t i = 0; i < doc.frames.size(); ++i) {
                const int r = KAVROFENKI_DecodeAGIF(d, out.data(), 20, 14);
                ASSERT_EQ(r, i + 1 == doc.frames.size() ? 3 : 1) << i;
                ASSERT_EQ(out, gif_test::sample(full[i], doc.width, doc.height, 20, 14)) << "frame " << i;
            }
        } else {
            // The still decode of the first image over the background.
            ASSERT_EQ(KAVROFENKI_DecodeGIF(d, out.data(), 20, 14), 1);
            // The still decode is complete after one call and releases the state itself, so `g`
            // must not be used from here on.
            EXPECT_EQ(d->activeState, nullptr);
            const std::vector<uint32_t> first = gif_test::sample(full[0], doc.width, doc.height, 20, 14);
            const Frame& f = doc.frames[0];
            for (int r = 0; r < 14; ++r) {
                for (int k = 0; k < 20; ++k) {
                    // Source pixel read for output pixel (k, r). Column 0 reads (0 + 20) / 20 = 1
                    // and column 19 reads (779 + 20) / 20 = 39, inside 0..40. Pixels whose source
                    // lies outside the first frame are skipped, as the still decode paints
                    // background there and the composed model may differ.
                    const int x = (k * 41 + 20) / 20, y = (r * 29 + 14) / 14;
                    if (x >= f.left && x < f.left + f.width && y >= f.top && y < f.top + f.height) {
                        EXPECT_EQ(out[size_t(r * 20 + k)], first[size_t(r * 20 + k)]) << k << "," << r;
                    }
                }
            }
        }
        close(d);
    }
}

// The order matters: the first decode creates the canvas at the size then in force, and that size
// becomes the limit for later changes.
TEST(GifSampleSize, LargerSizeReallocatesTheRowBufferOrIsRefused) {
    const Doc doc = gif_test::simpleDoc(30, 20, 3);
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    const std::vector<std::vector<uint32_t>> full = gif_test::compose(doc);
    DecInfo* d = openBytes(bytes);
    int flag = 1;
    ASSERT_EQ(KAVROFENKI_ParseGIFHeader_SKIA(d->io, d, 3, &flag), 1);
    // Before the canvas exists a larger size is taken (the row buffer grows).
    ASSERT_EQ(KAVROFENKI_SetGIF_SKIA(d, 60, 40), 1);
    GIFDecoderInfo* g = static_cast<GIFDecoderInfo*>(d->activeState);
    // The set-up with sample size 3 needed 30/3 = 10 columns, so a buffer kept from then would be
    // too short for rows of 60.
    EXPECT_GE(g->rowBufferSize, 60);
    std::vector<uint32_t> out(60 * 40);
    ASSERT_EQ(KAVROFENKI_DecodeAGIF(d, out.data(), 60, 40), 1);
    EXPECT_EQ(out, gif_test::sample(full[0], 30, 20, 60, 40));
    // With the canvas made, a size beyond it is refused; a smaller one is taken.
    EXPECT_EQ(KAVROFENKI_SetGIF_SKIA(d, 90, 60), 0);
    EXPECT_EQ(KAVROFENKI_SetGIF_SKIA(d, 0, 60), 0);
    // A refused size leaves the earlier one in force, so decoding can go on. `g` is still valid
    // here because neither the decode nor the refused calls replaced the state.
    EXPECT_EQ(g->outputWidth, 60);
    ASSERT_EQ(KAVROFENKI_SetGIF_SKIA(d, 15, 10), 1);
    // Second of three frames, now at the smaller size. It fills 150 pixels of the 2400 in `out`,
    // and the animation is left unfinished for close() to release.
    ASSERT_EQ(KAVROFENKI_DecodeAGIF(d, out.data(), 15, 10), 1);
    EXPECT_EQ(KAVROFENKI_SetGIF_SKIA(nullptr, 15, 10), 0);
    close(d);
}

TEST(GifSampleSize, ColourInformationTheColourMapAndTheStubs) {
    Doc doc = gif_test::simpleDoc(6, 4, 1);
    doc.frames[0] = gif_test::controlled(doc.frames[0], 0, 2);
    doc.frames[0].delay = 9;
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    DecInfo* d = openBytes(bytes, 8);
    // Without a parsed header there is no state to read, so both queries fail rather than report
    // an empty table.
    EXPECT_EQ(KAVROFENKI_GetColorInfo(d, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(KAVROFENKI_GetColorMap(d), nullptr);
    ASSERT_EQ(KAVROFENKI_ParseGIFHeader_SKIA(d->io, d, 1, nullptr), 1);
    int32_t count = 0, index = 0, delay = 0;
    ASSERT_EQ(KAVROFENKI_GetColorInfo(d, &count, &index, &delay), 1);
    // Four table entries, transparent index 2, and a delay of 9 hundredths of a second given as 90
    // ms.
    EXPECT_EQ(std::vector<int>({count, index, delay}), std::vector<int>({4, 2, 90}));
    // Null outputs are skipped, so a caller can ask for one value alone.
    EXPECT_EQ(KAVROFENKI_GetColorInfo(d, nullptr, &index, nullptr), 1);
    // BGRA tables are handed out in the other byte order, swapped in place;
    // asking again swaps them back.
    uint32_t* map = KAVROFENKI_GetColorMap(d);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map[1], 0xFF3264C8u);  // (200, 100, 50) as R, G, B, 255 with R's low bit clear
    // The pointer leads to the state's own table, not a copy, so the number of calls matters: an
    // odd number leaves it swapped, an even number leaves it as the set-up built it.
    EXPECT_EQ(KAVROFENKI_GetColorMap(d)[1], 0xFFC86432u);
    EXPECT_EQ(KAVROFENKI_AborAGIF(d), 0);
    EXPECT_NE(d->activeState, nullptr) << "the abort stub releases nothing";
    EXPECT_EQ(KAVROFENKI_DecodeAGIFIter(), 0);
    EXPECT_EQ(KAVROFENKI_AbortGIFIter(), 0);
    close(d);

    // The array comes from malloc and its entries from KAVROFENK_OsMalloc. The release call takes
    // over both, which is why the test frees neither; a null entry is skipped and a null array is
    // accepted whatever the count.
    void** buffers = static_cast<void**>(malloc(3 * sizeof(void*)));
    buffers[0] = KAVROFENK_OsMalloc(10);
    buffers[1] = nullptr;
    buffers[2] = KAVROFENK_OsMalloc(20);
    KAVROFENKI_DeleteGIFInfo_SKIA(buffers, 3);
    KAVROFENKI_DeleteGIFInfo_SKIA(nullptr, 3);
}

TEST(GifInterface, OpensQueriesDecodesAndFinishes) {
    Doc doc = gif_test::simpleDoc(9, 7, 3);
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    kavro_test::TempDir dir;
    const std::string path = dir.file("three.gif");
    ASSERT_TRUE(kavro_test::writeFile(path, bytes.data(), bytes.size()));
    DecInfo* d = KavroAGIFDecInitHandle(path.c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(KavroAGIFDecGetWidth(d), 9);
    EXPECT_EQ(KavroAGIFDecGetHeight(d), 7);
    EXPECT_EQ(KavroAGIFDecGetNumOfFrame(d), 3);
    std::vector<uint32_t> out(63);
    EXPECT_EQ(KavroAGIFDecDecodeFrame(d, out.data(), 0, 7), 0);
    EXPECT_EQ(d->activeState, nullptr) << "a zero width leaves the context alone";
    EXPECT_EQ(KavroAGIFDecDecodeFrame(d, out.data(), 9, 7), 1);
    EXPECT_EQ(out, gif_test::compose(doc)[0]);
    EXPECT_EQ(KavroAGIFDecFinish(d), 1) << "finishing in the middle releases the animation";
    EXPECT_EQ(KavroAGIFDecFinish(nullptr), 0);
    EXPECT_EQ(KavroAGIFDecInitHandle(nullptr), nullptr);
    EXPECT_EQ(KavroAGIFDecInitHandle(dir.file("missing.gif").c_str()), nullptr);
    // Begins as a proper PNG, with signature and an IHDR for a 1x1 image, so the refusal is about
    // the format and not about unreadable bytes.
    const uint8_t png[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
    EXPECT_EQ(KavroAGIFDecInitByteArrayHandle(png, sizeof png), nullptr);
    EXPECT_EQ(KavroAGIFDecInitByteArrayHandle(nullptr, 5), nullptr);

    // Transparent-output mode: never-painted pixels show the background entry.
    Doc holes = gif_test::simpleDoc(4, 4, 1);
    // The frame covers columns and rows 1 to 2 of the 4x4 screen, so pixel 0 is one that no frame
    // paints.
    holes.frames[0] = gif_test::controlled(gif_test::patternFrame(1, 1, 2, 2, 4, 1), 0);
    const std::vector<uint8_t> holeBytes = gif_test::write(holes);
    d = KavroAGIFDecInitByteArrayHandle(holeBytes.data(), int32_t(holeBytes.size()));
    ASSERT_NE(d, nullptr);
    KavroAGIFDecSetTransparentDec(d, 1);
    EXPECT_EQ(d->options, 17u);
    std::vector<uint32_t> px(16);
    ASSERT_EQ(KavroAGIFDecDecodeFrame(d, px.data(), 4, 4), 3);
    // Red is in the lowest byte: alpha 255, blue 0x1E = 30, green 0x14 = 20, red 0x0A = 10.
    EXPECT_EQ(px[0], 0xFF1E140Au);
    KavroAGIFDecSetTransparentDec(d, 0);
    // The single frame ended the animation above, so this call starts again at the first frame
    // with the mode switched off, and unpainted pixels are 0.
    ASSERT_EQ(KavroAGIFDecDecodeFrame(d, px.data(), 4, 4), 3);
    EXPECT_EQ(px[0], 0u);
    KavroAGIFDecSetTransparentDec(nullptr, 1);
    KavroAGIFDecFinish(d);
}

TEST(GifInterface, SpecificFrameAndImageInfo) {
    const Doc doc = gif_test::fixtureDoc();
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    const int last = int(doc.frames.size()) - 1;
    const std::vector<std::vector<uint32_t>> full = gif_test::compose(doc);
    // A buffer larger than the screen: the picture at its top left, in rows
    // of the buffer's width; the rest zero.
    uint8_t* frame = KavroAGIFDecodeSpecificFrame(bytes.data(), int32_t(bytes.size()), 50, 40, 0, 2);
    ASSERT_NE(frame, nullptr);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(frame);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 50; ++x) {
            const uint32_t want = x < 41 && y < 29 ? full[2][size_t(y * 41 + x)] : 0u;
            ASSERT_EQ(px[y * 50 + x], want) << x << "," << y;
        }
    }
    free(frame);
    // With a buffer of exactly the screen's size there is no padding, so the whole block can be
    // compared at once. The frame number counts from 0 and the caller frees the result.
    frame = KavroAGIFDecodeSpecificFrame(bytes.data(), int32_t(bytes.size()), 41, 29, 0, last);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(std::memcmp(frame, full[size_t(last)].data(), full[size_t(last)].size() * 4), 0);
    free(frame);
    EXPECT_EQ(KavroAGIFDecodeSpecificFrame(bytes.data(), int32_t(bytes.size()), 41, 29, 0, last + 1), nullptr);
    EXPECT_EQ(KavroAGIFDecodeSpecificFrame(bytes.data(), int32_t(bytes.size()), 41, 29, 0, -1), nullptr);
    EXPECT_EQ(KavroAGIFDecodeSpecificFrame(bytes.data(), int32_t(bytes.size()), 0, 29, 0, 0), nullptr);
    // 30000 * 30000 * 4 is 3,600,000,000 bytes, more than a signed 32-bit size can hold; the
    // request has to fail rather than allocate a wrapped size.
    EXPECT_EQ(KavroAGIFDecodeSpecificFrame(bytes.data(), int32_t(bytes.size()), 30000, 30000, 0, 0), nullptr);

    int32_t w = 0, h = 0, n = 0;
    EXPECT_EQ(KavroAGIFGetImageInfo(bytes.data(), int32_t(bytes.size()), &w, &h, &n), 1);
    EXPECT_EQ(std::vector<int>({w, h, n}), std::vector<int>({41, 29, int(doc.frames.size())}));
    // All three outputs are required here, unlike in KAVROFENKI_GetColorInfo.
    EXPECT_EQ(KavroAGIFGetImageInfo(bytes.data(), int32_t(bytes.size()), &w, &h, nullptr), 0);
    // Start and end markers of a JPEG with nothing between them, padded with zeros to 8 bytes.
    const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0};
    EXPECT_EQ(KavroAGIFGetImageInfo(jpeg, sizeof jpeg, &w, &h, &n), 0);
}

TEST(GifInterface, SpecificFrameFailsWhenTheStreamHasFewerFramesThanCounted) {
    // Detection counts the descriptor 20000 pixels wide as a frame; the
    // decoder passes over it, so the stream holds one frame fewer. Asking
    // for the last counted frame fails instead of wrapping to the first.
    Doc doc = gif_test::simpleDoc(6, 4, 2);
    std::vector<uint8_t> bytes = gif_test::write(doc);
    bytes.pop_back();  // the trailer
    bytes.push_back(0x2C);
    gif_test::putLe16(&bytes, 0);
    gif_test::putLe16(&bytes, 0);
    gif_test::putLe16(&bytes, 20000);
    gif_test::putLe16(&bytes, 1);
    // Completes the descriptor and its data: no flags, minimum code size 2, a sub-block of one
    // byte, the empty sub-block that ends the data, and a new trailer. The old trailer had to go
    // first, since the stream ends at it.
    bytes.insert(bytes.end(), {0x00, 0x02, 0x01, 0x00, 0x00, 0x3B});
    int32_t w = 0, h = 0, n = 0;
    ASSERT_EQ(KavroAGIFGetImageInfo(bytes.data(), int32_t(bytes.size()), &w, &h, &n), 1);
    ASSERT_EQ(n, 3);
    // Frame 1 is the last one the decoder can produce, and it must still succeed. Frame 2 is
    // within the count of 3 but has no picture behind it.
    uint8_t* frame = KavroAGIFDecodeSpecificFrame(bytes.data(), int32_t(bytes.size()), 6, 4, 0, 1);
    EXPECT_NE(frame, nullptr);
    free(frame);
    EXPECT_EQ(KavroAGIFDecodeSpecificFrame(bytes.data(), int32_t(bytes.size()), 6, 4, 0, 2), nullptr);
}

// ---- JNI natives through a scripted environment ---------------------------

extern "C" {
// The names follow the JNI scheme of package, class and method. With C linkage the linker does not
// compare parameter types, so these prototypes must be kept in step with the natives by hand. Both
// init functions return nothing: the handle comes back through a long field of the object passed
// in.
void Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeInitHandle(JNIEnv*, jclass, jobject, jstring);
void Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeInitByteArrayHandle(JNIEnv*, jclass, jobject, jbyteArray,
                                                                               jint);
jint Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeGetNumOfFrame(JNIEnv*, jobject, jlong);
jint Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeFinish(JNIEnv*, jobject, jlong);
}

namespace {

// The few JNI functions the binding calls, answering as a script says.
struct Script {
    bool failClass = false, failField = false;
    bool pending = false;  // an exception is pending
    // Contents of the Java byte array, whichever array reference the binding passes.
    std::vector<uint8_t> array;
    const char* path = "";
    int stores = 0, stringsTaken = 0, stringsReleased = 0;
    // Starts at -1 so that a stored 0, the sign of a failed open, differs from no store at all.
    jlong stored = -1;
};
// JNI table entries are plain function pointers with no room for user data, so the fakes reach
// their script through this global. A test must set it before calling a native and clear it before
// its Script goes out of scope.
Script* script;

// As in a real JVM, a failed look-up returns null and leaves an exception pending, which the
// binding has to clear. getFieldID does the same.
jclass findClass(JNIEnv*, const char*) {
    if (script->failClass) script->pending = true;
    return script->failClass ? nullptr : reinterpret_cast<jclass>(0x10);
}
jfieldID getFieldID(JNIEnv*, jclass, const char*, const char*) {
    if (script->failField) script->pending = true;
    return script->failField ? nullptr : reinterpret_cast<jfieldID>(0x20);
}
void deleteLocalRef(JNIEnv*, jobject) {}
jboolean isInstanceOf(JNIEnv*, jobject, jclass) { return JNI_TRUE; }
void exceptionClear(JNIEnv*) { script->pending = false; }
jboolean exceptionCheck(JNIEnv*) { return script->pending ? JNI_TRUE : JNI_FALSE; }
jsize getArrayLength(JNIEnv*, jarray) { return jsize(script->array.size()); }
// Copies without a range check, where a JVM would throw. The binding must therefore compare the
// requested size with getArrayLength first.
void getByteArrayRegion(JNIEnv*, jbyteArray, jsize start, jsize n, jbyte* out) {
    std::memcpy(out, script->array.data() + start, size_t(n));
}
void setLongField(JNIEnv*, jobject, jfieldID, jlong value) {
    ++script->stores;
    script->stored = value;
}
// Counted here and in the release function, so that equal totals show each string taken was given
// back.
const char* getStringUTFChars(JNIEnv*, jstring, jboolean*) {
    ++script->stringsTaken;
    return script->path;
}
void releaseStringUTFChars(JNIEnv*, jstring, const char*) { ++script->stringsReleased; }

struct FakeEnv {
    // Value-initialised, so entries not set below stay null. If the binding starts to call another
    // JNI function, it needs an entry here first.
    JNINativeInterface_ table{};
    JNIEnv env{};
    FakeEnv() {
        table.FindClass = findClass;
        table.GetFieldID = getFieldID;
        table.DeleteLocalRef = deleteLocalRef;
        table.IsInstanceOf = isInstanceOf;
        table.ExceptionClear = exceptionClear;
        table.ExceptionCheck = exceptionCheck;
        table.GetArrayLength = getArrayLength;
        table.GetByteArrayRegion = getByteArrayRegion;
        table.SetLongField = setLongField;
        table.GetStringUTFChars = getStringUTFChars;
        table.ReleaseStringUTFChars = releaseStringUTFChars;
        // Points into this same object, so a FakeEnv should be used in place: a copy would still
        // refer to the table of the original.
        env.functions = &table;
    }
};

const jclass kClass = reinterpret_cast<jclass>(0x10);
const jobject kObject = reinterpret_cast<jobject>(0x30);
const jbyteArray kArray = reinterpret_cast<jbyteArray>(0x40);
const jstring kPath = reinterpret_cast<jstring>(0x50);

}  // namespace

TEST(GifJni, FailedLookUpsLeakNothingAndLeaveNoExceptionPending) {
    FakeEnv fake;
    Script s;
    script = &s;
    s.array = gif_test::write(gif_test::simpleDoc(4, 4, 3));
    // The comparison is with a baseline, so objects alive before the test do not matter.
    const int live = KAVRO_LiveObjectCount();
    // Round 0 fails the class look-up, round 1 lets it succeed and fails the field look-up. The
    // array is a valid GIF, so the look-up is the one thing that stops that native; the counters
    // add up over both rounds.
    for (int which = 0; which < 2; ++which) {
        s.failClass = which == 0;
        s.failField = which == 1;
        Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeInitByteArrayHandle(&fake.env, kClass, kObject, kArray,
                                                                                  jint(s.array.size()));
        Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeInitHandle(&fake.env, kClass, kObject, kPath);
        EXPECT_FALSE(s.pending);
        EXPECT_EQ(s.stores, 0) << "nothing is stored without the field";
        EXPECT_EQ(s.stringsTaken, s.stringsReleased);
        EXPECT_EQ(KAVRO_LiveObjectCount(), live);
    }
    script = nullptr;
}

TEST(GifJni, SizeBeyondTheArrayIsRefusedAndFinishingTwiceIsHarmless) {
    FakeEnv fake;
    Script s;
    script = &s;
    s.array = gif_test::write(gif_test::simpleDoc(4, 4, 3));
    const int live = KAVRO_LiveObjectCount();
    // One byte more than the array holds. Here the field is found, so the failure is reported by
    // storing 0 in it, unlike the failed look-ups, which store nothing.
    Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeInitByteArrayHandle(&fake.env, kClass, kObject, kArray,
                                                                              jint(s.array.size() + 1));
    EXPECT_EQ(s.stores, 1);
    EXPECT_EQ(s.stored, 0);
    Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeInitByteArrayHandle(&fake.env, kClass, kObject, kArray, -3);
    EXPECT_EQ(s.stored, 0);
    EXPECT_EQ(KAVRO_LiveObjectCount(), live);

    Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeInitByteArrayHandle(&fake.env, kClass, kObject, kArray,
                                                                              jint(s.array.size()));
    const jlong handle = s.stored;
    ASSERT_NE(handle, 0);
    EXPECT_EQ(KAVRO_LiveObjectCount(), live + 2) << "the context and the copy of the array";
    EXPECT_EQ(Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeGetNumOfFrame(&fake.env, kObject, handle), 3);
    EXPECT_EQ(Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeFinish(&fake.env, kObject, handle), 1);
    EXPECT_EQ(KAVRO_LiveObjectCount(), live);
    // The handle is now a stale number. Answering 0 for it, here and in the frame count, means
    // recognising that it is no longer live without reading the released context.
    EXPECT_EQ(Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeFinish(&fake.env, kObject, handle), 0);
    EXPECT_EQ(Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeGetNumOfFrame(&fake.env, kObject, handle), 0);
    // A failed init stores 0, so Java code may well pass it back; finishing it does nothing.
    EXPECT_EQ(Java_com_kavrolabs_agifDecoder_KavroAGIFDecoder_nativeFinish(&fake.env, kObject, 0), 0);
    EXPECT_EQ(KAVRO_LiveObjectCount(), live);
    EXPECT_FALSE(s.pending);
    script = nullptr;
}
