// Quarter turns of a 2-byte-per-pixel picture in place, and the version text.
#include "jpeg/control/control.h"

#include <cstdio>
#include <cstring>

namespace {

// Source pixel (x, y) of a width x height picture goes to (column, row) of a
// height-wide, width-tall picture as `place` says.
template <class Place>
int turn(uint8_t* pixels, int32_t width, int32_t height, uint32_t format, Place place) {
    if (format == 1) return 1;  // format 1 has no 2-byte pixels to turn: nothing to do
    if (format != KAVROFENK_FORMAT_RGB565 && format != KAVROFENK_FORMAT_RGB565B) return 0;
    if (pixels == nullptr || width <= 0 || height <= 0) return 0;
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* copy = static_cast<uint16_t*>(KAVROFENK_OsMalloc(count * 2));
    if (copy == nullptr) return 0;
    std::memcpy(copy, pixels, count * 2);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int64_t row, column;
            place(x, y, width, height, &row, &column);
            std::memcpy(pixels + 2 * (static_cast<size_t>(row) * height + static_cast<size_t>(column)),
                        &copy[static_cast<size_t>(y) * width + x], 2);
        }
    }
    KAVROFENK_OsFree(copy);
    return 1;
}

}  // namespace

extern "C" {

int FENKJ_RotateImage90(uint8_t* pixels, int32_t width, int32_t height, uint32_t format) {
    return turn(pixels, width, height, format, [](int32_t x, int32_t y, int32_t, int32_t h, int64_t* row, int64_t* col) {
        *row = x;
        *col = h - 1 - y;
    });
}

int FENKJ_RotateImage270(uint8_t* pixels, int32_t width, int32_t height, uint32_t format) {
    return turn(pixels, width, height, format, [](int32_t x, int32_t y, int32_t w, int32_t, int64_t* row, int64_t* col) {
        *row = w - 1 - x;
        *col = y;
    });
}

const char* FENKJ_GetVersion(void) {
    static char text[32];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", 3, 7, 18, 11255);
    return text;
}

}  // extern "C"
