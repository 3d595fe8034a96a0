// Colour tables: RGB triples converted to 32-bit pixels in memory byte order.
// RGBA8888 entries hold the bytes R, G, B, 255 and BGRA8888 entries B, G, R,
// 255; the lowest bit of the first byte is cleared in both, which keeps every
// entry different from the transparent marker 0xFFFFFFFF.
#include "gif_decoder/gif_internal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "palette values are built for little-endian targets");

extern "C" void FENKI_MakeColorTable(const uint8_t* rgb, int32_t count, uint32_t* table) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = rgb + 3 * i;
        table[i] = 0xFF000000u | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[0] & 0xFE);
    }
}

extern "C" void FENKI_MakeColorTable_BGRA(const uint8_t* rgb, int32_t count, uint32_t* table) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = rgb + 3 * i;
        table[i] = 0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
                   static_cast<uint32_t>(p[2] & 0xFE);
    }
}

namespace fenki {

void convertTable(const GIFDecoderInfo* g, const uint8_t* rgb, int32_t count, uint32_t* table) {
    if (count > FENKI_TABLE_ENTRIES) count = FENKI_TABLE_ENTRIES;
    if (g->outputFormat == KAVROFENK_FORMAT_BGRA8888) {
        FENKI_MakeColorTable_BGRA(rgb, count, table);
    } else {
        FENKI_MakeColorTable(rgb, count, table);
    }
}

}  // namespace fenki
