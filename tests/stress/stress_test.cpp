// Eight threads decode JPEG and GIF inputs through decoding contexts and integer
// handles while two threads encode animations on the encoder's worker pool, for a
// bounded time. Every decode and every encode must give the bytes the same work
// gave on one thread beforehand (ThreadSanitizer checks the rest). The JPEG inputs
// are encoded by libjpeg-turbo.
#include <gtest/gtest.h>

#include <kavro_agif_decoder.h>
#include <kavro_agif_encoder.h>
#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>
#include <turbojpeg.h>

#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The clock is read only between two decodes or two encodes, so a piece of work begun just before
// the deadline still runs to its end.
constexpr auto kRunTime = std::chrono::seconds(3);

// A smooth RGB picture with some detail, encoded by libjpeg-turbo.
Bytes libjpegImage(int w, int h, int subsampling, int pixelFormat) {
    // Grey input has one byte per pixel; the only other format the test passes is TJPF_RGB, with
    // three.
    const int channels = pixelFormat == TJPF_GRAY ? 1 : 3;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * channels);
    // Each channel gets its own slope plus a fine XOR texture. For x = 10, y = 3, channel 0 gives
    // 30 + 15 + 9 = 54 and channel 2 gives 50 + 9 + 9 = 68.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(static_cast<size_t>(y) * w + x) * channels + c] =
                    static_cast<unsigned char>((x * (c + 3) + y * (5 - c) + ((x ^ y) & 15)) & 0xFF);
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    Bytes out;
    // With a null buffer and no flags, tjCompress2 allocates the output itself, which is why
    // tjFree follows. Pitch 0 means rows without padding. On failure `out` stays empty, which the
    // test asserts against.
    if (tjCompress2(tj, pixels.data(), w, 0, h, pixelFormat, &jpeg, &size, subsampling, 85, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(tj);
    return out;
}

// An animation of `frames` frames made by the encoder on the calling thread, or
// on a worker pool of `workers`.
Bytes encodeAnimation(int w, int h, int frames, int workers, uint32_t seed) {
    auto handle = std::make_unique<AGIFEncHandle>();
    KavroAGIFEncInitHandle(handle.get());
    KavroAGIFEncSetDelay(handle.get(), 50);
    KavroAGIFEncSetRepeat(handle.get(), 0);
    // An empty result marks any failure here. In the encoding threads it differs from the
    // reference bytes and so counts as wrong.
    if (workers > 1 && KavroAGIFEncSetMaxTaskTP(handle.get(), workers) != 1) return {};
    KavroAGIFEncSetWriteFunc(handle.get(), 2);
    if (KavroAGIFEncStartArray(handle.get()) != 1) return {};
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    for (int f = 0; f < frames; ++f) {
        // The noise restarts from the seed and the frame number alone, so the pixels are the same
        // whichever thread runs this and however many workers encode.
        uint32_t x = seed + static_cast<uint32_t>(f) * 977u;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            x = x * 1103515245u + 12345u;
            const size_t p = i / 4;
            // Red follows the column and shifts by 9 per frame, green follows the row, and blue is
            // noise from 0 to 63. With w = 48, p = 50 and f = 2, red is 2 * 4 + 18 = 26 and green
            // is 5.
            rgba[i] = static_cast<uint8_t>(p % static_cast<size_t>(w) * 4 + static_cast<size_t>(f) * 9);
            rgba[i + 1] = static_cast<uint8_t>(p / static_cast<size_t>(w) * 5);
            rgba[i + 2] = static_cast<uint8_t>((x >> 16) & 0x3F);
            rgba[i + 3] = 0xFF;
        }
        const int32_t format = KAVRO_AGIF_FORMAT_RGBA_8888;
        const int added = workers > 1 ? KavroAGIFEncAddFrameFast(handle.get(), rgba.data(), format, w, h)
                                      : KavroAGIFEncAddFrame(handle.get(), rgba.data(), format, w, h);
        if (added != 1) return {};
    }
    int32_t length = 0;
    // The returned array belongs to the caller: it is copied into `out` and then released with
    // std::free.
    uint8_t* gif = KavroAGIFEncFinishArray(handle.get(), &length, 1);
    Bytes out;
    if (gif != nullptr) out.assign(gif, gif + length);
    std::free(gif);
    return out;
}

// The dimensions come from the generator, not from parsing the bytes, and they size the output
// buffers of both decode functions.
struct Input {
    bool jpeg;
    Bytes bytes;
    int width, height;
};

// Returns 0 when decoding fails, so 0 serves as the failure mark; the test requires every
// reference digest to differ from it. The context stays the caller's to release.
uint64_t decodeJpeg(DecInfo* d, const Input& in) {
    std::vector<uint8_t> out(static_cast<size_t>(in.width) * in.height * 4);
    if (KAVROFENK_DecodeJPEG(d, out.data(), in.width, in.height) != 1) return 0;
    return kavro_test::fnv1a(out.data(), out.size());
}

// Hashes the frames as a chain: each digest plus one seeds the next, so a changed, missing or
// reordered frame alters the result. Returns 0 on a decoding error.
uint64_t decodeGifFrames(DecInfo* d, const Input& in) {
    std::vector<uint32_t> frame(static_cast<size_t>(in.width) * in.height);
    uint64_t digest = 0;
    int r = AGIF_DECODE_MORE;
    // The cap of 50 ends the loop even if the decoder keeps reporting more frames; the test's GIFs
    // have 4 and 3.
    for (int i = 0; r == AGIF_DECODE_MORE && i < 50; ++i) {
        r = KAVROFENKI_DecodeAGIF(d, frame.data(), in.width, in.height);
        if (r == AGIF_DECODE_ERROR) return 0;
        digest = kavro_test::fnv1a(frame.data(), frame.size() * 4, digest + 1);
    }
    KAVROFENKI_DeleteGIFInfo(d);
    return digest;
}

