// Format detection over headers made here, through every kind of input, and
// over truncated and malformed inputs.
#include <gtest/gtest.h>

#include <kavrofenk.h>

#include "codec_inputs.h"
#include "test_support.h"

#include <climits>
#include <cstring>

using namespace kavro_codec_test;

namespace {

// n must not be larger than b.size(), because the end iterator is not checked against the vector.
Bytes firstBytes(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// The two type fields differ when a header is recognised but its picture refused: a PNG over the
// pixel limit returns 0 while the context keeps 3. The size, frame count and error are what
// remains after the parse, also for refused inputs.
struct DetectCase {
    const char* name;
    Bytes input;
    ImageType result;      // what KAVROFENK_Parser returns
    ImageType parsed;      // what the context's imageType holds
    int32_t width, height, frames;
    int32_t error;
};

// Types are written as numbers in the table: 1 is JPEG, 2 BMP, 3 PNG, 4 a GIF with one image, 5
// WBMP, 6 an animated GIF and 0 unknown. Not every refusal sets the error word: BMP, WBMP and
// oversized PNG headers are turned down with the error at 0, while the refused GIFs and cut
// headers give a parse error.
std::vector<DetectCase> detectCases() {
    JpegLayout progressive;
    progressive.sof = 0xC2;
    JpegLayout twelveBit;
    twelveBit.precision = 12;
    JpegLayout restart;
    restart.restartInterval = 16;
    // WBMP sizes use seven bits per byte, with the high bit meaning that more follow: 0x81 0x00 is
    // 1 * 128 + 0 = 128, and 0xA7 0x09 is 39 * 128 + 9 = 5001, one over the limit. The PNG of 3000
    // x 9000 has 27,000,000 pixels against a limit of 25,000,000. Negative BMP sides are read as
    // their magnitude, which INT_MIN lacks in 32 bits, so that value is refused.
    return {
        {"jpeg", jpegImage(JpegLayout{}), 1, 1, 64, 48, 1, 0},
        {"jpeg progressive", jpegImage(progressive), 1, 1, 64, 48, 1, 0},
        {"jpeg with restarts", jpegImage(restart), 1, 1, 64, 48, 1, 0},
        {"jpeg precision 12", jpegImage(twelveBit), 0, 0, 0, 0, 0, KAVROFENK_ERR_PARSE},
        {"png", pngHeader(300, 200, 1), 3, 3, 300, 200, 1, 0},
        {"png of 27 million pixels", pngHeader(3000, 9000, 0), 0, 3, 3000, 9000, 1, 0},
        // 65536 x 65536 is 2^32 pixels: a 32-bit product would be 0 and pass.
        {"png whose pixel count wraps 32 bits", pngHeader(65536, 65536, 0), 0, 3, 65536, 65536, 1, 0},
        {"png of width 0", pngHeader(0, 10, 0), 0, 3, 0, 10, 1, 0},
        {"png cut in its header", firstBytes(pngHeader(1, 1, 0), 20), 0, 0, 0, 0, 0, KAVROFENK_ERR_PARSE},
        {"bmp info header", bmpHeader(40, 640, 480), 2, 2, 640, 480, 1, 0},
        {"bmp bottom-up height", bmpHeader(40, 320, -200), 2, 2, 320, 200, 1, 0},
        {"bmp negative width", bmpHeader(108, -16, 16), 2, 2, 16, 16, 1, 0},
        {"bmp height without magnitude", bmpHeader(40, 16, INT_MIN), 0, 0, 0, 0, 0, 0},
        {"bmp width without magnitude", bmpHeader(124, INT_MIN, 16), 0, 0, 0, 0, 0, 0},
        {"bmp core header", bmpHeader(12, 33, 44), 2, 2, 33, 44, 1, 0},
        {"bmp header size 20", bmpHeader(20, 33, 44), 0, 0, 0, 0, 0, 0},
        {"wbmp 128 x 100", wbmpHeader({0x81, 0x00}, {0x64}), 5, 5, 128, 100, 1, 0},
        {"wbmp wider than 5000", wbmpHeader({0xA7, 0x09}, {0x01}), 0, 0, 5001, 1, 1, 0},
        {"wbmp integers reaching offset 19",
         wbmpHeader({0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81}, {0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}),
         0, 0, 0, 0, 1, 0},
        {"gif one image", gifImage(10, 20, {5}), 4, 4, 10, 20, 1, 0},
        {"gif three images", gifImage(10, 20, {5, 0, 10}), 6, 6, 10, 20, 3, 0},
        // A GIF refused by its header names the reason: malformed.
        {"gif without images", gifImage(10, 20, {}), 0, 0, 10, 20, 0, KAVROFENK_ERR_PARSE},
        {"gif 5001 wide", gifImage(5001, 20, {5}), 0, 0, 5001, 20, 0, KAVROFENK_ERR_PARSE},
        {"gif without trailer", gifImage(10, 20, {5, 5}, false), 6, 6, 10, 20, 2, 0},
        {"unknown signature", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, 0, 0, 0, 0, 0,
         KAVROFENK_ERR_PARSE},
        {"fewer than eight bytes", Bytes{'G', 'I', 'F', '8', '9'}, 0, 0, 0, 0, 0, KAVROFENK_ERR_PARSE},
    };
}

}  // namespace

TEST(Detection, HeadersMadeHereGiveTheSameResultThroughEveryInput) {
    for (const DetectCase& c : detectCases()) {
        for (Kind kind : allKinds()) {
            SCOPED_TRACE(std::string(c.name) + " / " + kindName(kind));
            // A new input for each pair gives every parse a fresh context with a cleared error
            // word.
            Input input(kind, c.input);
            DecInfo* d = input.context();
            ASSERT_NE(d, nullptr);
            ImageInfo info;
            // The fill pattern shows fields that the parser leaves unwritten: a refused input must
            // still get real zeros in its size and frame count.
            std::memset(&info, 0x5A, sizeof info);
            EXPECT_EQ(KAVROFENK_Parser(d, &info), c.result);
            EXPECT_EQ(gKAVROFENK_Error, c.error);
            // Compared apart from the returned type, because the context may keep a format whose
            // picture was refused.
            EXPECT_EQ(d->imageType, c.parsed);
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
            EXPECT_EQ(info.frameCount, c.frames);
            // The stream size is reported for refused inputs too, and counts the whole input
            // rather than the part that was read.
            EXPECT_EQ(info.streamSize, static_cast<int32_t>(c.input.size()));
            EXPECT_EQ(d->imageWidth, c.width);
            EXPECT_EQ(d->imageHeight, c.height);
        }
    }
}

TEST(Detection, JpegLayoutReachesTheContext) {
    JpegLayout layout;
    layout.restartInterval = 9;
    // Each entry is an identifier followed by the horizontal and vertical sampling factors. The
    // first component's 2 x 1 gives the expected maxima of 2 and 1.
    layout.components = {{1, 2, 1}, {2, 1, 1}, {3, 1, 1}};
    Input input(Kind::CallerMemory, jpegImage(layout));
    DecInfo* d = input.context();
    ImageInfo info;
    ASSERT_EQ(KAVROFENK_Parser(d, &info), KAVROFENK_IMAGE_JPEG);
    EXPECT_EQ(d->progressive, 0);
    EXPECT_EQ(d->restartInterval, 9);
    EXPECT_EQ(d->maxH, 2);
    EXPECT_EQ(d->maxV, 1);
    EXPECT_EQ(d->componentCount, 3);
    EXPECT_EQ(info.reserved[0], 0);

    ImageInfo again;
    // The context has already been parsed once, so this call has to start again from the beginning
    // of the stream.
    ASSERT_EQ(KAVROFENK_JpgParser(d, &again), 1);
    // The comparison covers every byte of two structs that were never initialised here, so the
    // parser has to write all of each struct, the reserved words included.
    EXPECT_EQ(std::memcmp(&info, &again, sizeof info), 0);

    Input png(Kind::CallerMemory, pngHeader(300, 200, 1));
    ImageInfo pngInfo;
    ASSERT_EQ(KAVROFENK_Parser(png.context(), &pngInfo), KAVROFENK_IMAGE_PNG);
    EXPECT_EQ(pngInfo.layoutFlag, 1);
    EXPECT_EQ(png.context()->progressive, 1) << "the interlace byte travels as the layout flag";
    // Cleared so that the error read below comes from the JPEG parser refusing PNG data.
    gKAVROFENK_Error = 0;
    EXPECT_EQ(KAVROFENK_JpgParser(png.context(), &pngInfo), 0);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_PARSE);
}

