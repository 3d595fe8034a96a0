// Helpers shared by the GIF decoder's files (not exported).
#pragma once

#include "gif_decoder/gif_decoder_info.h"

#include <stdint.h>
#include <string.h>

namespace fenki {

// GIF disposal methods that change what the next frame is composed over.
constexpr int32_t kDisposeToBackground = 2;  // the frame's area is cleared afterwards
constexpr int32_t kDisposeToPrevious = 3;    // the canvas is left as before the frame

// Transparent-output mode: transparent pixels keep a transparent value.
inline bool transparentOutput(const GIFDecoderInfo* g) { return g->options == KAVROFENK_OPT_GIF_TRANSPARENT; }

// The value a transparent canvas pixel is delivered as. The canvas holds its
// pixels in their delivered form: the transparent marker 0xFFFFFFFF is
// written to callers as 0 unless the output mode keeps it, and no palette
// entry can equal the marker (the low bit of its first byte is clear), so
// canvas rows are copied to the caller unchanged.
inline uint32_t transparentPixel(const GIFDecoderInfo* g) { return transparentOutput(g) ? 0xFFFFFFFFu : 0u; }

// The table entry of the background index, its top byte cleared when the
// frame has a transparent index.
inline uint32_t backgroundEntry(const GIFDecoderInfo* g) {
    uint32_t v = g->currentTable != nullptr ? g->currentTable[g->backgroundIndex & 0xFF] : 0u;
    return g->transparentFlag ? (v & 0x00FFFFFFu) : v;
}

// What disposal 2 leaves under the frame (in delivered form).
inline uint32_t disposalBackground(const GIFDecoderInfo* g) {
    if (transparentOutput(g)) return backgroundEntry(g);
    return g->transparentFlag ? transparentPixel(g) : 0x00FFFFFFu;
}

// Nearest-neighbour sampling between a source extent S and an output extent
// O: output position k shows source position (k*S + S/2) / O.
inline int64_t sampleSource(int64_t k, int64_t s, int64_t o) { return (k * s + s / 2) / o; }

// The first output position that shows a source position at or after `src`
// (O when there is none).
inline int64_t firstOutputFor(int64_t src, int64_t s, int64_t o) {
    int64_t num = src * o - s / 2;
    if (num <= 0) return 0;
    int64_t k = (num + s - 1) / s;
    return k > o ? o : k;
}

// Zero-filled block from the platform allocator; null for sizes outside 1..limit.
// A block of `bytes` bytes (1 up to four bytes per pixel of the largest
// picture); null with error 4 set when the allocation fails.
void* allocateBlock(int64_t bytes);
void* zeroedBlock(int64_t bytes);

// Frees *block through the platform allocator and clears it.
inline void release(void* block) {
    if (block != nullptr) KAVROFENK_OsFree(block);
}

// Makes sure indexLine holds at least `width` + FENKI_LINE_SLACK zeroed bytes.
bool ensureIndexLine(GIFDecoderInfo* g, int32_t width);
// Makes sure lzwStrip holds at least `bytes` bytes; false (no block, and no
// error set: the frame decoder then works in the index line) when it cannot.
bool ensureStrip(GIFDecoderInfo* g, int64_t bytes);
// Makes sure rowBuffer holds at least `pixels` pixels.
bool ensureRowBuffer(GIFDecoderInfo* g, int32_t pixels);
// Makes sure rowComposed has one flag per output row.
bool ensureRowFlags(GIFDecoderInfo* g);

// Converts RGB triples with the converter of the state's output format.
void convertTable(const GIFDecoderInfo* g, const uint8_t* rgb, int32_t count, uint32_t* table);

// The state's reader: make n bytes available at the cursor, and consume them.
inline bool need(GIFDecoderInfo* g, IOStream* io, int32_t n) {
    GIFInputBuffer* in = g->input;
    return FENKI_CheckBuffer(n, io, in->block, &in->left, &in->cursor) != 0;
}
inline void consume(GIFDecoderInfo* g, int32_t n) {
    g->input->left -= n;
    g->input->cursor += n;
}
inline uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

// Reads the signature and logical screen descriptor at the reader's position
// and converts the global colour table; false on a bad or short header.
bool readScreen(IOStream* io, GIFDecoderInfo* g);

// Skips a chain of sub-blocks whose first size byte is at the cursor, up to
// and including the zero-size terminator; false when the input ends first.
bool skipSubBlocks(IOStream* io, GIFDecoderInfo* g);

// Steps sourceRow to the frame's next row (GIF89a interlace order for an
// interlaced frame); false for an invalid pass number.
bool advanceRow(GIFDecoderInfo* g);

// Sets the decoder's packed dictionary up for minimum code size m (the
// roots, clear and end codes); false when m is above 11. Codes above those
// keep what earlier frames left: the frame decoder reads every code at or
// above the highest one the frame has defined as empty.
bool resetTable(int32_t m, GIFTranslationTable* t);

// Pixels from one output row to the next in the caller's buffer on the
// animated path: the buffer's row pitch (the requested width, or the output
// width when the buffer is exactly the output), never less than a row.
inline int64_t outputPitch(const GIFDecoderInfo* g) {
    const int64_t pitch = g->bytesPerPixel > 0 ? g->stride / g->bytesPerPixel : 0;
    return pitch > g->outputWidth ? pitch : g->outputWidth;
}

// Whether the format receives 32-bit pixels.
inline bool fourBytePixels(OutputFormat f) {
    return f == KAVROFENK_FORMAT_RGBA8888 || f == KAVROFENK_FORMAT_BGRA8888;
}

}  // namespace fenki
