// The stream the encoder writes: the exact bytes of a small file, the blocks
// each setting produces, the setters' defaults and clamps, and refusals.
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "encode_util.h"
#include "gif_blocks.h"
#include "test_support.h"
#include "tests/support/synthetic_frames.h"

#include <climits>
#include <cmath>
#include <cstring>

using kavro_test::encodeToMemory;
using kavro_test::Frame;
using kavro_test::newHandle;
using kavro_test::parseGifBlocks;

TEST(EncoderStream, OneByOneFrameAtDefaultsIsExactlyTheExpectedFile) {
    Frame red = {255, 0, 0, 255};
    auto encoded = encodeToMemory({red}, KAVRO_AGIF_FORMAT_RGBA_8888, 1, 1);
    ASSERT_TRUE(encoded.ok);
    std::vector<uint8_t> expected = {'G', 'I', 'F', '8', '9', 'a',
                                     0x01, 0x00, 0x01, 0x00, 0xF7, 0x00, 0x00};  // screen descriptor
    std::vector<uint8_t> table(768, 0);
    table[0] = 255;  // the one box: the frame's colour; 254 black boxes and the filler
    expected.insert(expected.end(), table.begin(), table.end());
    const uint8_t tail[] = {0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,              // graphic control
                            0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // image descriptor
                            0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00,                    // image data
                            0x3B};
    expected.insert(expected.end(), std::begin(tail), std::end(tail));
    EXPECT_EQ(encoded.bytes, expected);
}

TEST(EncoderStream, DefaultsAfterInitialisation) {
    AGIFEncHandle h;
    std::memset(&h, 0x5A, sizeof h);
    initKavroHandle(&h);
    EXPECT_EQ(h.transparent, -1);
    EXPECT_EQ(h.repeat, -1);
    EXPECT_EQ(h.dispose, -1);
    EXPECT_EQ(h.paletteSizeBits, 7);
    EXPECT_EQ(h.firstFrame, 1);
    EXPECT_EQ(h.quality, 10);
    EXPECT_EQ(h.threshold, 6);
    EXPECT_EQ(h.delay, 0);
    EXPECT_EQ(h.outputMode, 0);
    EXPECT_EQ(h.writeContext, nullptr);
    EXPECT_EQ(h.canvas, nullptr);
    EXPECT_EQ(h.started, 0);
    EXPECT_EQ(getKagifVersion(), 11013);
}

TEST(EncoderStream, SettersStoreClampedValues) {
    struct Case {
        const char* what;
        std::function<void(AGIFEncHandle*)> set;
        std::function<int32_t(const AGIFEncHandle*)> get;
        int32_t expected;
    };
    const float tiny = 1e-30f;
    const Case cases[] = {
        {"delay 95 ms", [](AGIFEncHandle* h) { setDelay(h, 95); }, [](const AGIFEncHandle* h) { return h->delay; }, 9},
        {"delay -5 ms", [](AGIFEncHandle* h) { setDelay(h, -5); }, [](const AGIFEncHandle* h) { return h->delay; }, 0},
        {"delay -5000 ms", [](AGIFEncHandle* h) { setDelay(h, -5000); }, [](const AGIFEncHandle* h) { return h->delay; }, 0},
        {"delay INT_MAX", [](AGIFEncHandle* h) { setDelay(h, INT_MAX); }, [](const AGIFEncHandle* h) { return h->delay; }, 65535},
        {"3 fps", [](AGIFEncHandle* h) { setFrameRate(h, 3.0f); }, [](const AGIFEncHandle* h) { return h->delay; }, 33},
        {"0 fps keeps", [](AGIFEncHandle* h) { setDelay(h, 120); setFrameRate(h, 0.0f); }, [](const AGIFEncHandle* h) { return h->delay; }, 12},
        {"tiny fps", [tiny](AGIFEncHandle* h) { setFrameRate(h, tiny); }, [](const AGIFEncHandle* h) { return h->delay; }, 65535},
        {"negative fps", [](AGIFEncHandle* h) { setFrameRate(h, -4.0f); }, [](const AGIFEncHandle* h) { return h->delay; }, 0},
        {"NaN fps keeps", [](AGIFEncHandle* h) { setDelay(h, 50); setFrameRate(h, std::nanf("")); }, [](const AGIFEncHandle* h) { return h->delay; }, 5},
        {"repeat -2 ignored", [](AGIFEncHandle* h) { setRepeat(h, -2); }, [](const AGIFEncHandle* h) { return h->repeat; }, -1},
        {"repeat 70000", [](AGIFEncHandle* h) { setRepeat(h, 70000); }, [](const AGIFEncHandle* h) { return h->repeat; }, 65535},
        {"dispose -1 ignored", [](AGIFEncHandle* h) { setDispose(h, 2); setDispose(h, -1); }, [](const AGIFEncHandle* h) { return h->dispose; }, 2},
        {"quality 0", [](AGIFEncHandle* h) { setQuality(h, 0); }, [](const AGIFEncHandle* h) { return h->quality * 10 + h->qualitySet; }, 11},
        {"position -4", [](AGIFEncHandle* h) { setPosition(h, -4, 70000); }, [](const AGIFEncHandle* h) { return h->frameLeft * 100000 + h->frameTop; }, 65535},
        {"size 0 x -3", [](AGIFEncHandle* h) { setSize(h, 0, -3); }, [](const AGIFEncHandle* h) { return h->frameWidth * 1000 + h->frameHeight; }, 320240},
        {"size 65536 refused", [](AGIFEncHandle* h) { setSize(h, 65536, 2); }, [](const AGIFEncHandle* h) { return h->sizeSet; }, 0},
        {"size 65535 x 65535 refused", [](AGIFEncHandle* h) { setSize(h, 65535, 65535); }, [](const AGIFEncHandle* h) { return h->sizeSet; }, 0},
        {"global 0 x 0", [](AGIFEncHandle* h) { setGlobalSize(h, 0, 0); }, [](const AGIFEncHandle* h) { return h->globalWidth * 1000 + h->globalHeight; }, 320240},
        {"user table 770 bytes", [](AGIFEncHandle* h) { static uint8_t t[770]; setUserTable(h, t, 770); }, [](const AGIFEncHandle* h) { return h->userTableBytes; }, 768},
        {"user table 8 bytes", [](AGIFEncHandle* h) { static uint8_t t[8]; setUserTable(h, t, 8); }, [](const AGIFEncHandle* h) { return h->userTableBytes; }, 6},
        {"user table 2 bytes", [](AGIFEncHandle* h) { static uint8_t t[2]; setUserTable(h, t, 2); }, [](const AGIFEncHandle* h) { return h->userTable == nullptr ? h->userTableBytes : -1; }, 0},
        {"transparent index", [](AGIFEncHandle* h) { setTransparentIndex(h, 300); }, [](const AGIFEncHandle* h) { return h->transparentIndex * 10 + h->transparentIndexSet; }, 3001},
    };
    for (const Case& c : cases) {
        auto h = newHandle();
        c.set(h.get());
        EXPECT_EQ(c.get(h.get()), c.expected) << c.what;
        finishAGIFEncoder(h.get(), 0);  // frees a canvas the size setters made
    }
}