TEST(Detection, SignatureOnly) {
    struct Case {
        Bytes head;
        ImageType type;
    };
    // Either byte of the BMP mark is enough: 'B' first with another second byte, or 0x4D second
    // after another first one. That is why 'G', 'M' is a BMP while 'G', 'I' without the 'F' is
    // unknown. PNG needs all eight bytes to match, so a changed last byte refuses it. For WBMP the
    // second byte may go up to 0x7F.
    const Case cases[] = {
        {{'B', 'A', 0, 0, 0, 0, 0, 0}, KAVROFENK_IMAGE_BMP},
        {{0x58, 0x4D, 0, 0, 0, 0, 0, 0}, KAVROFENK_IMAGE_BMP},
        {{'G', 'I', 'F', '8', '7', 'a', 0, 0}, KAVROFENK_IMAGE_GIF},
        {{'G', 'I', 'X', 0, 0, 0, 0, 0}, KAVROFENK_IMAGE_UNKNOWN},
        {{'G', 'M', 'X', 0, 0, 0, 0, 0}, KAVROFENK_IMAGE_BMP},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0}, KAVROFENK_IMAGE_JPEG},
        {{0xFF, 0x4D, 0, 0, 0, 0, 0, 0}, KAVROFENK_IMAGE_BMP},
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, KAVROFENK_IMAGE_PNG},
        {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0B}, KAVROFENK_IMAGE_UNKNOWN},
        {{0x00, 0x7F, 0, 0, 0, 0, 0, 0}, KAVROFENK_IMAGE_WBMP},
        {{0x00, 0x80, 0, 0, 0, 0, 0, 0}, KAVROFENK_IMAGE_UNKNOWN},
    };
    // Each head is exactly eight bytes long, which is enough here; no size or other header field
    // has to follow.
    for (const Case& c : cases) {
        Input input(Kind::CallerMemory, c.head);
        DecInfo* d = input.context();
        EXPECT_EQ(KAVROFENK_GetImageType(d), c.type) << static_cast<int>(c.head[0]);
        EXPECT_EQ(d->imageType, c.type);
    }
    // An animation is not told apart by its signature; short input is an error.
    Input gif(Kind::LibraryMemory, gifImage(4, 4, {1, 1}));
    EXPECT_EQ(KAVROFENK_GetImageType(gif.context()), KAVROFENK_IMAGE_GIF);
    // These three bytes would start a JPEG, but the input is refused for its length before the
    // mark can count.
    Input shortInput(Kind::Path, Bytes{0xFF, 0xD8, 0xFF});
    EXPECT_EQ(KAVROFENK_GetImageType(shortInput.context()), KAVROFENK_IMAGE_UNKNOWN);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_PARSE);
}

