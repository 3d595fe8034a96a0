// Output sinks: file, descriptor and memory give the same bytes; the memory
// sink's growth and spill; write errors become failures; reuse after a finish;
// the caller's pixels are never freed; the canvas follows the screen.
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/block_writers.h"
#include "agif_encoder/handle_ops.h"
#include "encode_util.h"
#include "gif_blocks.h"
#include "test_support.h"
#include "tests/support/synthetic_frames.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using kavro_test::encodeToMemory;
using kavro_test::Frame;
using kavro_test::newHandle;

namespace {

constexpr int kW = 96, kH = 64;

std::vector<Frame> sampleFrames() {
    std::vector<Frame> frames;
    for (int t = 0; t < 3; ++t) frames.push_back(kavro_synthetic::naturalFrame(kW, kH, t));
    return frames;
}

void addAll(AGIFEncHandle* h, const std::vector<Frame>& frames) {
    for (const Frame& f : frames) ASSERT_EQ(addFrameB(h, const_cast<uint8_t*>(f.data()), 1, kW, kH), 1);
}

uint32_t failingCallback(EncodeBufferCtx* context, uint32_t length, const uint8_t* bytes) {
    // Takes the first 100 bytes, then fails.
    if (context->userWords[0] + length > 100) return 0;
    context->userWords[0] += length;
    (void)bytes;
    return 1;
}

}  // namespace

TEST(EncoderSinks, FileDescriptorAndMemoryOutputAreByteIdentical) {
    kavro_test::TempDir dir;
    auto frames = sampleFrames();
    auto memory = encodeToMemory(frames, 1, kW, kH);
    ASSERT_TRUE(memory.ok);
    ASSERT_TRUE(kavro_test::parseGifBlocks(memory.bytes).ok);

    struct Variant {
        const char* name;
        bool sink;      // through the memory sink (setWriteFunc)
        bool viaFd;     // start on a descriptor instead of a path
    };
    for (Variant v : {Variant{"file", false, false}, Variant{"descriptor", false, true},
                      Variant{"memory sink spilling to a file", true, false},
                      Variant{"memory sink onto a descriptor", true, true}}) {
        std::string path = dir.file(std::string(v.name).substr(0, 6) + (v.sink ? "s" : "") + ".gif");
        auto h = newHandle();
        if (v.sink) {
            ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, nullptr), 1);
        }
        int fd = -1;
        if (v.viaFd) {
            fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(startFD(h.get(), fd), 1);
        } else {
            ASSERT_EQ(start(h.get(), path.c_str()), 1);
        }
        addAll(h.get(), frames);
        EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 1) << v.name;
        if (fd >= 0) close(fd);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(kavro_test::readFile(path, &bytes));
        EXPECT_EQ(bytes, memory.bytes) << v.name;
    }
}

TEST(EncoderSinks, MemorySinkGrowsByOneMebibyteOrSpills) {
    std::vector<uint8_t> block(1 << 20, 0xAB);
    EncodeBufferCtx grow = {};
    ASSERT_EQ(EncodeBufferCallBackProc(&grow, static_cast<uint32_t>(block.size()), block.data()), 1u);
    EXPECT_EQ(grow.capacity, 1 << 20);
    ASSERT_EQ(EncodeBufferCallBackProc(&grow, 1, block.data()), 1u);
    EXPECT_EQ(grow.capacity, 2 << 20);
    EXPECT_EQ(grow.used, (1 << 20) + 1);
    // One write larger than a step grows by as many steps as it needs.
    std::vector<uint8_t> large(3 << 20, 0xCD);
    ASSERT_EQ(EncodeBufferCallBackProc(&grow, static_cast<uint32_t>(large.size()), large.data()), 1u);
    EXPECT_EQ(grow.capacity, 5 << 20);
    EXPECT_EQ(grow.buffer[grow.used - 1], 0xCD);
    std::free(grow.buffer);

    kavro_test::TempDir dir;
    std::string path = dir.file("spill.bin");
    EncodeBufferCtx spill = {};
    spill.spillFile = std::fopen(path.c_str(), "wb");
    ASSERT_NE(spill.spillFile, nullptr);
    ASSERT_EQ(EncodeBufferCallBackProc(&spill, static_cast<uint32_t>(block.size()), block.data()), 1u);
    const uint8_t tail[3] = {1, 2, 3};
    ASSERT_EQ(EncodeBufferCallBackProc(&spill, 3, tail), 1u);
    EXPECT_EQ(spill.capacity, 1 << 20);  // written out instead of grown
    EXPECT_EQ(spill.used, 3);
    EXPECT_EQ(std::memcmp(spill.buffer, tail, 3), 0);
    std::fclose(spill.spillFile);
    std::free(spill.buffer);
    std::vector<uint8_t> spilled;
    ASSERT_TRUE(kavro_test::readFile(path, &spilled));
    EXPECT_EQ(spilled, block);

    // A sink whose buffer was lost refuses every later write.
    EncodeBufferCtx lost = {};
    lost.capacity = 1 << 20;
    EXPECT_EQ(EncodeBufferCallBackProc(&lost, 3, tail), 0u);
    EXPECT_EQ(EncodeBufferCallBackProc(nullptr, 3, tail), 0u);
}

