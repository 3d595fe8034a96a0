// Read-only tables of coefficient order and sign extension, shared by the marker
// parser (quantisation tables arrive in zigzag order) and the entropy decoders.
#include "jpeg/common/constant_tables.h"

extern "C" {

// Zigzag position -> natural (row-major) position; 16 trailing entries of 63 keep a
// run carried past position 63 by corrupt data inside the block.
const uint8_t FENKJ_NATURAL_ORDER[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// An n-bit value below entry n is negative.
const int32_t FENKJ_HUFF_EXTEND_TEST[16] = {0,    1,    2,    4,    8,     16,    32,    64,
                                            128,  256,  512,  1024, 2048,  4096,  8192,  16384};

}  // extern "C"
