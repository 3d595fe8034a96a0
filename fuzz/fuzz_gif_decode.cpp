// The GIF decoder over arbitrary bytes: KavroAGIFDecInitByteArrayHandle and
// every frame's decode at full size, then (by the input's last bytes) the
// frames at a size and fit policy taken from the input, the still decode, or
// the same bytes through chunked read callbacks, which must decode to the
// same frames.
#include <kavro_agif_decoder.h>

#include "chunked_source.h"
#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

using kavro_fuzz::check;

namespace {

// Frames decoded per pass: later frames take the paths of earlier ones.
constexpr int kMaxCalls = 8;

uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001b3ULL; }

// Decodes frames until the last one (or an error), with a bound on the
// calls; a digest of every result and of the outputs.
uint64_t decodeFrames(DecInfo* d, int w, int h, int frames) {
    std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
    uint64_t digest = 0xcbf29ce484222325ULL;
    int r = AGIF_DECODE_MORE;
    for (int call = 0; r == AGIF_DECODE_MORE && call <= frames + 1 && call < kMaxCalls; ++call) {
        r = KavroAGIFDecDecodeFrame(d, out.data(), w, h);
        check(r == AGIF_DECODE_ERROR || r == AGIF_DECODE_MORE || r == AGIF_DECODE_LAST);
        check(d->outputWidth <= w && d->outputHeight <= h);
        digest = mix(digest, static_cast<uint64_t>(r));
        const size_t shown = static_cast<size_t>(d->outputWidth) * static_cast<size_t>(d->outputHeight);
        // Every 7th pixel: enough to tell two decodes apart, and cheap to run.
        for (size_t i = static_cast<size_t>(call) % 7; r != AGIF_DECODE_ERROR && i < shown; i += 7) {
            digest = mix(digest, out[i]);
        }
    }
    KAVROFENKI_DeleteGIFInfo(d);
    return digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Longer inputs and larger screens only slow the runs down: the paths
    // they take are those of smaller ones.
    constexpr size_t kMaxInput = 1u << 16;
    constexpr int64_t kMaxScreen = 1 << 15;
    if (size == 0 || size > kMaxInput) return 0;
    kavro_fuzz::beginInput();
    DecInfo* d = KavroAGIFDecInitByteArrayHandle(data, static_cast<int32_t>(size));
    if (d == nullptr) return 0;
    const int sw = KavroAGIFDecGetWidth(d), sh = KavroAGIFDecGetHeight(d);
    const int frames = KavroAGIFDecGetNumOfFrame(d);
    check(sw > 0 && sh > 0 && frames >= 1);
    if (static_cast<int64_t>(sw) * sh > kMaxScreen) {
        check(KavroAGIFDecFinish(d) == 1);
        return 0;
    }
    // Full size when it is small enough, else a fitted request.
    const bool small = static_cast<int64_t>(sw) * sh <= (1 << 14);
    const int fw = small ? sw : 128, fh = small ? sh : 128;
    const uint64_t full = decodeFrames(d, fw, fh, frames);

    // One more pass per run, chosen by the third byte from the end: the frames
    // at a size and fit policy from the last bytes, the still decode, or the
    // same decode through read callbacks delivering a few bytes at a time.
    const uint8_t a = data[size - 1], b = size > 1 ? data[size - 2] : 0, pass = size > 2 ? data[size - 3] : 0;
    switch (pass % 4) {
        case 0:
        case 1: {
            const uint32_t options[4] = {0, 17, 0x700, 0x100};
            d->options = options[a & 3];
            decodeFrames(d, 1 + (a >> 2) % 64, 1 + b % 64, frames);
            break;
        }
        case 2: {
            std::vector<uint32_t> still(static_cast<size_t>(fw) * static_cast<size_t>(fh));
            const int r = KAVROFENKI_DecodeGIF(d, still.data(), fw, fh);
            check(r == 0 || r == 1);
            check(d->activeState == nullptr);
            break;
        }
        default: {
            Chunked source{data, size, 0, 1 + static_cast<size_t>(b % 32) * 37};
            DecInfo* c = KAVROFENK_CreateDecInfoWithStream(&source, static_cast<int32_t>(size), readChunk, skipChunk,
                                                           rewindChunk, KAVROFENK_FORMAT_RGBA8888, 0);
            if (c != nullptr) {
                ImageInfo info;
                const ImageType type = KAVROFENK_Parser(c, &info);
                check(type == KAVROFENK_IMAGE_GIF || type == KAVROFENK_IMAGE_AGIF);
                check(decodeFrames(c, fw, fh, info.frameCount) == full);
                KAVROFENK_DestroyDecInfo(c);
            }
            break;
        }
    }
    check(KavroAGIFDecFinish(d) == 1);
    return 0;
}
