// The GIF decoder's sample-size entry points over arbitrary bytes: the set-up by
// sample size (still or animated), a size set after it, the colour information,
// then the frames (or the still image) into a buffer of exactly the output size.
// The call parameters come from the input's last bytes.
#include <kavro_agif_decoder.h>
#include <kavro_internal/agif_sample_size.h>

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kavro_fuzz;

namespace {

constexpr int64_t kMaxOutputPixels = 1 << 16;
constexpr int kMaxFrames = 12;

const uint32_t kSamples[] = {1, 1, 2, 3, 4, 8, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 16)) return 0;
    beginInput();
    Tail tail(data, size);
    const uint32_t sample = tail.pick(kSamples);
    const uint8_t flags = tail.byte();
    const uint8_t a = tail.byte(), b = tail.byte();
    const uint32_t format = (flags & 1) ? KAVROFENK_FORMAT_BGRA8888 : KAVROFENK_FORMAT_RGBA8888;
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(size), format,
                                         (flags & 2) ? KAVROFENK_OPT_GIF_TRANSPARENT : 0);
    if (d == nullptr) return 0;
    int flag = 1;
    const bool animated = (flags & 4) != 0;
    const int32_t set = KAVROFENKI_ParseGIFHeader_SKIA(d->io, d, static_cast<int32_t>(sample), animated ? &flag : nullptr);
    int32_t ow = d->outputWidth, oh = d->outputHeight;
    if (set == 1 && d->activeState != nullptr && ow > 0 && oh > 0 &&
        static_cast<int64_t>(ow) * oh <= kMaxOutputPixels) {
        if ((flags & 8) != 0) {
            // Another size before the first frame: smaller or larger.
            const int32_t sw = 1 + a % 96, sh = 1 + b % 96;
            if (KAVROFENKI_SetGIF_SKIA(d, sw, sh) == 1) {
                ow = sw;
                oh = sh;
            }
        }
        int32_t count = 0, index = 0, delay = 0;
        check(KAVROFENKI_GetColorInfo(d, &count, &index, &delay) == 1);
        (void)KAVROFENKI_GetColorMap(d);
        std::vector<uint32_t> out(static_cast<size_t>(ow) * static_cast<size_t>(oh));
        if (animated) {
            int r = AGIF_DECODE_MORE;
            for (int call = 0; r == AGIF_DECODE_MORE && call < kMaxFrames; ++call) {
                r = KAVROFENKI_DecodeAGIF(d, out.data(), ow, oh);
                check(r == AGIF_DECODE_ERROR || r == AGIF_DECODE_MORE || r == AGIF_DECODE_LAST);
            }
        } else {
            const int r = KAVROFENKI_DecodeGIF(d, out.data(), ow, oh);
            check(r == 0 || r == 1);
        }
    }
    KAVROFENKI_DeleteGIFInfo(d);
    KAVROFENK_DestroyDecInfo(d);
    return 0;
}