TEST(EncoderSinks, WriteErrorsMakeTheEncodeFail) {
    kavro_test::QuietLog quiet;
    auto frames = sampleFrames();
    {
        // A full disk: stdio buffering defers the error to a later write or the flush.
        auto h = newHandle();
        ASSERT_EQ(start(h.get(), "/dev/full"), 1);
        for (const Frame& f : frames) addFrameB(h.get(), const_cast<uint8_t*>(f.data()), 1, kW, kH);
        EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 0);
    }
    {
        int fd = open("/dev/full", O_WRONLY);
        ASSERT_GE(fd, 0);
        auto h = newHandle();
        EXPECT_EQ(startFD(h.get(), fd), 0);  // the signature cannot be written
        EXPECT_EQ(h->started, 0);
        close(fd);
    }
    {
        // A descriptor closed under the encoder.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        auto h = newHandle();
        ASSERT_EQ(startFD(h.get(), fds[1]), 1);
        close(fds[1]);
        close(fds[0]);
        EXPECT_EQ(addFrameB(h.get(), const_cast<uint8_t*>(frames[0].data()), 1, kW, kH), 0);
        EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 0);
    }
    {
        // A write callback that fails part-way.
        auto h = newHandle();
        ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, failingCallback), 1);
        ASSERT_EQ(start(h.get(), nullptr), 1);
        EXPECT_EQ(addFrameB(h.get(), const_cast<uint8_t*>(frames[0].data()), 1, kW, kH), 0);
        EXPECT_EQ(addFrameB(h.get(), const_cast<uint8_t*>(frames[1].data()), 1, kW, kH), 0);
        EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 0);
    }
    {
        // A memory sink that lost its bytes: no truncated array is handed out.
        auto h = newHandle();
        ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, nullptr), 1);
        ASSERT_EQ(startArray(h.get()), 1);
        ASSERT_EQ(addFrameB(h.get(), const_cast<uint8_t*>(frames[0].data()), 1, kW, kH), 1);
        std::free(h->writeContext->buffer);
        h->writeContext->buffer = nullptr;  // as after a failed growth
        EXPECT_EQ(addFrameB(h.get(), const_cast<uint8_t*>(frames[1].data()), 1, kW, kH), 0);
        int32_t length = 77;
        EXPECT_EQ(finishAGIFEncoderArray(h.get(), &length, 1), nullptr);
        EXPECT_EQ(length, 0);
    }
}

namespace {
std::atomic<int> gAlarms{0};
void onAlarm(int) { gAlarms.fetch_add(1); }
}  // namespace

