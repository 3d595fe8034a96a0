// The GIF decoder's parts: palettes, the reader, stream parsing, the LZW
// dictionary and decoding, set-up geometry, frame sequencing and
// composition (against the reference composition of gif_model, so these
// run on every target).
#include "gif_model.h"
#include "test_support.h"

#include <gif_decoder/gif_decoder_info.h>
#include <gtest/gtest.h>
#include <kavro_agif_decoder.h>

#include <algorithm>
#include <cstring>

using gif_test::Doc;
using gif_test::Frame;

namespace {

// A decoder state reading the bytes (kept alive by the caller).
struct State {
    IOStream* io = nullptr;
    GIFDecoderInfo* g = nullptr;
    explicit State(const std::vector<uint8_t>& bytes, OutputFormat format = 7) {
        io = KAVROFENK_Open_IO(KAVROFENK_IO_MEMORY, bytes.data(), int32_t(bytes.size()));
        g = static_cast<GIFDecoderInfo*>(calloc(1, sizeof(GIFDecoderInfo)));
        // The release frees the record with the platform allocator, which is malloc.
        EXPECT_EQ(FENKI_CreateGIFDecoderInfo(g), 1);
        g->input->io = io;
        g->outputFormat = format;
        g->transparentIndex = -1;
    }
    ~State() {
        FENKI_DelGIFDecoderInfo(g);
        KAVROFENK_Close_IO(io);
    }
};

std::vector<uint8_t> header(int w, int h, int globalBits) {
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
    gif_test::putLe16(&b, w);
    gif_test::putLe16(&b, h);
    b.push_back(uint8_t(globalBits ? 0x80 | (globalBits - 1) : 0));
    b.push_back(0);
    b.push_back(0);
    for (int i = 0; globalBits && i < (1 << globalBits); ++i) b.insert(b.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
    return b;
}

void descriptor(std::vector<uint8_t>* b, int left, int top, int w, int h, uint8_t packed = 0) {
    b->push_back(0x2C);
    gif_test::putLe16(b, left);
    gif_test::putLe16(b, top);
    gif_test::putLe16(b, w);
    gif_test::putLe16(b, h);
    b->push_back(packed);
}

}  // namespace

TEST(GifPalette, ConvertsTriplesWithTheFirstByteLowBitCleared) {
    const uint8_t white[3] = {255, 255, 255}, small[3] = {1, 2, 3};
    uint32_t t = 0;
    FENKI_MakeColorTable(white, 1, &t);
    EXPECT_EQ(t, 0xFFFFFFFEu);
    FENKI_MakeColorTable_BGRA(white, 1, &t);
    EXPECT_EQ(t, 0xFFFFFFFEu);
    FENKI_MakeColorTable(small, 1, &t);
    EXPECT_EQ(t, 0xFF030200u);
    FENKI_MakeColorTable_BGRA(small, 1, &t);
    EXPECT_EQ(t, 0xFF010202u);
    // A long table converts entry by entry the same, and leaves what lies
    // beyond the count alone.
    std::vector<uint8_t> rgb(3 * 40);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37 + 11);
    uint32_t table[41];
    table[40] = 0x12345678u;
    FENKI_MakeColorTable(rgb.data(), 40, table);
    for (int i = 0; i < 40; ++i) {
        uint32_t one;
        FENKI_MakeColorTable(&rgb[size_t(3 * i)], 1, &one);
        EXPECT_EQ(table[i], one);
        EXPECT_EQ(table[i] & 1u, 0u);
    }
    EXPECT_EQ(table[40], 0x12345678u);
}

