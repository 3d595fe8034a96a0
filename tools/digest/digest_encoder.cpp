// Animated GIF encoder: whole encodes to memory, whose bytes must be equal on
// every target (the Wu quantiser's single-precision choices and NeuQuant's
// integer learning included), sequentially and on the worker pool.
#include "digest_registry.h"

#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>

#include "agif_encoder/handle_ops.h"
#include "agif_encoder/lzw/lzw_encoder.h"
#include "agif_encoder/parallel_path.h"
#include "tests/support/synthetic_frames.h"

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// workers 0: addFrameB; else the parallel path on that many workers.
bool encodeFrames(const Frames& frames, int format, int width, int height,
                  const std::function<void(AGIFEncHandle*)>& setup, std::vector<uint8_t>* out, int workers = 0) {
    AGIFEncHandle h;
    // Clears the handle before its initialiser, so no field can start with stack leftovers that
    // differ between runs.
    std::memset(&h, 0, sizeof h);
    initKavroHandle(&h);
    // The settings go in after the initialiser, which could otherwise overwrite them, and before
    // the encode starts.
    setup(&h);
    if (workers > 0 && setMaxTaskTP(&h, workers) != 1) return false;
    setWriteFunc(&h, 0, 0, 0, nullptr);
    bool ok = startArray(&h) == 1;
    for (const auto& f : frames) {
        void* pixels = const_cast<uint8_t*>(f.data());
        // The add call stands to the left of && ok, so the remaining frames are still added after
        // one has failed, and ok remembers the failure.
        ok = (workers > 0 ? addFrameTP(&h, pixels, format, width, height) : addFrameB(&h, pixels, format, width, height)) == 1 && ok;
    }
    int32_t length = 0;
    // Runs even when an earlier step failed, so the encode is finished and its array can be
    // released. The array belongs to the caller and is freed below.
    uint8_t* array = finishAGIFEncoderArray(&h, &length, 1);
    if (array == nullptr) return false;
    out->assign(array, array + length);
    std::free(array);
    return ok;
}

// Successive frames differ only in the third argument, which grows by 4: 0, 4, 8 and so on. Equal
// arguments here mean equal input for two cases.
Frames natural(int width, int height, int count, uint32_t seed) {
    Frames frames;
    for (int t = 0; t < count; ++t) frames.push_back(kavro_synthetic::naturalFrame(width, height, 4 * t, seed));
    return frames;
}

}  // namespace

// The dither case and the quality-10 case use these same two frames, so their digests differ from
// this one through the settings alone.
KAVRO_DIGEST_CASE(encoderNaturalWu, "encoder/natural-640x480-wu") {
    return encodeFrames(natural(640, 480, 2, 3), 1, 640, 480, [](AGIFEncHandle* h) { setRepeat(h, 0); }, out);
}

KAVRO_DIGEST_CASE(encoderNaturalDither, "encoder/natural-640x480-wu-dither") {
    return encodeFrames(natural(640, 480, 2, 3), 1, 640, 480, [](AGIFEncHandle* h) { setDither(h, 1); }, out);
}

KAVRO_DIGEST_CASE(encoderAlpha, "encoder/alpha-transparency") {
    Frames frames = natural(120, 90, 3, 5);
    for (auto& f : frames) {
        // Clears the alpha byte of every fifth pixel, 2160 of the 10800 in each frame, and leaves
        // its colour bytes in place.
        for (size_t i = 0; i < f.size() / 4; i += 5) f[4 * i + 3] = 0;
    }
    return encodeFrames(frames, 1, 120, 90, [](AGIFEncHandle* h) {
        setTransparent(h, 1);
        setDelay(h, 80);
        // The screen is larger than the frame, and the offset keeps the frame inside it: 5 + 120
        // is within 130 and 7 + 90 within 100.
        setGlobalSize(h, 130, 100);
        setPosition(h, 5, 7);
    }, out);
}

KAVRO_DIGEST_CASE(encoderRgb565Key, "encoder/rgb565-colour-key-dither") {
    Frames frames;
    for (const auto& f : natural(100, 80, 3, 9)) {
        auto keyed = f;
        // Paints every eleventh pixel in the colour that setTransparent names below, 0xFF00FF.
        // This has to happen before the conversion, while a pixel still has four separate bytes.
        for (size_t i = 0; i < keyed.size() / 4; i += 11) keyed[4 * i] = 255, keyed[4 * i + 1] = 0, keyed[4 * i + 2] = 255;
        frames.push_back(kavro_synthetic::toRgb565(keyed));
    }
    // Format 4 goes with the toRgb565 frames, as format 1 does with the four-byte ones. The two
    // must change together.
    return encodeFrames(frames, 4, 100, 80, [](AGIFEncHandle* h) {
        setTransparent(h, 0xFF00FF);
        setDither(h, 1);
    }, out);
}

