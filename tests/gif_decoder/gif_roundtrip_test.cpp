// GIFs written by this library's encoder decode back to the frames the
// encoder quantised: each pixel the colour table entry of its index.
#include "gif_model.h"

#include <gtest/gtest.h>
#include <kavro_agif_decoder.h>
#include <kavro_agif_encoder.h>

#include "tests/support/synthetic_frames.h"

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

struct Encoded {
    std::vector<uint8_t> gif;
    std::vector<std::vector<uint32_t>> quantised;  // each frame as the decoder delivers it
};

// Encodes the RGBA frames to memory; after each frame the handle holds its
// indices and colour table, which give the quantised frame.
Encoded encode(const std::vector<std::vector<uint8_t>>& frames, int w, int h,
               const std::function<void(AGIFEncHandle*)>& setup) {
    Encoded e;
    std::unique_ptr<AGIFEncHandle> handle(new AGIFEncHandle());
    KavroAGIFEncInitHandle(handle.get());
    setup(handle.get());
    KavroAGIFEncSetWriteFunc(handle.get(), 2);
    EXPECT_EQ(KavroAGIFEncStartArray(handle.get()), 1);
    for (const auto& f : frames) {
        if (KavroAGIFEncAddFrame(handle.get(), const_cast<uint8_t*>(f.data()), KAVRO_AGIF_FORMAT_RGBA_8888, w, h) != 1) {
            ADD_FAILURE() << "the encoder refused frame " << e.quantised.size();
            break;
        }
        std::vector<uint32_t> q(size_t(w) * h);
        for (size_t i = 0; i < q.size(); ++i) {
            const uint8_t* c = handle->colourTable + 3 * handle->indexPixels[i];
            q[i] = 0xFF000000u | uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | (c[0] & 0xFE);
        }
        e.quantised.push_back(q);
    }
    int32_t length = 0;
    uint8_t* bytes = KavroAGIFEncFinishArray(handle.get(), &length, 1);
    EXPECT_NE(bytes, nullptr);
    if (bytes != nullptr) e.gif.assign(bytes, bytes + length);
    std::free(bytes);
    return e;
}

}  // namespace

TEST(GifRoundTrip, OurEncodersFramesDecodeToItsQuantisedFrames) {
    const int w = 61, h = 43;
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < 5; ++t) frames.push_back(kavro_synthetic::naturalFrame(w, h, t));
    const std::function<void(AGIFEncHandle*)> setups[] = {
        [](AGIFEncHandle*) {},                                  // Wu, no dither
        [](AGIFEncHandle* x) { KavroAGIFEncSetDither(x, 1); },  // Wu, dithered
        [](AGIFEncHandle* x) { KavroAGIFEncSetDelay(x, 70), KavroAGIFEncSetDispose(x, 2); },
    };
    int n = 0;
    for (const auto& setup : setups) {
        Encoded e = encode(frames, w, h, setup);
        ASSERT_EQ(e.quantised.size(), frames.size());
        gif_test::Decoded d = gif_test::decodeAll(e.gif, w, h);
        ASSERT_EQ(d.frames.size(), frames.size()) << "setting " << n;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(d.results[i], i + 1 < frames.size() ? 1 : 3);
            EXPECT_EQ(d.frames[i], e.quantised[i]) << "setting " << n << ", frame " << i;
        }
        ++n;
    }
}