TEST(Detection, GifDelaysAreSummedWithTheMinimumAndSaturate) {
    Bytes gif = gifImage(8, 8, {5, 0, 10});
    Input input(Kind::CallerMemory, gif);
    DecInfo* d = input.context();
    ImageInfo info;
    ASSERT_EQ(KAVROFENK_Parser(d, &info), KAVROFENK_IMAGE_AGIF);
    // The delays are 50, 0 and 100 milliseconds. KAVROFENK_Parser leaves the zero as it is, so the
    // sum is 150.
    EXPECT_EQ(d->gifDelay, 150);
    d->gifDelay = 0;
    // The last argument is the least delay an image may count for: 50 and 0 are raised to 100 and
    // 100 stays, which makes 300. The field was set back to 0 first because the sum is added to
    // it.
    ASSERT_EQ(KAVROFENK_SimpleParserGIF(d, &info, 100), KAVROFENK_IMAGE_AGIF);
    EXPECT_EQ(d->gifDelay, 300);
    EXPECT_EQ(info.frameCount, 3);
    EXPECT_EQ(info.width, 8);
    // The sum is added to what the context holds (a second detection doubles it) ...
    ASSERT_EQ(KAVROFENK_SimpleParserGIF(d, nullptr, 100), KAVROFENK_IMAGE_AGIF);
    EXPECT_EQ(d->gifDelay, 600);
    // ... and stops at the largest delay a word can hold.
    d->gifDelay = INT32_MAX - 100;
    // Adding 150 to a value 100 below the maximum would overflow by 50, so the sum stays at the
    // maximum instead of turning negative.
    ASSERT_EQ(KAVROFENK_Parser(d, &info), KAVROFENK_IMAGE_AGIF);
    EXPECT_EQ(d->gifDelay, INT32_MAX);
}