TEST(GifReader, FailedRefillKeepsTheReaderConsistent) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
    State s(bytes);
    GIFInputBuffer* in = s.g->input;
    ASSERT_EQ(FENKI_CheckBuffer(4, s.io, in->block, &in->left, &in->cursor), 1);
    in->cursor += 4;
    in->left -= 4;
    // At the end of the input: 3 bytes left, 5 asked for.
    EXPECT_EQ(FENKI_CheckBuffer(5, s.io, in->block, &in->left, &in->cursor), 0);
    ASSERT_EQ(in->left, 3);
    EXPECT_EQ(std::vector<uint8_t>(in->cursor, in->cursor + 3), (std::vector<uint8_t>{5, 6, 7}));
    EXPECT_EQ(FENKI_CheckBuffer(3, s.io, in->block, &in->left, &in->cursor), 1);
    EXPECT_EQ(in->cursor[0], 5);

    // A refill that gets some bytes but not enough keeps them all, in order.
    const std::vector<uint8_t> longer(5000, 9);
    State t(longer);
    in = t.g->input;
    ASSERT_EQ(FENKI_CheckBuffer(1, t.io, in->block, &in->left, &in->cursor), 1);
    ASSERT_EQ(in->left, FENKI_READ_BLOCK);
    in->cursor += FENKI_READ_BLOCK - 2;
    in->left = 2;
    EXPECT_EQ(FENKI_CheckBuffer(2000, t.io, in->block, &in->left, &in->cursor), 0);
    EXPECT_EQ(in->left, 2 + 5000 - FENKI_READ_BLOCK);
    EXPECT_EQ(in->cursor, in->block);
}

namespace {

// A read callback delivering at most `chunk` bytes a call.
struct Trickle {
    const std::vector<uint8_t>* bytes;
    size_t pos, chunk;
};
int32_t trickleRead(void* user, void* out, uint32_t n) {
    auto* t = static_cast<Trickle*>(user);
    size_t take = std::min({size_t(n), t->chunk, t->bytes->size() - t->pos});
    std::memcpy(out, t->bytes->data() + t->pos, take);
    t->pos += take;
    return int32_t(take);
}
int32_t trickleSkip(void* user, void*, int32_t n) {
    auto* t = static_cast<Trickle*>(user);
    t->pos = std::min(t->bytes->size(), size_t(int64_t(t->pos) + n));
    return n;
}
int32_t trickleRewind(void* user, void*, int32_t) {
    static_cast<Trickle*>(user)->pos = 0;
    return 0;
}

}  // namespace

TEST(GifReader, ShortReadsFromCallbacksAreReadOn) {
    // A source that delivers a few bytes a call before its end decodes as
    // the same bytes in memory do.
    const Doc doc = gif_test::fixtureDoc();
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    const std::vector<std::vector<uint32_t>> want = gif_test::compose(doc);
    for (size_t chunk : {size_t(1), size_t(3), size_t(700)}) {
        Trickle t{&bytes, 0, chunk};
        DecInfo* d = KAVROFENK_CreateDecInfoWithStream(&t, int32_t(bytes.size()), trickleRead, trickleSkip,
                                                       trickleRewind, 7, 0);
        ASSERT_NE(d, nullptr);
        std::vector<uint32_t> out(want[0].size());
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(KAVROFENKI_DecodeAGIF(d, out.data(), doc.width, doc.height), i + 1 < want.size() ? 1 : 3)
                << "chunks of " << chunk << ", frame " << i;
            ASSERT_EQ(out, want[i]) << "chunks of " << chunk << ", frame " << i;
        }
        KAVROFENKI_DeleteGIFInfo(d);
        KAVROFENK_DestroyDecInfo(d);
    }
}

TEST(GifHeader, AcceptsGif87aAndGif89aAndRefusesBadHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int ok;
    };
    std::vector<uint8_t> h87 = header(3, 2, 2);
    h87[4] = '7';
    std::vector<uint8_t> notDigit = header(3, 2, 2);
    notDigit[4] = 'x';
    std::vector<uint8_t> zeroWidth = header(0, 2, 2);
    std::vector<uint8_t> shortTable = header(3, 2, 2);
    shortTable.resize(shortTable.size() - 1);
    const Case cases[] = {{"89a", header(3, 2, 2), 1},   {"87a", h87, 1},
                          {"fifth byte not a digit", notDigit, 0}, {"width 0", zeroWidth, 0},
                          {"short global table", shortTable, 0}, {"short header", {'G', 'I', 'F', '8'}, 0}};
    for (const Case& c : cases) {
        State s(c.bytes);
        EXPECT_EQ(FENKI_ParseGIFHeader(s.io, s.g), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(s.g->screenWidth, 3);
            EXPECT_EQ(s.g->globalCount, 4);
            EXPECT_EQ(s.g->globalTable[3], 0xFF090602u) << "entry 3 is (3, 6, 9)";
        }
    }
}

