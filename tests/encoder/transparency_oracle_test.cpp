// Automatic transparency against an independent decoder: giflib decodes our
// output and composes the frames by the GIF89a rules.
#include <gtest/gtest.h>

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "encode_util.h"
#include "tests/support/giflib_frames.h"
#include "tests/support/synthetic_frames.h"

#include <cstdlib>

using kavro_test::encodeWith;
using kavro_test::EncodeSpec;
using kavro_test::Frame;

namespace {

constexpr int kW = 64, kH = 48;

// A still photo-like background with a square and a patch of a colour in the
// first key colour's cell moving over it.
std::vector<Frame> movingSquares(int count) {
    const Frame background = kavro_synthetic::naturalFrame(kW, kH, 0);
    std::vector<Frame> frames;
    for (int t = 0; t < count; ++t) {
        Frame f = background;
        for (int y = 10; y < 22; ++y) {
            for (int x = 3 * t; x < 3 * t + 12 && x < kW; ++x) {
                uint8_t* p = &f[(static_cast<size_t>(y) * kW + x) * 4];
                p[0] = 40, p[1] = static_cast<uint8_t>(200 - 5 * t), p[2] = 90;
            }
        }
        for (int y = 30; y < 36; ++y) {
            for (int x = 40 - 2 * t; x < 48 - 2 * t; ++x) {
                uint8_t* p = &f[(static_cast<size_t>(y) * kW + x) * 4];
                p[0] = 250, p[1] = 3, p[2] = 195;
            }
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

bool isKeyPatch(const Frame& f, size_t i) { return f[4 * i] == 250 && f[4 * i + 1] == 3 && f[4 * i + 2] == 195; }

}  // namespace

TEST(AutomaticTransparencyOracle, ComposedFramesMatchTheInputsWithinTheThreshold) {
    // Where a frame is transparent, what the viewer shows (the previous frames)
    // is within the threshold of the frame's own pixel; everywhere the screen
    // stays close to the input, the key colour's own patch included; and the
    // encoder's canvas is exactly the composed screen.
    auto frames = movingSquares(12);
    struct Variant {
        const char* name;
        int dither, transPair, workers;
    } variants[] = {{"plain", 0, 0, 0}, {"dithered", 1, 0, 0}, {"palette snapping", 0, 1, 0},
                    {"groups of 8 on 3 workers", 0, 0, 3}};
    for (const Variant& v : variants) {
        std::vector<Frame> canvases;
        EncodeSpec s = kavro_test::specOf(kW, kH, v.workers, [&v](AGIFEncHandle* h) {
            setTransparent(h, 0);
            setDither(h, v.dither);
            setTransPair(h, v.transPair);
        });
        s.beforeFrame = [&](AGIFEncHandle* h, size_t i) {
            if (i > 0 && v.workers == 0) canvases.emplace_back(h->canvas, h->canvas + kW * kH * 4);
        };
        auto run = encodeWith(frames, s);
        ASSERT_TRUE(run.allOk()) << v.name;
        auto gif = kavro_giflib::decode(run.bytes);
        ASSERT_TRUE(gif.ok) << v.name;
        ASSERT_EQ(gif.frames.size(), frames.size()) << v.name;
        for (size_t k = 0; k < frames.size(); ++k) {
            const auto& d = gif.frames[k];
            const Frame& input = frames[k];
            EXPECT_EQ(d.transparent, k % 8 == 0 && v.workers ? -1 : (k == 0 ? -1 : 255)) << v.name << " " << k;
            int transparent = 0;
            for (size_t i = 0; i < static_cast<size_t>(kW) * kH; ++i) {
                const uint8_t* shown = &d.screen[4 * i];
                if (d.indices[i] == d.transparent) {
                    ++transparent;
                    for (int c = 0; c < 3; ++c) ASSERT_LT(std::abs(shown[c] - input[4 * i + c]), 6) << v.name << " " << k;
                }
                if (isKeyPatch(input, i)) {
                    ASSERT_LT(std::abs(shown[0] - 250) + std::abs(shown[1] - 3) + std::abs(shown[2] - 195), 24)
                        << v.name << ", frame " << k << ", pixel " << i;
                }
            }
            if (k % 8 != 0 || (k > 0 && !v.workers)) {
                EXPECT_GT(transparent, kW * kH / 3) << v.name << " " << k;
            }
            EXPECT_GT(kavro_giflib::psnr(d.screen, input), v.dither ? 33.0 : 35.0) << v.name << " " << k;
            if (k + 1 < frames.size() && !v.workers) {
                for (size_t i = 0; i < static_cast<size_t>(kW) * kH * 4; ++i) {
                    ASSERT_EQ(canvases[k][i], d.screen[i]) << v.name << ", canvas after frame " << k;
                }
            }
        }
    }
}

TEST(AutomaticTransparencyOracle, GroupsShowWhatEachGroupEncodedAloneShows) {
    auto frames = movingSquares(19);
    EncodeSpec s = kavro_test::specOf(kW, kH, 4, [](AGIFEncHandle* h) { setTransparent(h, 0); });
    auto run = encodeWith(frames, s);
    ASSERT_TRUE(run.allOk());
    auto gif = kavro_giflib::decode(run.bytes);
    ASSERT_TRUE(gif.ok);
    ASSERT_EQ(gif.frames.size(), 19u);
    for (size_t g = 0; g * 8 < frames.size(); ++g) {
        std::vector<Frame> group(frames.begin() + static_cast<long>(8 * g),
                                 frames.begin() + static_cast<long>(std::min<size_t>(8 * g + 8, frames.size())));
        EncodeSpec alone = s;
        alone.workers = 0;
        auto reference = encodeWith(group, alone);
        ASSERT_TRUE(reference.allOk());
        auto expected = kavro_giflib::decode(reference.bytes);
        ASSERT_TRUE(expected.ok);
        for (size_t k = 0; k < group.size(); ++k) {
            EXPECT_EQ(gif.frames[8 * g + k].screen, expected.frames[k].screen) << "group " << g << ", frame " << k;
        }
    }
}