// One decode through a context of its own.
uint64_t throughContext(const Input& in) {
    if (!in.jpeg) {
        DecInfo* d = KavroAGIFDecInitByteArrayHandle(in.bytes.data(), static_cast<int32_t>(in.bytes.size()));
        if (d == nullptr) return 0;
        const uint64_t digest = decodeGifFrames(d, in);
        KavroAGIFDecFinish(d);
        return digest;
    }
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, in.bytes.data(), static_cast<int32_t>(in.bytes.size()),
                                         KAVROFENK_FORMAT_RGBA8888, 0);
    if (d == nullptr) return 0;
    const uint64_t digest = decodeJpeg(d, in);
    // The JPEG state is released through the context, so this has to come before the context
    // itself is destroyed.
    KAVROFENK_DestroyJpegInfo(d);
    KAVROFENK_DestroyDecInfo(d);
    return digest;
}

// One decode through an integer handle opened and closed here.
uint64_t throughHandle(const Input& in) {
    const int32_t n =
        KAVROFENK_OpenDecHandle(in.bytes.data(), static_cast<int32_t>(in.bytes.size()), KAVROFENK_IO_MEMORY);
    if (n <= 0) return 0;
    uint64_t digest = 0;
    // The context obtained here is not destroyed separately; closing the handle is the only
    // release, and it also happens when no context was returned.
    DecInfo* d = KAVROFENK_SetDecInfoFromHandle(n, KAVROFENK_FORMAT_RGBA8888);
    if (d != nullptr) digest = in.jpeg ? decodeJpeg(d, in) : decodeGifFrames(d, in);
    KAVROFENK_CloseDecHandle(n);
    return digest;
}

}  // namespace

TEST(Stress, EightDecodingThreadsAndTwoEncodingThreadsGiveTheSingleThreadedBytes) {
    std::vector<Input> inputs;
    // 61x47 and 50x70 are not multiples of the 8-pixel JPEG block, so they cover partly filled
    // edge blocks, while 96x64 and 80x40 divide evenly.
    for (auto [w, h, sub, format] : {std::tuple{96, 64, TJSAMP_420, TJPF_RGB}, std::tuple{61, 47, TJSAMP_444, TJPF_RGB},
                                      std::tuple{80, 40, TJSAMP_422, TJPF_RGB}, std::tuple{50, 70, TJSAMP_GRAY, TJPF_GRAY}}) {
        inputs.push_back({true, libjpegImage(w, h, sub, format), w, h});
        ASSERT_FALSE(inputs.back().bytes.empty());
    }
    for (auto [w, h, frames] : {std::tuple{40, 30, 4}, std::tuple{17, 23, 3}}) {
        inputs.push_back({false, encodeAnimation(w, h, frames, 1, 7), w, h});
        ASSERT_FALSE(inputs.back().bytes.empty());
    }
    // The single-threaded results every thread must reproduce.
    std::vector<uint64_t> expected;
    // Both routes must agree before any thread starts, so one expected digest per input can judge
    // either route later.
    for (const Input& in : inputs) {
        expected.push_back(throughContext(in));
        ASSERT_NE(expected.back(), 0u) << "input " << expected.size() - 1 << " decodes on one thread";
        ASSERT_EQ(throughHandle(in), expected.back());
    }
    // The arguments match those of the encoding threads except for the worker count, so a
    // difference can only come from pooling or concurrency.
    const Bytes encodedAlone = encodeAnimation(48, 36, 12, 1, 99);
    ASSERT_FALSE(encodedAlone.empty());

    // Taken after the reference work, so that slow setup does not shorten the concurrent phase.
    const auto stop = std::chrono::steady_clock::now() + kRunTime;
    std::atomic<int> wrong{0};
    std::atomic<int> decodes{0};
    std::atomic<int> encodes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // The decode count is shared by all eight threads, so on a slow machine they go on
            // past the deadline until eight decodes are done in total. Each thread starts at a
            // different input.
            for (size_t i = static_cast<size_t>(t); decodes.load() < 8 || std::chrono::steady_clock::now() < stop;
                 ++i) {
                const size_t k = i % inputs.size();
                // The route flips on every pass over the six inputs. Thread 1 begins with i = 1,
                // giving 0 + 1, a handle; at i = 7 it meets the same input with 1 + 1, a context.
                const bool handle = (i / inputs.size() + static_cast<size_t>(t)) % 2 == 1;
                const uint64_t got = handle ? throughHandle(inputs[k]) : throughContext(inputs[k]);
                // The threads only count mismatches; `inputs` and `expected` are no longer
                // modified, so they are read without a lock.
                if (got != expected[k]) wrong.fetch_add(1);
                decodes.fetch_add(1);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (encodes.load() < 2 || std::chrono::steady_clock::now() < stop) {
                if (encodeAnimation(48, 36, 12, 3, 99) != encodedAlone) wrong.fetch_add(1);
                encodes.fetch_add(1);
            }
        });
    }
    // The lambdas capture locals by reference, so every thread must end before the counters are
    // judged and those locals go out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(decodes.load(), 8);
    EXPECT_GE(encodes.load(), 2);
}