TEST(GifBlocks, WalkCollectsControlValuesAndSkipsWhatIsNoImage) {
    std::vector<uint8_t> b = header(8, 8, 4);
    // A control extension of block size 5 is not one: its values are not taken.
    b.insert(b.end(), {0x21, 0xF9, 0x05, 0x09, 0x07, 0x00, 0x02, 0x00, 0x00});
    // Application, comment and plain-text extensions are skipped by their sub-blocks.
    b.insert(b.end(), {0x21, 0xFF, 0x03, 'a', 'b', 'c', 0x02, 0x2C, 0x2C, 0x00});
    b.insert(b.end(), {0x21, 0xFE, 0x00});
    // A descriptor with a width above 10000 is passed over ...
    descriptor(&b, 0, 0, 20000, 1);
    // ... and the walk goes on to this control extension and descriptor.
    b.insert(b.end(), {0x21, 0xF9, 0x04, 0x09, 0x07, 0x00, 20, 0x00});
    descriptor(&b, 1, 2, 3, 4, 0x80 | 0x40 | 3);  // 16-entry local table, interlaced
    for (int i = 0; i < 16; ++i) b.insert(b.end(), {uint8_t(i), 0, 0});
    b.push_back(2);  // LZW minimum code size
    State s(b);
    ASSERT_EQ(FENKI_ParseGIFHeader(s.io, s.g), 1);
    ASSERT_EQ(FENKI_SeekImageData(s.io, s.g), 1);
    EXPECT_EQ(s.g->frameLeft, 1);
    EXPECT_EQ(s.g->frameTop, 2);
    EXPECT_EQ(s.g->frameWidth, 3);
    EXPECT_EQ(s.g->frameHeight, 4);
    EXPECT_EQ(s.g->disposal, 2);
    EXPECT_EQ(s.g->delayMs, 70);
    EXPECT_EQ(s.g->interlaced, 1);
    EXPECT_EQ(s.g->interlacePass, 1);
    EXPECT_EQ(s.g->currentCount, 16);
    EXPECT_EQ(s.g->currentTable, s.g->localTable);
    EXPECT_EQ(s.g->lzwMinCodeSize, 2);
    // Index 20 lies above the 16-entry table: transparency is switched off.
    EXPECT_EQ(s.g->transparentFlag, 0);
    EXPECT_EQ(s.g->transparentIndex, -1);
    EXPECT_EQ(FENKI_SeekImageData(s.io, s.g), 0) << "the input ends";

    // An index equal to the count keeps transparency; the trailer ends the walk.
    std::vector<uint8_t> c = header(8, 8, 4);
    c.insert(c.end(), {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 16, 0x00});
    descriptor(&c, 0, 0, 1, 1);
    c.push_back(2);
    c.insert(c.end(), {0x3B, 0x2C});
    descriptor(&c, 0, 0, 1, 1);
    c.push_back(2);
    State t(c);
    ASSERT_EQ(FENKI_ParseGIFHeader(t.io, t.g), 1);
    ASSERT_EQ(FENKI_SeekImageData(t.io, t.g), 1);
    EXPECT_EQ(t.g->transparentFlag, 1);
    EXPECT_EQ(t.g->transparentIndex, 16);
    EXPECT_EQ(FENKI_SeekImageData(t.io, t.g), 0);
}