TEST(Detection, GifCutInsideTheSecondImageStillCountsIt) {
    Bytes gif = gifImage(8, 8, {1, 1, 1});
    // Cut in the LZW data of the second image.
    size_t secondImage = 0;
    int seen = 0;
    // 0x2C starts an image descriptor. Taking the second such byte for the second image relies on
    // the small generated file having no other 0x2C before it.
    for (size_t i = 0; i < gif.size(); ++i) {
        if (gif[i] == 0x2C && ++seen == 2) {
            secondImage = i;
            break;
        }
    }
    // 0 can stand for not found, since the first byte of a GIF is 'G'.
    ASSERT_NE(secondImage, 0u);
    // The separator and the rest of the descriptor take ten bytes, so the cut keeps the whole
    // descriptor and two bytes after it.
    Bytes cut(gif.begin(), gif.begin() + static_cast<long>(secondImage) + 12);
    for (Kind kind : allKinds()) {
        SCOPED_TRACE(kindName(kind));
        Detection r = detect(kind, cut);
        EXPECT_EQ(r.type, KAVROFENK_IMAGE_AGIF);
        // An image counts once its descriptor has been read, even if its data ends early. The
        // third image lies behind the cut and is not counted.
        EXPECT_EQ(r.info.frameCount, 2);
    }
    // Input whose stated size is longer than what it holds, ending between blocks, is refused.
    Bytes noTrailer = gifImage(8, 8, {1, 1}, false);
    Input lying(Kind::Callbacks, noTrailer);
    // The context is made by hand here because the stated size has to be 100 bytes more than the
    // callbacks can deliver. A missing trailer with the true size is accepted, as the table of
    // headers shows, so the overstated size causes the refusal.
    DecInfo* d = KAVROFENK_CreateDecInfoWithStream(&lying.callbacks(), static_cast<int32_t>(noTrailer.size()) + 100,
                                                   CallbackSource::read, CallbackSource::skip, CallbackSource::rewind,
                                                   KAVROFENK_FORMAT_RGBA8888, 0);
    ImageInfo info;
    EXPECT_EQ(KAVROFENK_Parser(d, &info), KAVROFENK_IMAGE_UNKNOWN);
    KAVROFENK_DestroyDecInfo(d);
}

