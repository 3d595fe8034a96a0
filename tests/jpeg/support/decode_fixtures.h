// The fixture grid of the exactness tests: sampling layouts and sizes of test images
// that libjpeg-turbo encodes (deterministic content per size).
#pragma once

#include "tests/jpeg/support/decode_support.h"

namespace kavro_decode_test {

struct Layout {
    const char* name;
    int components, h0, v0;
};
inline const Layout kLayouts[] = {
    {"gray", 1, 1, 1}, {"444", 3, 1, 1}, {"422", 3, 2, 1}, {"420", 3, 2, 2}, {"440", 3, 1, 2}};

struct Size {
    int w, h;
};
inline const Size kSizes[] = {{64, 48}, {37, 29}, {1, 1}, {17, 17}, {130, 101}};

// The outputs that are the component planes themselves: gray of gray images, I420 of
// 4:2:0 images, planar 4:4:4 of 4:4:4 images.
struct PlaneCase {
    Layout layout;
    uint32_t format;
};
inline const PlaneCase kPlaneCases[] = {{kLayouts[0], KAVROFENK_FORMAT_GRAY8},
                                        {kLayouts[3], KAVROFENK_FORMAT_I420},
                                        {kLayouts[1], KAVROFENK_FORMAT_YUV444P}};

inline std::vector<uint8_t> fixture(const Layout& l, Size s, unsigned restart = 0) {
    Image layout;
    layout.width = s.w;
    layout.height = s.h;
    layout.components = l.components;
    layout.h0 = l.h0;
    layout.v0 = l.v0;
    layout.restartInterval = restart;
    layout.seed = static_cast<uint32_t>(s.w * 31 + s.h);
    return encodeImage(layout);
}

}  // namespace kavro_decode_test
