// The decoder's read-ahead reader: a 4096-byte window over the input stream.
#include "gif_decoder/gif_internal.h"

extern "C" int32_t FENKI_CheckBuffer(int32_t n, IOStream* io, uint8_t* block, int32_t* left, uint8_t** cursor) {
    if (*left >= n) return 1;
    int32_t total = *left > 0 ? *left : 0;
    if (total > 0 && *cursor != block) memmove(block, *cursor, static_cast<size_t>(total));
    // Read sources (callbacks in particular) may deliver fewer bytes than
    // asked before their end: reading goes on until the bytes asked for are
    // there, the window is full, or the source delivers nothing more.
    do {
        int32_t got = KAVROFENK_Read_IO(io, block + total, static_cast<uint32_t>(FENKI_READ_BLOCK - total));
        if (got <= 0) break;
        total += got;
    } while (total < n && total < FENKI_READ_BLOCK);
    // The window now starts at the block whatever the outcome, so the reader
    // describes exactly the bytes it holds (none are lost or read twice).
    *left = total;
    *cursor = block;
    return total >= n ? 1 : 0;
}