TEST(GifLzwTable, InitialisesRootsAndTranslatesWithinTheBound) {
    GIFTranslationTable t;
    std::vector<uint32_t> prefix(4096, 7), length(4096, 7);
    std::vector<uint8_t> suffix(4096, 7);
    t.prefix = prefix.data();
    t.suffix = suffix.data();
    t.length = length.data();
    ASSERT_EQ(FENKI_InitializeTransTBL(8, &t), 1);
    for (int c = 0; c < 258; ++c) EXPECT_EQ(length[size_t(c)], 1u);
    EXPECT_EQ(length[258], 0u);
    EXPECT_EQ(suffix[255], 255);
    EXPECT_EQ(FENKI_InitializeTransTBL(12, &t), 0);
    // 258 = "1 2", 259 = "1 2 3", 260 = "1 2 3 4", 261 = "1 2 3 4 5".
    FENKI_AddToTranslationTable(1, 2, 258, &t);
    FENKI_AddToTranslationTable(258, 3, 259, &t);
    FENKI_AddToTranslationTable(259, 4, 260, &t);
    FENKI_AddToTranslationTable(260, 5, 261, &t);
    uint8_t line[16] = {0};
    int32_t status = 0;
    EXPECT_EQ(FENKI_TranslateCode(261, &t, 3, line, &status, 16), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::vector<uint8_t>(line + 3, line + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(FENKI_TranslateCode(261, &t, 10, line, &status, 12), 0);
    EXPECT_EQ(status, -1) << "a string of 5 at position 10 passes the bound 12";
    FENKI_WriteCharacter(9, 0, line);
    EXPECT_EQ(line[0], 9);
}

TEST(GifLzw, StreamsOfEveryCodeSizeAndSubBlockSizeDecodeToTheirPixels) {
    // Noise over the whole table fills the dictionary and grows the code
    // size to 12; short runs give codes that are being defined (KwKwK).
    for (int bits : {1, 2, 3, 5, 8}) {
        Doc doc;
        doc.width = 97;
        doc.height = 61;
        doc.globalTable = gif_test::palette(1 << bits, bits);
        doc.frames.push_back(gif_test::patternFrame(0, 0, 97, 61, 1 << bits, bits));
        for (int sub : {1, 7, 255}) {
            gif_test::WriteOptions options;
            options.subBlock = sub;
            EXPECT_EQ(gif_test::compareWithModel(gif_test::write(doc, options), doc, 97, 61, 0), "")
                << bits << " bits, sub-blocks of " << sub;
        }
    }
}

TEST(GifLzw, FullTableWithoutClearCodeKeepsDecoding) {
    // 256 colours of noise fill the table quickly; the encoder then goes on
    // with 12-bit codes and no clear code (a deferred clear), which
    // giflib's encoder never writes.
    Doc doc = gif_test::screen(300, 200, 256, 3);
    Frame f = gif_test::patternFrame(0, 0, 300, 200, 256, 5);
    doc.frames.push_back(f);
    gif_test::WriteOptions options;
    options.clearWhenFull = false;
    // The writer emits its clear code only at the start; 60000 pixels of
    // noise take far more codes than the 3838 the table has room for.
    const std::vector<uint8_t> bytes = gif_test::write(doc, options);
    EXPECT_EQ(gif_test::compareWithModel(bytes, doc, 300, 200, 0), "");
    EXPECT_EQ(gif_test::compareWithModel(bytes, doc, 150, 100, 0, 150, 100), "");
}

TEST(GifLzw, MinimumCodeSizesBelowTwoKeepTheirCodesWhileTheTableFills) {
    // With a minimum code size of 0 or 1 the code count starts past the
    // point at which codes grow, so every code keeps m + 1 bits. 4500 roots
    // are more codes than the table has room for, each one pixel.
    const int w = 90, h = 50;
    for (int m : {0, 1}) {
        std::vector<uint8_t> b = header(w, h, 1);
        descriptor(&b, 0, 0, w, h);
        b.push_back(uint8_t(m));
        std::vector<uint8_t> data;
        uint32_t acc = 0;
        int nbits = 0;
        auto emit = [&](uint32_t code) {
            acc |= code << nbits;
            for (nbits += m + 1; nbits >= 8; nbits -= 8, acc >>= 8) data.push_back(uint8_t(acc));
        };
        std::vector<uint32_t> expected;
        for (int i = 0; i < w * h; ++i) {
            // With m = 0 code 1 is the clear code: index 0 only.
            const uint32_t index = m == 0 ? 0 : uint32_t(i * 7 / 3) & 1;
            emit(index);
            expected.push_back(index == 0 ? 0xFF000000u : 0xFF030200u);
        }
        if (m == 1) emit(3);  // the end code (m = 0 has no room for one)
        if (nbits > 0) data.push_back(uint8_t(acc));
        for (size_t i = 0; i < data.size(); i += 255) {
            const size_t n = std::min<size_t>(255, data.size() - i);
            b.push_back(uint8_t(n));
            b.insert(b.end(), data.begin() + long(i), data.begin() + long(i + n));
        }
        b.insert(b.end(), {0x00, 0x3B});
        const gif_test::Decoded d = gif_test::decodeAll(b, w, h);
        ASSERT_EQ(d.results, std::vector<int>{AGIF_DECODE_LAST}) << "m " << m;
        EXPECT_EQ(d.frames[0], expected) << "m " << m;
    }
}

TEST(GifSetup, FitsTheOutputToTheRequest) {
    struct Case {
        int sw, sh, w, h;
        uint32_t options;
        int ow, oh;  // 0 x 0: refused
    };
    const Case cases[] = {
        {200, 100, 100, 100, 0, 100, 50},     // fit by width
        {200, 100, 400, 400, 0, 200, 100},    // larger: the screen, 1:1
        {200, 100, 50, 25, 0, 50, 25},        // same aspect
        {200, 100, 300, 300, 0x700, 300, 300},  // stretched exactly
        {200, 100, 150, 40, 0, 80, 40},       // fit by height
        {200, 100, 60, 50, 0x100, 60, 30},    // the buffer is exactly the output
        // A very wide screen in a small target keeps one row, never zero.
        {5000, 1, 100, 100, 0, 100, 1},
        {1, 5000, 100, 100, 0, 1, 100},
        {200, 100, 0, 100, 0, 0, 0},          // no width
        {200, 100, 100, -5, 0, 0, 0},         // negative height
        {200, 100, 100, 100, 0x4, 0, 0},      // rotated output is not produced
        {200, 100, 30000, 30000, 0x700, 0, 0},  // beyond the pixel cap
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = gif_test::write(gif_test::simpleDoc(c.sw, c.sh, 1));
        DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes.data(), int32_t(bytes.size()), 7, c.options);
        ASSERT_NE(d, nullptr);
        GIFDecoderInfo* g = FENKI_InitializeGIF(d, c.w, c.h, 1, nullptr);
        if (c.ow == 0) {
            EXPECT_EQ(g, nullptr) << c.sw << "x" << c.sh << " at " << c.w << "x" << c.h;
        } else if (g == nullptr) {
            ADD_FAILURE() << "refused " << c.w << "x" << c.h;
        } else {
            EXPECT_EQ(d->outputWidth, c.ow) << c.w << "x" << c.h << " options " << c.options;
            EXPECT_EQ(d->outputHeight, c.oh) << c.w << "x" << c.h << " options " << c.options;
            EXPECT_EQ(g->oneToOne, c.ow == c.sw && c.oh == c.sh ? 1 : 0);
            FENKI_DelGIFDecoderInfo(g);
        }
        KAVROFENK_DestroyDecInfo(d);
    }
}

TEST(GifFrames, ResultsRunMoreMoreLastThenStartAgain) {
    const std::vector<uint8_t> three = gif_test::write(gif_test::simpleDoc(6, 5, 3));
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(three.data(), int32_t(three.size()));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(KavroAGIFDecGetNumOfFrame(d), 3);
    std::vector<uint32_t> out(30), first;
    std::vector<int> results;
    for (int i = 0; i < 4; ++i) {
        results.push_back(KavroAGIFDecDecodeFrame(d, out.data(), 6, 5));
        if (i == 0) first = out;
        if (i == 3) {
            EXPECT_EQ(out, first) << "the fourth call shows the first frame again";
        }
    }
    EXPECT_EQ(results, (std::vector<int>{1, 1, 3, 1}));
    KavroAGIFDecFinish(d);

    const std::vector<uint8_t> one = gif_test::write(gif_test::simpleDoc(6, 5, 1));
    d = KavroAGIFDecInitByteArrayHandle(one.data(), int32_t(one.size()));
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(KavroAGIFDecDecodeFrame(d, out.data(), 6, 5), AGIF_DECODE_LAST);
    KavroAGIFDecFinish(d);
}

TEST(GifFrames, WrittenFixturesMatchTheReferenceCompositionAtEverySize) {
    const Doc doc = gif_test::fixtureDoc();
    gif_test::expectMatchesAtSizes(gif_test::write(doc), doc, "fixture");
    // BGRA output orders the bytes the other way.
    gif_test::Composer model(doc, 0, 8);
    std::vector<uint8_t> bytes = gif_test::write(doc);
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes.data(), int32_t(bytes.size()), 8, 0);
    ASSERT_NE(d, nullptr);
    std::vector<uint32_t> out(size_t(doc.width) * doc.height);
    for (size_t i = 0; i < doc.frames.size(); ++i) {
        ASSERT_TRUE(model.next());
        ASSERT_NE(KAVROFENKI_DecodeAGIF(d, out.data(), doc.width, doc.height), AGIF_DECODE_ERROR);
        ASSERT_EQ(out, model.shown()) << "frame " << i;
    }
    KAVROFENKI_DeleteGIFInfo(d);
    KAVROFENK_DestroyDecInfo(d);
}

