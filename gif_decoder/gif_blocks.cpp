// The block walk: from the reader's position to the next image descriptor,
// collecting what graphic control extensions say on the way.
#include "gif_decoder/gif_internal.h"

namespace {

// Largest frame coordinate or size taken as a real image descriptor.
constexpr uint32_t kMaxFrameField = 10000;

void readGraphicControl(GIFDecoderInfo* g, const uint8_t* p) {
    uint8_t packed = p[0];
    g->disposal = (packed >> 2) & 7;
    g->transparentFlag = packed & 1;
    g->delayMs = static_cast<int32_t>(fenki::le16(p + 1)) * 10;
    g->transparentIndex = g->transparentFlag ? p[3] : -1;
}

// Reads the descriptor behind a 0x2C (9 bytes available at the cursor) and
// what follows it up to the image data. 0 short read, 1 ready, -1 not a
// descriptor (nothing consumed).
int readDescriptor(IOStream* io, GIFDecoderInfo* g) {
    using namespace fenki;
    const uint8_t* p = g->input->cursor;
    uint32_t left = le16(p), top = le16(p + 2), width = le16(p + 4), height = le16(p + 6);
    if (left > kMaxFrameField || top > kMaxFrameField || width > kMaxFrameField || height > kMaxFrameField) {
        return -1;
    }
    uint8_t packed = p[8];
    consume(g, 9);
    g->frameLeft = static_cast<int32_t>(left);
    g->frameTop = static_cast<int32_t>(top);
    g->frameWidth = static_cast<int32_t>(width);
    g->frameHeight = static_cast<int32_t>(height);
    if (packed & 0x80) {
        int32_t count = 2 << (packed & 7);
        if (!need(g, io, 3 * count)) return 0;
        convertTable(g, g->input->cursor, count, g->localTable);
        consume(g, 3 * count);
        g->localCount = count;
        g->currentTable = g->localTable;
        g->currentCount = count;
    } else {
        g->currentTable = g->globalTable;
        g->currentCount = g->globalCount;
    }
    g->interlaced = g->interlacePass = (packed >> 6) & 1;
    if (!need(g, io, 1)) return 0;
    g->lzwMinCodeSize = g->input->cursor[0];
    consume(g, 1);
    if (g->transparentIndex > g->currentCount) {
        g->transparentFlag = 0;
        g->transparentIndex = -1;
    }
    g->sourceRow = 0;
    return 1;
}

}  // namespace

namespace fenki {

// When the input ends inside the sub-blocks, what is left of them is data, not
// blocks: the state remembers that the stream ended so no later walk reads the
// leftover bytes as blocks (a stray 0x2C there would become a phantom frame).
bool skipSubBlocks(IOStream* io, GIFDecoderInfo* g) {
    if (!need(g, io, 1)) {
        g->inputEnded = 1;
        return false;
    }
    int32_t size = g->input->cursor[0];
    consume(g, 1);
    while (size != 0) {
        // The data and the next size byte.
        if (!need(g, io, size + 1)) {
            g->inputEnded = 1;
            return false;
        }
        int32_t next = g->input->cursor[size];
        consume(g, size + 1);
        size = next;
    }
    return true;
}

}  // namespace fenki

extern "C" int32_t FENKI_SeekImageData(IOStream* io, GIFDecoderInfo* g) {
    using namespace fenki;
    if (io == nullptr || g == nullptr || g->input == nullptr || g->inputEnded) return 0;
    for (;;) {
        if (!need(g, io, 1)) return 0;
        uint8_t byte = g->input->cursor[0];
        // The trailer ends the stream: bytes behind it are not frames. It is
        // left unread, so every later walk stops there too.
        if (byte == 0x3B) return 0;
        consume(g, 1);
        if (byte == 0x21) {
            if (!need(g, io, 2)) return 0;
            uint8_t label = g->input->cursor[0];
            uint8_t next = g->input->cursor[1];
            if (label == 0xF9) {
                consume(g, 2);
                if (next != 4) continue;
                if (!need(g, io, 5)) return 0;
                readGraphicControl(g, g->input->cursor);
                consume(g, 5);
            } else if (label == 0x01 || label == 0xFE || label == 0xFF) {
                consume(g, 1);
                if (!skipSubBlocks(io, g)) return 0;
            } else {
                consume(g, 1);
            }
        } else if (byte == 0x2C) {
            if (!need(g, io, 9)) return 0;
            int found = readDescriptor(io, g);
            if (found == 1) return 1;
            if (found == 0) return 0;
        }
    }
}