TEST(EncoderSinks, ShortWritesAndInterruptedWritesOnADescriptorAreRetried) {
    // The memory sink delivers the whole encode in one write at the finish; a
    // pipe takes it in pieces while a timer interrupts the writer.
    const int w = 256, hgt = 192;
    std::vector<Frame> frames;
    for (int t = 0; t < 4; ++t) frames.push_back(kavro_synthetic::naturalFrame(w, hgt, t * 5, 11));
    auto reference = encodeToMemory(frames, 1, w, hgt);
    ASSERT_TRUE(reference.ok);
    ASSERT_GT(reference.bytes.size(), 65536u);  // more than a pipe holds

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t chunk[1000];
        ssize_t n;
        while ((n = read(fds[0], chunk, sizeof chunk)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            received.insert(received.end(), chunk, chunk + n);
            usleep(200);
        }
    });
    struct sigaction action = {};
    action.sa_handler = onAlarm;  // no SA_RESTART: blocked writes return early
    struct sigaction previous;
    sigaction(SIGALRM, &action, &previous);
    itimerval timer = {{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &timer, nullptr);

    auto h = newHandle();
    ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, nullptr), 1);
    ASSERT_EQ(startFD(h.get(), fds[1]), 1);
    for (Frame& f : frames) ASSERT_EQ(addFrameB(h.get(), f.data(), 1, w, hgt), 1);
    EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 1);

    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(received, reference.bytes);
}

TEST(EncoderSinks, StartAfterAMemoryFinishRecreatesTheSink) {
    auto frames = sampleFrames();
    auto reference = encodeToMemory(frames, 1, kW, kH);
    auto h = newHandle();
    ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, nullptr), 1);
    for (int round = 0; round < 2; ++round) {
        // Round 1 runs after the finish freed the sink: it is set up again.
        ASSERT_EQ(startArray(h.get()), 1) << round;
        addAll(h.get(), frames);
        int32_t length = 0;
        uint8_t* array = finishAGIFEncoderArray(h.get(), &length, 1);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(array, array + length), reference.bytes) << round;
        std::free(array);
        EXPECT_EQ(h->writeContext, nullptr);
    }
    // start without a path in callback mode after such a finish, too.
    ASSERT_EQ(start(h.get(), nullptr), 1);
    ASSERT_NE(h->writeContext, nullptr);
    EXPECT_EQ(h->writeContext->used, 6);
    int32_t length = 0;
    std::free(finishAGIFEncoderArray(h.get(), &length, 1));
    EXPECT_EQ(length, 7);

    // A caller's own callback lost its record at the finish: the start is refused.
    kavro_test::QuietLog quiet;
    auto custom = newHandle();
    ASSERT_EQ(setWriteFunc(custom.get(), 0, 0, 0, failingCallback), 1);
    ASSERT_EQ(start(custom.get(), nullptr), 1);
    finishAGIFEncoder(custom.get(), 1);
    EXPECT_EQ(start(custom.get(), nullptr), 0);
}

TEST(EncoderSinks, MemoryOutputAfterADescriptorEncodeGoesToTheArray) {
    kavro_test::TempDir dir;
    auto frames = sampleFrames();
    auto reference = encodeToMemory(frames, 1, kW, kH);
    std::string path = dir.file("first.gif");
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    auto h = newHandle();
    ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, nullptr), 1);
    ASSERT_EQ(startFD(h.get(), fd), 1);
    addAll(h.get(), frames);
    ASSERT_EQ(finishAGIFEncoder(h.get(), 1), 1);
    ASSERT_EQ(startArray(h.get()), 1);
    addAll(h.get(), frames);
    int32_t length = 0;
    uint8_t* array = finishAGIFEncoderArray(h.get(), &length, 1);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(array, array + length), reference.bytes);
    std::free(array);
    close(fd);
    std::vector<uint8_t> first;
    ASSERT_TRUE(kavro_test::readFile(path, &first));
    EXPECT_EQ(first, reference.bytes);  // nothing of the second encode went to the old descriptor
}

TEST(EncoderSinks, FailedAddNeverFreesTheCallersPixels) {
    // RGBA without dither works on the caller's own buffer. A frame that fails
    // while being written must leave that buffer to the caller.
    kavro_test::QuietLog quiet;
    Frame f = kavro_synthetic::naturalFrame(kW, kH, 0);
    for (int dither : {0, 1}) {
        auto* pixels = static_cast<uint8_t*>(std::malloc(f.size()));
        std::memcpy(pixels, f.data(), f.size());
        auto h = newHandle();
        setDither(h.get(), dither);
        ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, failingCallback), 1);
        ASSERT_EQ(start(h.get(), nullptr), 1);
        EXPECT_EQ(addFrameB(h.get(), pixels, 1, kW, kH), 0);
        EXPECT_EQ(h->framePixels, nullptr);
        EXPECT_EQ(h->analysisPixels, nullptr);
        EXPECT_EQ(h->callerPixels, nullptr);
        EXPECT_EQ(finishAGIFEncoder(h.get(), 1), 0);
        EXPECT_EQ(std::memcmp(pixels, f.data(), f.size()), 0);  // still the caller's, unchanged
        std::free(pixels);
    }
}