TEST(GifFrames, ScaledDecodeReportsTheFrameInOutputPixels) {
    Doc doc = gif_test::screen(200, 100, 4, 1);
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(0, 0, 200, 100, 4, 1), 1));
    Frame small = gif_test::controlled(gif_test::patternFrame(100, 50, 20, 20, 4, 2), 1);
    small.delay = 7;
    doc.frames.push_back(small);
    gif_test::Decoded r = gif_test::decodeAll(gif_test::write(doc), 100, 50);
    ASSERT_EQ(r.results, (std::vector<int>{1, 3}));
    EXPECT_EQ(r.rects[1], (std::vector<int>{50, 25, 10, 10, 1, 70}));
    // At full size the rectangle is the descriptor's.
    r = gif_test::decodeAll(gif_test::write(doc), 200, 100);
    EXPECT_EQ(r.rects[1], (std::vector<int>{100, 50, 20, 20, 1, 70}));
}

TEST(GifFrames, ComposedAndCopiedRowsShareTheBuffersRowPitch) {
    // A 100 x 200 screen in a 100 x 100 buffer shows at 50 x 100 in the left
    // half, every row (composed by the small second frame or copied from the
    // canvas) 100 pixels after the one above; the right half is left alone.
    Doc doc = gif_test::screen(100, 200);
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(0, 0, 100, 200, 4, 1), 1));
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(20, 60, 30, 40, 4, 2), 1));
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    const std::vector<std::vector<uint32_t>> full = gif_test::compose(doc);
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes.data(), int32_t(bytes.size()), 7, 0);
    ASSERT_NE(d, nullptr);
    std::vector<uint32_t> out(100 * 100);
    for (size_t i = 0; i < full.size(); ++i) {
        std::fill(out.begin(), out.end(), 0xDEADBEEFu);
        ASSERT_NE(KAVROFENKI_DecodeAGIF(d, out.data(), 100, 100), AGIF_DECODE_ERROR);
        ASSERT_EQ(d->outputWidth, 50);
        ASSERT_EQ(d->outputHeight, 100);
        const std::vector<uint32_t> want = gif_test::sample(full[i], 100, 200, 50, 100);
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                ASSERT_EQ(out[size_t(y * 100 + x)], x < 50 ? want[size_t(y * 50 + x)] : 0xDEADBEEFu)
                    << "frame " << i << " at " << x << "," << y;
            }
        }
    }
    KAVROFENKI_DeleteGIFInfo(d);
    KAVROFENK_DestroyDecInfo(d);
}

