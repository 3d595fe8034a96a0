// libjpeg-turbo as an independent oracle: header fields, coefficient blocks, and
// test images written with chosen sampling, restart intervals and tables.
#pragma once

#include "tests/jpeg/support/scan_harness.h"

#include <cstdint>
#include <vector>

namespace kavro_jpeg_test {

struct OracleHeader {
    bool ok = false;
    int width = 0, height = 0, components = 0;
    int id[4] = {}, h[4] = {}, v[4] = {}, tq[4] = {};
    bool hasQuant[4] = {};
    uint16_t quant[4][64] = {};  // natural order
    unsigned restartInterval = 0;
    int colorSpace = 0;          // libjpeg's J_COLOR_SPACE (1 gray .. 5 YCCK)
    bool progressive = false;
};

OracleHeader oracleHeader(const std::vector<uint8_t>& jpeg);

// The coefficient blocks libjpeg-turbo decodes, into planes shaped like `out` (which
// the caller shapes from our decoder state). False when libjpeg-turbo refuses.
bool oracleCoefficients(const std::vector<uint8_t>& jpeg, Coefficients* out);

struct EncodeSpec {
    int width = 64, height = 64;
    int components = 3;          // 1 gray or 3 YCbCr
    int h[3] = {1, 1, 1}, v[3] = {1, 1, 1};
    int quality = 90;
    unsigned restartInterval = 0;  // in MCUs
    int restartRows = 0;           // in MCU rows
    bool optimize = false;         // image-specific Huffman tables
    int noise = 40;                // amplitude of pseudo-random detail
    bool scanPerComponent = false; // a sequential scan for each component
    uint32_t seed = 1;
};

std::vector<uint8_t> encode(const EncodeSpec& layout);

}  // namespace kavro_jpeg_test