TEST(Detection, PublicParsersRefuseANullContext) {
    ImageInfo info;
    // The outputs start away from zero, so the zeros checked later must have been written by the
    // refused call.
    int32_t a = 5;
    int32_t b = 6;
    // Every call is preceded by a reset of the error word; otherwise the error of the call before
    // would satisfy the check.
    gKAVROFENK_Error = 0;
    EXPECT_EQ(KAVROFENK_Parser(nullptr, &info), 0u);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_NULL_CONTEXT);
    gKAVROFENK_Error = 0;
    EXPECT_EQ(KAVROFENK_GetImageType(nullptr), 0u);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_NULL_CONTEXT);
    gKAVROFENK_Error = 0;
    EXPECT_EQ(KAVROFENK_JpgParser(nullptr, &info), 0);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_NULL_CONTEXT);
    gKAVROFENK_Error = 0;
    EXPECT_EQ(KAVROFENK_SimpleParserGIF(nullptr, &info, 0), 0u);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_NULL_CONTEXT);
    gKAVROFENK_Error = 0;
    EXPECT_EQ(KAVROFENK_GetJpegOffset(nullptr, &a, &b), 0);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_NULL_CONTEXT);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);

    Input input(Kind::CallerMemory, jpegImage(JpegLayout{}));
    // The context is valid here, and the missing info record alone is enough for the parser to
    // return 0.
    EXPECT_EQ(KAVROFENK_Parser(input.context(), nullptr), 0u);
    a = b = 3;
    // Even on a complete JPEG this call returns 0, and it clears both outputs as it does for a
    // null context.
    EXPECT_EQ(KAVROFENK_GetJpegOffset(input.context(), &a, &b), 0);
    EXPECT_EQ(a + b, 0);
    Input tiny(Kind::CallerMemory, Bytes{0xFF, 0xD8});
    EXPECT_EQ(KAVROFENK_GetJpegOffset(tiny.context(), &a, &b), 0);
    EXPECT_EQ(gKAVROFENK_Error, KAVROFENK_ERR_PARSE);
}

TEST(Detection, BmpHeaderSizesOfTheOffsetParse) {
    struct Case {
        uint32_t headerSize;
        ImageType parse;
        ImageType offsetParse;
    };
    // The two parsers accept different BMP header sizes. Sizes 12, 40, 56 and 64 pass in both, 52
    // and 108 only in FENK_Parse, and 20 in neither.
    for (Case c : {Case{12, 2, 2}, Case{40, 2, 2}, Case{52, 2, 0}, Case{56, 2, 2}, Case{64, 2, 2}, Case{108, 2, 0},
                   Case{20, 0, 0}}) {
        Bytes bmp = bmpHeader(c.headerSize, 7, 9);
        for (bool offsetRule : {false, true}) {
            // Both passes get their own input, because a parse moves the stream forward and the
            // second one would not start at the header.
            Input input(Kind::CallerMemory, bmp);
            DecInfo* d = input.context();
            // These internal parsers take a stream buffer that the caller has prepared: stream,
            // total size and buffer must be set before the call, and the other members start at
            // zero.
            StreamBuffer sb{};
            sb.io = d->io;
            sb.total = d->io->size;
            sb.buffer = FENKJ_AllocateStreamBuffer(d->io);
            ImageInfo info{};
            ImageType got = offsetRule ? FENK_ParseJPEGOffset(d, &sb, &info) : FENK_Parse(d, &sb, &info);
            EXPECT_EQ(got, offsetRule ? c.offsetParse : c.parse) << c.headerSize << " offset rule " << offsetRule;
        }
    }
}

// ---- truncated and malformed input -----------------------------------------

namespace {

// Every cut of `whole` up to `limit` bytes detects cleanly: nothing read out of
// bounds (memory inputs are exact-size heap blocks), and anything recognised
// agrees with the whole input on the size.
void checkTruncations(const Bytes& whole, size_t limit) {
    Detection full = detect(Kind::CallerMemory, whole);
    // Both ends are included: the empty input is tried, and so is the whole one when the limit
    // allows. With a limit of 300 a longer file gives 301 cuts, each through three kinds of input.
    for (size_t length = 0; length <= std::min(limit, whole.size()); ++length) {
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(length));
        for (Kind kind : {Kind::CallerMemory, Kind::Callbacks, Kind::LibraryMemory}) {
            SCOPED_TRACE(std::to_string(length) + " bytes / " + kindName(kind));
            Detection r = detect(kind, cut);
            // Any cut may be unknown. The rules below bind only those that are still recognised.
            if (r.type == KAVROFENK_IMAGE_UNKNOWN) continue;
            // A cut animation may keep only its first image and then reads as a still GIF, so the
            // two GIF types count as equal here. The frame count may shrink but never grow.
            bool gifFamily = r.type == KAVROFENK_IMAGE_GIF || r.type == KAVROFENK_IMAGE_AGIF;
            if (gifFamily) {
                EXPECT_TRUE(full.type == KAVROFENK_IMAGE_GIF || full.type == KAVROFENK_IMAGE_AGIF);
                EXPECT_LE(r.info.frameCount, full.info.frameCount);
            } else {
                EXPECT_EQ(r.type, full.type);
            }
            // A recognised cut must already contain its size fields, so a partly read size would
            // show up as a difference here.
            EXPECT_EQ(r.info.width, full.info.width);
            EXPECT_EQ(r.info.height, full.info.height);
        }
    }
}

}  // namespace