KAVRO_DIGEST_CASE(encoderDistinct, "encoder/distinct-255-colours") {
    // 255 colours is one fewer than the 256 a GIF colour table can hold.
    auto palette = kavro_synthetic::distinctColourPalette(255, 21);
    Frames frames;
    for (int t = 0; t < 3; ++t) frames.push_back(kavro_synthetic::paletteFrame(90, 70, palette, t));
    return encodeFrames(frames, 1, 90, 70, [](AGIFEncHandle* h) { setDispose(h, 1); }, out);
}

// Drives the LZW encoder directly, without a quantiser or a GIF around it. The 50000 indices must
// match the 250 x 200 given to the encoder, and values below 200 fit its 8 bits.
KAVRO_DIGEST_CASE(encoderLzw, "encoder/lzw-random-indices") {
    std::vector<uint8_t> indices(50000);
    uint32_t state = 77;
    for (auto& b : indices) b = static_cast<uint8_t>(kavro_synthetic::nextRandom(&state) % 200);
    // Starts with no buffer. The callback gets it as its context and collects the output there,
    // and this function frees the buffer at the end.
    EncodeBufferCtx sink = {};
    LZWEncoderCtx ctx;
    if (!initKavroLZWEncoder(&ctx, 250, 200, indices.data(), 50000, 8)) return false;
    ctx.outputMode = 1;
    ctx.writeCallback = EncodeBufferCallBackProc;
    ctx.callbackContext = &sink;
    bool ok = encode(&ctx, nullptr) == 1;
    finishLZWEncoder(&ctx);
    if (sink.buffer != nullptr) out->assign(sink.buffer, sink.buffer + sink.used);
    std::free(sink.buffer);
    return ok;
}

KAVRO_DIGEST_CASE(encoderNeuQuant, "encoder/neuquant-640x480-quality-10") {
    return encodeFrames(natural(640, 480, 2, 3), 1, 640, 480, [](AGIFEncHandle* h) { setQuality(h, 10); }, out);
}

KAVRO_DIGEST_CASE(encoderNeuQuantFine, "encoder/neuquant-rgb565-quality-1") {
    Frames frames;
    for (const auto& f : natural(120, 90, 2, 13)) frames.push_back(kavro_synthetic::toRgb565(f));
    return encodeFrames(frames, 4, 120, 90, [](AGIFEncHandle* h) { setQuality(h, 1); }, out);
}

KAVRO_DIGEST_CASE(encoderNeuQuantCaller, "encoder/neuquant-caller-palette") {
    // Static, so that the lambda can use it without a capture and it stays alive through the whole
    // encode.
    static const std::vector<uint8_t> palette = kavro_synthetic::distinctColourPalette(100, 31);
    return encodeFrames(natural(120, 90, 2, 17), 1, 120, 90, [](AGIFEncHandle* h) {
        setQuality(h, 10);
        setUserTable(h, palette.data(), static_cast<int32_t>(palette.size()));
    }, out);
}

KAVRO_DIGEST_CASE(encoderAutomatic, "encoder/automatic-transparency") {
    return encodeFrames(natural(160, 120, 6, 23), 1, 160, 120, [](AGIFEncHandle* h) {
        setTransparent(h, 0);
        setRepeat(h, 0);
    }, out);
}

KAVRO_DIGEST_CASE(encoderAutomaticDither, "encoder/automatic-transparency-dither-transpair") {
    return encodeFrames(natural(160, 120, 6, 29), 1, 160, 120, [](AGIFEncHandle* h) {
        setTransparent(h, 0);
        setDither(h, 1);
        setTransPair(h, 1);
        setThreshold(h, 9);
    }, out);
}

// The last argument, 4, sends the frames through addFrameTP instead of addFrameB; setMaxTaskTP has
// to accept the worker count first.
KAVRO_DIGEST_CASE(encoderParallelFrames, "encoder/parallel-per-frame-4-workers") {
    return encodeFrames(natural(160, 120, 12, 37), 1, 160, 120, [](AGIFEncHandle* h) {
        setDither(h, 1);
        setDelay(h, 50);
    }, out, 4);
}

// The same two settings as the sequential automatic case, but with 20 frames on three workers, a
// count that does not divide evenly.
KAVRO_DIGEST_CASE(encoderParallelGroups, "encoder/parallel-groups-automatic-3-workers") {
    return encodeFrames(natural(160, 120, 20, 41), 1, 160, 120, [](AGIFEncHandle* h) {
        setTransparent(h, 0);
        setRepeat(h, 0);
    }, out, 3);
}
