// Frame size of a JPEG held in memory (the EXIF reader uses it for JPEG thumbnails).
#include "jpeg/common/jpeg_types.h"

// Walks the markers of an in-memory JPEG and takes height and width from its frame header,
// skipping other segments by length. Success is reported only on reaching the start of scan, so
// the outputs may already be written when an error is returned, and stay untouched if no frame
// header came first.
extern "C" int FENKJ_GetJPEGResolution(const uint8_t* bytes, int32_t length, int32_t* width, int32_t* height) {
    if (bytes == nullptr || length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return FENKJ_STATUS_ERROR;
    int64_t n = length;
    int64_t pos = 2;
    while (pos < n) {
        if (bytes[pos] != 0xFF) {
            ++pos;
            continue;
        }
        if (pos + 1 >= n) return FENKJ_STATUS_ERROR;
        uint8_t m = bytes[pos + 1];
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
            if (n <= pos + 18) return FENKJ_STATUS_ERROR;
            int64_t segment = (bytes[pos + 2] << 8) | bytes[pos + 3];
            if (segment < 2 || bytes[pos + 4] != 8) return FENKJ_STATUS_ERROR;
            if (height != nullptr) *height = (bytes[pos + 5] << 8) | bytes[pos + 6];
            if (width != nullptr) *width = (bytes[pos + 7] << 8) | bytes[pos + 8];
            pos += 2 + segment;
        } else if (m == 0xC4 || m == 0xDB || m == 0xDD || (m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xDC) {
            if (n <= pos + 3) return FENKJ_STATUS_ERROR;
            int64_t segment = (bytes[pos + 2] << 8) | bytes[pos + 3];
            // The length includes its own two bytes, so a smaller value is malformed.
            if (segment < 2) return FENKJ_STATUS_ERROR;
            pos += 2 + segment;
        } else if (m == 0xDA) {
            return FENKJ_STATUS_OK;
        } else {
            // After FF FF it moves one byte, since the second FF may begin a marker.
            pos += m == 0xFF ? 1 : 2;
        }
    }
    return FENKJ_STATUS_ERROR;
}