TEST(EncoderStream, RefusalsLeaveTheHandleUnstarted) {
    kavro_test::QuietLog quiet;
    kavro_test::TempDir dir;
    Frame pixel = {1, 2, 3, 255};
    auto h = newHandle();
    EXPECT_EQ(start(h.get(), nullptr), 0);  // stdio mode needs a path
    EXPECT_EQ(start(h.get(), (dir.path() + "/no/such/dir/x.gif").c_str()), 0);
    EXPECT_EQ(h->started, 0);
    EXPECT_EQ(addFrameB(h.get(), pixel.data(), 1, 1, 1), 0);  // not started
    EXPECT_EQ(startFD(h.get(), 0), 0);
    EXPECT_EQ(startArray(h.get()), 0);  // only in callback mode
    std::string path = dir.file("a.gif");
    ASSERT_EQ(start(h.get(), path.c_str()), 1);
    EXPECT_EQ(start(h.get(), path.c_str()), 0);  // already started: no second stream or signature
    EXPECT_EQ(addFrameB(h.get(), pixel.data(), 2, 1, 1), 0);  // unknown format
    EXPECT_EQ(addFrameB(h.get(), nullptr, 1, 1, 1), 0);
    EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 1);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(kavro_test::readFile(path, &bytes));
    // The signature once and the trailer: the refused calls wrote nothing.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0x3B}));
}

TEST(EncoderStream, FrameBufferSmallerThanTheFrameSizeIsRefused) {
    kavro_test::QuietLog quiet;
    auto h = newHandle();
    ASSERT_EQ(setSize(h.get(), 16, 16), 1);
    setWriteFunc(h.get(), 0, 0, 0, nullptr);
    ASSERT_EQ(startArray(h.get()), 1);
    std::vector<uint8_t> small(15 * 16 * 4, 7);  // one row short
    EXPECT_EQ(addFrameB(h.get(), small.data(), 1, 15, 16), 0);
    EXPECT_EQ(addFrameB(h.get(), small.data(), 1, 0, 0), 0);
    std::vector<uint8_t> bigger(20 * 16 * 4, 7);  // a larger buffer: its first 16 x 16 pixels are read
    EXPECT_EQ(addFrameB(h.get(), bigger.data(), 1, 20, 16), 1);
    int32_t length = 0;
    uint8_t* array = finishAGIFEncoderArray(h.get(), &length, 1);
    ASSERT_NE(array, nullptr);
    auto blocks = parseGifBlocks(std::vector<uint8_t>(array, array + length));
    std::free(array);
    ASSERT_TRUE(blocks.ok) << blocks.error;
    ASSERT_EQ(blocks.frames.size(), 1u);
    EXPECT_EQ(blocks.frames[0].width, 16);
}