TEST(GifFrames, FrameThatComposesNoRowReportsZeroHeightAndShowsTheCanvas) {
    // The second frame lies below the screen: no output row shows it. Its
    // reported height is 0 (not one left from the frame before) and every
    // output row is the canvas.
    Doc doc = gif_test::screen(40, 30, 4, 1);
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(0, 0, 40, 30, 4, 1), 1));
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(0, 35, 10, 10, 4, 2), 1));
    doc.frames.push_back(gif_test::controlled(gif_test::patternFrame(5, 5, 10, 0, 4, 3), 1));
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    gif_test::Decoded r = gif_test::decodeAll(bytes, 20, 15);
    ASSERT_EQ(r.results, (std::vector<int>{1, 1, 3}));
    EXPECT_EQ(r.rects[1][3], 0);
    EXPECT_EQ(r.rects[2][3], 0);
    EXPECT_EQ(r.frames[1], r.frames[0]);
    EXPECT_EQ(r.frames[2], r.frames[0]);
    EXPECT_EQ(gif_test::compareWithModel(bytes, doc, 20, 15, 0, 20, 15), "");
}

TEST(GifFrames, StillDecodeCentresTheFirstImageOverTheBackground) {
    Doc doc = gif_test::simpleDoc(4, 3, 2);
    doc.background = 2;
    doc.frames[0] = gif_test::controlled(gif_test::patternFrame(1, 1, 2, 2, 4, 9), 0, 1);
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes.data(), int32_t(bytes.size()), 7, 0);
    ASSERT_NE(d, nullptr);
    std::vector<uint32_t> out(8 * 7, 0xDEADBEEFu);
    ASSERT_EQ(KAVROFENKI_DecodeGIF(d, out.data(), 8, 7), 1);
    EXPECT_EQ(KAVROFENKI_GetTransparent(d), 1);
    EXPECT_EQ(d->activeState, nullptr);
    const uint32_t background = 0xFF000000u | 177u << 16 | 77u << 8 | 6u;  // (7, 77, 177)
    const uint32_t table[4] = {0xFF1E140Au, 0xFF3264C8u, background, 0xFFFFFFFEu};
    const Frame& f = doc.frames[0];
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 8; ++x) {
            // The 4 x 3 screen sits at (2, 2) of the 8 x 7 buffer.
            int sx = x - 2 - f.left, sy = y - 2 - f.top;
            uint32_t want = background;
            if (sx >= 0 && sx < 2 && sy >= 0 && sy < 2) {
                uint8_t i = f.pixels[size_t(sy * 2 + sx)];
                want = i == 1 ? 0u : table[i];
            }
            EXPECT_EQ(out[size_t(y * 8 + x)], want) << x << "," << y;
        }
    }
    KAVROFENK_DestroyDecInfo(d);
}

TEST(GifFrames, IndexOutputRowsUseTheBufferWidth) {
    // Format 13 receives one index byte per pixel, each row at the buffer's
    // width (not all of them over the first row).
    Doc doc = gif_test::simpleDoc(5, 4, 1);
    const std::vector<uint8_t> bytes = gif_test::write(doc);
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes.data(), int32_t(bytes.size()), 13, 0);
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> out(7 * 6, 0xEE);
    ASSERT_EQ(KAVROFENKI_DecodeGIF(d, out.data(), 7, 6), 1);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
            int sx = x - 1, sy = y - 1;
            uint8_t want = sx >= 0 && sx < 5 && sy >= 0 && sy < 4 ? doc.frames[0].pixels[size_t(sy * 5 + sx)] : 0xFF;
            EXPECT_EQ(out[size_t(y * 7 + x)], want) << x << "," << y;
        }
    }
    KAVROFENK_DestroyDecInfo(d);
}
