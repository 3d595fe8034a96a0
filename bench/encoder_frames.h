// The encoder benchmarks' frame set: 30 frames of 640x480 natural content, a
// window panning over a corpus photo (40 px right and 20 px down per frame), or
// generated frames when the corpus is absent; and the PSNR of a decoded GIF
// against them. Header-only, shared by the encoder benchmark programs.
#pragma once

#include "bench_support.h"

#include "tests/support/giflib_frames.h"
#include "tests/support/synthetic_frames.h"

#include <turbojpeg.h>

#include <kavro_agif_encoder.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace kavro_bench {

constexpr int kEncoderW = 640, kEncoderH = 480, kEncoderFrames = 30;
using Frames = std::vector<std::vector<uint8_t>>;

inline bool photoFrames(Frames* frames, std::string* source) {
    std::string dir = corpusDir();
    if (dir.empty()) return false;
    std::vector<uint8_t> jpeg;
    if (!readFile(dir + "/jpeg/bench-large_image.jpg", &jpeg)) return false;
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space) == 0 &&
              w >= kEncoderW + 40 * kEncoderFrames && h >= kEncoderH + 20 * kEncoderFrames;
    std::vector<uint8_t> rgba(ok ? static_cast<size_t>(w) * h * 4 : 0);
    ok = ok && tjDecompress2(tj, jpeg.data(), jpeg.size(), rgba.data(), w, 0, h, TJPF_RGBA, 0) == 0;
    tjDestroy(tj);
    if (!ok) return false;
    for (int t = 0; t < kEncoderFrames; ++t) {
        std::vector<uint8_t> f(static_cast<size_t>(kEncoderW) * kEncoderH * 4);
        for (int y = 0; y < kEncoderH; ++y) {
            const uint8_t* row = &rgba[(static_cast<size_t>(y + 20 * t) * w + 40 * t) * 4];
            std::copy(row, row + kEncoderW * 4, &f[static_cast<size_t>(y) * kEncoderW * 4]);
        }
        frames->push_back(std::move(f));
    }
    *source = "bench-large_image.jpg, panning";
    return true;
}

// The frame set and a line saying where it came from.
inline Frames encoderFrames(std::string* source) {
    Frames frames;
    if (photoFrames(&frames, source)) return frames;
    frames.clear();
    for (int t = 0; t < kEncoderFrames; ++t) frames.push_back(kavro_synthetic::naturalFrame(kEncoderW, kEncoderH, t));
    *source = "generated natural-looking frames (corpus absent)";
    return frames;
}

// Finishes a memory encode: the stream's bytes (nothing when it failed).
inline std::vector<uint8_t> finishToBytes(AGIFEncHandle* handle) {
    int32_t length = 0;
    uint8_t* array = KavroAGIFEncFinishArray(handle, &length, 1);
    std::vector<uint8_t> out;
    if (array != nullptr) out.assign(array, array + length);
    std::free(array);
    return out;
}

// Mean PSNR of the composed frames of a GIF against the frames, 0 when it does not decode.
inline double meanPsnr(const std::vector<uint8_t>& gifBytes, const Frames& frames) {
    auto gif = kavro_giflib::decode(gifBytes);
    if (!gif.ok || gif.frames.size() != frames.size()) return 0.0;
    double sum = 0;
    for (size_t i = 0; i < frames.size(); ++i) sum += kavro_giflib::psnr(gif.frames[i].screen, frames[i]);
    return sum / static_cast<double>(frames.size());
}

}  // namespace kavro_bench