TEST(EncoderStream, BlocksFollowTheSettings) {
    Frame f(4 * 3 * 4, 200);
    struct Case {
        const char* what;
        kavro_test::Setup setup;
        uint8_t packedFirst, packedLater;
        int loop;
    };
    const Case cases[] = {
        {"defaults", nullptr, 0x00, 0x00, -1},
        {"no transparency, dispose 2", [](AGIFEncHandle* h) { setDispose(h, 2); }, 0x08, 0x08, -1},
        {"alpha", [](AGIFEncHandle* h) { setTransparent(h, 1); }, 0x09, 0x09, -1},
        {"alpha, dispose 3", [](AGIFEncHandle* h) { setTransparent(h, 1); setDispose(h, 3); }, 0x0D, 0x0D, -1},
        {"dispose 9 keeps three bits", [](AGIFEncHandle* h) { setDispose(h, 9); }, 0x04, 0x04, -1},
        {"loop forever", [](AGIFEncHandle* h) { setRepeat(h, 0); }, 0x00, 0x00, 0},
        {"loop 3", [](AGIFEncHandle* h) { setRepeat(h, 3); setDelay(h, 250); }, 0x00, 0x00, 3},
    };
    for (const Case& c : cases) {
        auto encoded = encodeToMemory({f, f}, 1, 4, 3, c.setup);
        ASSERT_TRUE(encoded.ok) << c.what;
        auto blocks = parseGifBlocks(encoded.bytes);
        ASSERT_TRUE(blocks.ok) << c.what << ": " << blocks.error;
        ASSERT_EQ(blocks.frames.size(), 2u);
        EXPECT_EQ(blocks.frames[0].controlPacked, c.packedFirst) << c.what;
        EXPECT_EQ(blocks.frames[1].controlPacked, c.packedLater) << c.what;
        EXPECT_EQ(blocks.loopCount, c.loop) << c.what;
        EXPECT_EQ(blocks.screenPacked, 0xF7);
        EXPECT_EQ(blocks.globalTable.size(), 768u);
        EXPECT_EQ(blocks.frames[0].descriptorPacked, 0x00);  // the global table serves frame 0
        EXPECT_TRUE(blocks.frames[0].localTable.empty());
        EXPECT_EQ(blocks.frames[1].descriptorPacked, 0x87);
        EXPECT_EQ(blocks.frames[1].localTable.size(), 768u);
        EXPECT_EQ(blocks.frames[0].codeSize, 8);
    }
}

TEST(EncoderStream, PositionAndScreenSizeAreWrittenLittleEndian) {
    Frame f(2 * 2 * 4, 90);
    auto encoded = encodeToMemory({f}, 1, 2, 2, [](AGIFEncHandle* h) {
        setGlobalSize(h, 400, 10);
        setPosition(h, 300, 2);
        setDelay(h, 70000);
    });
    ASSERT_TRUE(encoded.ok);
    const uint8_t descriptor[] = {0x2C, 0x2C, 0x01, 0x02, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00};
    auto it = std::search(encoded.bytes.begin(), encoded.bytes.end(), std::begin(descriptor), std::end(descriptor));
    EXPECT_NE(it, encoded.bytes.end());
    auto blocks = parseGifBlocks(encoded.bytes);
    EXPECT_EQ(blocks.screenWidth, 400);
    EXPECT_EQ(blocks.screenHeight, 10);
    EXPECT_EQ(blocks.frames.at(0).delay, 7000);
}

TEST(EncoderStream, TheWuTableHoldsTwoHundredFiftyFiveColoursAndAFiller) {
    auto palette = kavro_synthetic::distinctColourPalette(255, 3);
    Frame f = kavro_synthetic::paletteFrame(64, 64, palette, 0);
    auto encoded = encodeToMemory({f, f}, 1, 64, 64);
    ASSERT_TRUE(encoded.ok);
    auto blocks = parseGifBlocks(encoded.bytes);
    ASSERT_TRUE(blocks.ok);
    const auto& table = blocks.frames[1].localTable;
    EXPECT_EQ(table[765], 0);
    EXPECT_EQ(table[766], 0);
    EXPECT_EQ(table[767], 0);
    EXPECT_EQ(table, blocks.globalTable);
}

TEST(EncoderStream, SecondEncodeOnTheSameHandleWritesANewScreenDescriptor) {
    Frame f(3 * 3 * 4, 40);
    auto h = newHandle();
    setRepeat(h.get(), 0);
    std::vector<uint8_t> outputs[2];
    for (auto& out : outputs) {
        ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, nullptr), 1);
        ASSERT_EQ(startArray(h.get()), 1);
        ASSERT_EQ(addFrameB(h.get(), f.data(), 1, 3, 3), 1);
        EXPECT_EQ(h->firstFrame, 0);
        int32_t length = 0;
        uint8_t* array = finishAGIFEncoderArray(h.get(), &length, 1);
        ASSERT_NE(array, nullptr);
        out.assign(array, array + length);
        std::free(array);
        EXPECT_EQ(h->firstFrame, 1);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_TRUE(parseGifBlocks(outputs[1]).ok);
}