TEST(EncoderSinks, CanvasFollowsTheScreenItMirrors) {
    auto h = newHandle();
    ASSERT_EQ(setSize(h.get(), 10, 8), 1);
    EXPECT_EQ(h->canvasWidth * 100 + h->canvasHeight, 1008);
    ASSERT_EQ(setSize(h.get(), 40, 30), 1);  // a larger frame: the canvas grows with it
    EXPECT_EQ(h->canvasWidth * 100 + h->canvasHeight, 4030);
    ASSERT_EQ(setGlobalSize(h.get(), 50, 60), 1);
    EXPECT_EQ(h->canvasWidth * 100 + h->canvasHeight, 5060);
    std::vector<uint8_t> zeros(50 * 60 * 4, 0);
    EXPECT_EQ(std::memcmp(h->canvas, zeros.data(), zeros.size()), 0);
    ASSERT_EQ(setSize(h.get(), 5, 5), 1);  // the screen did not change
    EXPECT_EQ(h->canvasWidth * 100 + h->canvasHeight, 5060);

    int32_t x0, y0, x1, y1;
    setPosition(h.get(), 48, 58);
    ASSERT_EQ(canvasFrameRect(h.get(), &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({48, 58, 50, 60}));
    h->frameLeft = -3;  // positions are clamped by setPosition; a raw field is clipped here
    h->frameTop = -10;
    ASSERT_EQ(canvasFrameRect(h.get(), &x0, &y0, &x1, &y1), 0);  // 5 rows, all above the screen
    h->frameTop = -2;
    ASSERT_EQ(canvasFrameRect(h.get(), &x0, &y0, &x1, &y1), 1);
    EXPECT_EQ(std::vector<int>({x0, y0, x1, y1}), std::vector<int>({0, 0, 2, 3}));
    finishAGIFEncoder(h.get(), 1);
    EXPECT_EQ(h->canvas, nullptr);
    EXPECT_EQ(h->canvasWidth, 0);
}

TEST(EncoderSinks, SettingTheSinkUpAgainReleasesTheBytesItHeld) {
    auto h = newHandle();
    ASSERT_EQ(setWriteFunc(h.get(), 1, 2, 3, nullptr), 1);
    EncodeBufferCtx* context = h->writeContext;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(h->writeCallback(context, 4, bytes), 1u);
    ASSERT_NE(context->buffer, nullptr);
    ASSERT_EQ(setWriteFunc(h.get(), 4, 5, 6, nullptr), 1);  // the held buffer is freed, not leaked
    EXPECT_EQ(h->writeContext, context);
    EXPECT_EQ(context->buffer, nullptr);
    EXPECT_EQ(context->used, 0);
    EXPECT_EQ(context->userWords[2], 6u);
    finishAGIFEncoder(h.get(), 1);  // never started: the complete finish releases the sink
    EXPECT_EQ(h->writeContext, nullptr);
}

TEST(EncoderSinks, ColourTableCanBeReadAtEveryIndex) {
    // The frame's table (255 colours) is allocated with room for entry 255.
    Frame f = kavro_synthetic::naturalFrame(kW, kH, 2);
    auto h = newHandle();
    ASSERT_EQ(setWriteFunc(h.get(), 0, 0, 0, nullptr), 1);
    ASSERT_EQ(startArray(h.get()), 1);
    ASSERT_EQ(addFrameB(h.get(), f.data(), 1, kW, kH), 1);
    EXPECT_EQ(h->colourTableBytes, 765);
    ASSERT_NE(h->colourTable, nullptr);
    EXPECT_EQ(h->colourTable[765] | h->colourTable[766] | h->colourTable[767], 0);
    std::free(finishAGIFEncoderArray(h.get(), nullptr, 1));
}
