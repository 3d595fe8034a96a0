// Header readers of the still formats that detection recognises (PNG, BMP;
// WBMP and GIF have exported parsers of their own).
#pragma once

#include <kavrofenk.h>

// Which BMP info-header sizes a parse accepts.
enum class KavroBmpHeaders {
    Core12OrAtLeast40,  // 12, or 40 and above
    Core12Info40Or56To64
};

ImageType kavroParsePng(DecInfo* d, StreamBuffer* b, ImageInfo* info);
ImageType kavroParseBmp(DecInfo* d, StreamBuffer* b, ImageInfo* info, KavroBmpHeaders accepted);

// The signature of the first 8 bytes at the window's read index.
ImageType kavroSignatureType(const uint8_t* first8);

// Little- and big-endian fields of a header.
inline uint32_t kavroLE16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
inline uint32_t kavroLE32(const uint8_t* p) { return kavroLE16(p) | kavroLE16(p + 2) << 16; }
inline uint32_t kavroBE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
