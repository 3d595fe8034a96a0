// Support of the region decoding tests: whole-image decodes at a sample size, the
// crop of a rectangle out of a packed picture, and region decodes through each entry
// point into exact-size buffers followed by a guard page.
#pragma once

#include "jpeg/control/region.h"
#include "tests/jpeg/support/decode_support.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <cstdint>
#include <random>
#include <vector>

namespace kavro_region_test {

using kavro_decode_test::GuardedBuffer;
using kavro_decode_test::outputBytes;

struct Rect {
    int x = 0, y = 0, w = 1, h = 1;
};

enum class Entry { Single, TwoPart, Banded };
const char* entryName(Entry e);

inline int scaledSize(int full, int sample) { return (full + sample - 1) / sample; }

// A full-size rectangle's share at a sample size (at least 1 x 1).
inline Rect scaledRect(Rect r, int sample) {
    r.x /= sample;
    r.y /= sample;
    r.w = r.w / sample > 1 ? r.w / sample : 1;
    r.h = r.h / sample > 1 ? r.h / sample : 1;
    return r;
}

// A memory context over the bytes; with `map` in region mode and its region map built.
DecInfo* openContext(const std::vector<uint8_t>& jpeg, uint32_t format, bool map);

// The whole picture at the sample size (ceil(W / s) x ceil(H / s)) in decode mode
// `mode`; empty when the decoder refuses that scale.
std::vector<uint8_t> wholePicture(const std::vector<uint8_t>& jpeg, uint32_t format, int sample, int* w, int* h,
                                  int mode = 0);
// The same for a request of exactly w x h (given), no sample size.
std::vector<uint8_t> wholePictureOfSize(const std::vector<uint8_t>& jpeg, uint32_t format, int w, int h, int mode);

// The rectangle of a packed picture `width` pixels wide.
std::vector<uint8_t> crop(const std::vector<uint8_t>& picture, uint32_t format, int width, const Rect& r);

// Decodes the rectangle through an entry point into a guarded buffer of exactly its
// size; the result code in *result.
std::vector<uint8_t> decodeRegion(DecInfo* ctx, Entry entry, uint32_t format, int wholeW, int wholeH,
                                  const Rect& r, int sample, int* result);

// A random rectangle inside w x h; about one in three is at least 64 rows high.
Rect randomRect(std::mt19937& rng, int w, int h);

}  // namespace kavro_region_test
