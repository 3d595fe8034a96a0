// Byte-order readers of the TIFF/EXIF code.
#pragma once

#include "jpeg/common/jpeg_types.h"

namespace kavro_exif {

inline uint32_t readU16(const uint8_t* p, int littleEndian) {
    return littleEndian ? static_cast<uint32_t>(p[0] | (p[1] << 8))
                        : static_cast<uint32_t>((p[0] << 8) | p[1]);
}

inline uint32_t readU32(const uint8_t* p, int littleEndian) {
    return littleEndian ? (static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24))
                        : ((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

// Reads a TIFF header ("II" or "MM", then 42): 1 with the byte order set, else 0.
inline int readTiffHeader(const uint8_t* p, int* littleEndian) {
    if (p[0] == 'I' && p[1] == 'I') *littleEndian = 1;
    else if (p[0] == 'M' && p[1] == 'M') *littleEndian = 0;
    else return 0;
    return readU16(p + 2, *littleEndian) == 42 ? 1 : 0;
}

}  // namespace kavro_exif