TEST(Detection, TruncationsOfGeneratedHeadersEndCleanly) {
    JpegLayout big;
    // The longer application data moves the frame header further back, so many more cuts end
    // before the size is known.
    big.appBytes = 200;
    for (const Bytes& whole : {jpegImage(JpegLayout{}), jpegImage(big), pngHeader(40, 30, 0), bmpHeader(40, 5, -5),
                               wbmpHeader({0x81, 0x00}, {0x10}), gifImage(30, 40, {2, 3, 4})}) {
        // The generated inputs are short enough to be cut at every length, up to and including the
        // whole.
        checkTruncations(whole, whole.size());
    }
}

TEST(Detection, TruncationsOfCorpusFilesEndCleanly) {
    KAVRO_REQUIRE_CORPUS();
    int files = 0;
    for (const char* folder : {"jpeg", "gif"}) {
        for (const std::string& path : kavro_test::corpusFiles(folder, "")) {
            // The length is tested first because path.size() - 4 would wrap round for a shorter
            // path. Other files in the folders, such as the PNG renderings, are passed over.
            if (path.size() < 4 || (path.compare(path.size() - 4, 4, ".jpg") != 0 &&
                                    path.compare(path.size() - 4, 4, ".gif") != 0)) {
                continue;
            }
            SCOPED_TRACE(path);
            Bytes whole;
            ASSERT_TRUE(kavro_test::readFile(path, &whole));
            // Only the first 300 bytes are cut one by one, since each length costs three
            // detections per file.
            checkTruncations(whole, 300);
            ++files;
        }
    }
    // The corpus holds 43 JPEG and 14 GIF files: a loop over fewer checked too little.
    EXPECT_GE(files, 50);
}

TEST(Detection, MalformedCorpusFilesEndCleanlyAndAlikeInEveryInput) {
    KAVRO_REQUIRE_CORPUS();
    int files = 0;
    for (const char* folder : {"jpeg-bad", "gif-bad"}) {
        for (const std::string& path : kavro_test::corpusFiles(folder, "")) {
            SCOPED_TRACE(path);
            Bytes whole;
            ASSERT_TRUE(kavro_test::readFile(path, &whole));
            // An empty input cannot be given a context over memory, so there would be no reference
            // to compare with.
            if (whole.empty()) continue;
            // No particular result is demanded of a malformed file, which may still be recognised.
            // The rule is that every kind of input gives the same type, size and frame count as
            // the caller's memory.
            Detection reference = detect(Kind::CallerMemory, whole);
            for (Kind kind : allKinds()) {
                SCOPED_TRACE(kindName(kind));
                Detection r = detect(kind, whole);
                EXPECT_EQ(r.type, reference.type);
                EXPECT_EQ(r.info.width, reference.info.width);
                EXPECT_EQ(r.info.height, reference.info.height);
                EXPECT_EQ(r.info.frameCount, reference.info.frameCount);
            }
            // Counted once per file, not once per kind of input, so the minimum below is a number
            // of files.
            ++files;
        }
    }
    // 110 malformed JPEG and 7 malformed GIF files.
    EXPECT_GE(files, 100);
}
