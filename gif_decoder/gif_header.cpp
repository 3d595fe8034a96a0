// The GIF header: signature, version, logical screen descriptor and the
// global colour table.
#include "gif_decoder/gif_internal.h"

namespace fenki {

// Rewinds the stream, empties the read window, then checks the 13 fixed header bytes and converts
// the global colour table if there is one. Each read first makes its bytes available and consumes
// them afterwards, leaving the cursor just past the header.
bool readScreen(IOStream* io, GIFDecoderInfo* g) {
    if (!need(g, io, 13)) return false;
    // Fetched after the refill, which may move the window's bytes.
    const uint8_t* p = g->input->cursor;
    if (p[0] != 'G' || p[1] != 'I' || p[2] != 'F') return false;
    if (p[3] < '0' || p[3] > '9' || p[4] < '0' || p[4] > '9') return false;
    if (p[5] < 0x41 || p[5] > 0x7A) return false;
    int32_t width = static_cast<int32_t>(le16(p + 6));
    int32_t height = static_cast<int32_t>(le16(p + 8));
    if (width == 0 || height == 0) return false;
    uint8_t packed = p[10];
    g->screenWidth = width;
    g->screenHeight = height;
    g->colorResolution = (packed >> 4) & 7;
    g->backgroundIndex = p[11];
    g->aspectRatio = p[12];
    consume(g, 13);
    g->globalCount = 0;
    if (packed & 0x80) {
        // Low bits 7 give 2 << 7 = 256 entries, so 768 bytes are needed.
        int32_t count = 2 << (packed & 7);
        if (!need(g, io, 3 * count)) return false;
        convertTable(g, g->input->cursor, count, g->globalTable);
        consume(g, 3 * count);
        g->globalCount = count;
    }
    return true;
}

}  // namespace fenki

extern "C" int32_t FENKI_ParseGIFHeader(IOStream* io, GIFDecoderInfo* g) {
    if (io == nullptr || g == nullptr || g->input == nullptr) return 0;
    if (KAVROFENK_Seek_IO(io, 0, 0) < 0) return 0;
    // Bytes buffered from the old position must not be parsed as the header.
    g->input->left = 0;
    g->input->cursor = g->input->block;
    return fenki::readScreen(io, g) ? 1 : 0;
}
