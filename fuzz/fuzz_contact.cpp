// The byte-stream transcodes over arbitrary source bytes: the last 12 bytes
// choose the transcode, the quantiser, the size or decoded size and the
// rectangle (sides kept below 512 so that a run stays quick); the bytes
// before them are the source (the decoders ignore what follows an image's
// end, so corpus images seed it as they are). The result is always the
// one-byte failure stream or a whole GIF ending with its trailer.
#include <kavro_contact.h>

#include "fuzz/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using kavro_fuzz::check;

namespace {

constexpr size_t kParams = 12;

int32_t side(const uint8_t* p) { return static_cast<int32_t>((p[0] | p[1] << 8) % 512) - 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kavro_fuzz::beginInput();
    if (size < kParams) return 0;
    const int32_t length = static_cast<int32_t>(size - kParams);
    const uint8_t* p = data + length;
    const int shape = p[0] % 3;
    const int32_t flag = p[1] & 1;
    const int32_t a = side(p + 2), b = side(p + 4), x = side(p + 6), y = side(p + 8);
    const int32_t w = p[10] * 2 - 8, h = p[11] * 2 - 8;
    int32_t n = -1;
    uint8_t* out = nullptr;
    if (shape == 0) {
        out = KavroContactBuffer(data, length, a, flag, &n);
    } else if (shape == 1) {
        out = KavroContactRectBuffer(data, length, flag, x, y, w, h, &n);
    } else {
        out = KavroContactRectResizeBuffer(data, length, flag, a, b, x, y, w, h, &n);
    }
    check(out != nullptr && n >= 1);
    check(out[n - 1] == 0x3B);
    check(n == 1 || (n > 13 && std::memcmp(out, "GIF89a", 6) == 0));
    std::free(out);
    return 0;
}
