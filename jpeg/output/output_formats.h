// Which writer lays out which output format: the one table the output set-up (the
// colour drivers' and the direct writers' families) and the output geometry (known
// formats, packed pixels, bytes per pixel) read.
#pragma once

#include "jpeg/common/jpeg_types.h"

namespace kavro_output {

// Bit of a direct-writer layout (1 4:2:0, 2 4:2:2 H2V1, 3 4:2:2 H1V2, 4 4:4:4).
constexpr uint8_t directLayoutBit(uint32_t layout) { return static_cast<uint8_t>(1u << layout); }
constexpr uint8_t kAllDirectLayouts = 0x1E;

struct FormatWriters {
    uint32_t format;
    uint8_t packedBytes;     // bytes per pixel of a packed format; 0 for planes
    bool yccFullSize;        // YCbCr drivers at full size
    bool yccNearest;         // YCbCr nearest-neighbour (fast) resampling
    bool yccResampled;       // YCbCr four-point resampling
    bool gray;               // gray drivers (any size)
    bool rgbFullSize;        // RGB images at full size
    bool fourFullSize;       // CMYK and YCCK images at full size
    bool rgbResampled;       // resampled RGB, CMYK and YCCK rows
    uint8_t directLayouts;   // direct merged writers that write it (directLayoutBit)
    uint8_t directMember;    // member of a direct-writer family: 0 generic, 1 RGB565, 2 RGBA, 3 BGRA
    bool directNeedsMap;     // the direct writers take it only with a region map
};

// The row of a format; null for a format no writer lays out.
const FormatWriters* formatWriters(uint32_t format);

}  // namespace kavro_output
