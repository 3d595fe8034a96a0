// The decoder state: creation, release, and the blocks that grow with the
// image (index line, row buffer, per-row flags).
#include "gif_decoder/gif_internal.h"

#include <kavro_agif_decoder.h>

#include "codec/last_error.h"

namespace fenki {

// Sizes of zero or less, or above four bytes per allowed pixel, are refused without recording an
// error; only a failed allocation records one.
void* allocateBlock(int64_t bytes) {
    if (bytes <= 0 || bytes > FENKI_MAX_PIXELS * 4) return nullptr;
    void* block = KAVROFENK_OsMalloc(static_cast<size_t>(bytes));
    if (block == nullptr) kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
    return block;
}

void* zeroedBlock(int64_t bytes) {
    void* block = allocateBlock(bytes);
    if (block != nullptr) KAVROFENK_OsMemset(block, 0, static_cast<size_t>(bytes));
    return block;
}

// Replaces *block by a zeroed block of `bytes` bytes; false (old block kept)
// when that cannot be allocated.
static bool renew(void** block, int64_t bytes) {
    // The new block is made before the old one goes, so both exist for a moment. The old contents
    // are not carried over.
    void* fresh = zeroedBlock(bytes);
    if (fresh == nullptr) return false;
    release(*block);
    *block = fresh;
    return true;
}

// The line only grows: a block that is large enough is kept with its contents, not zeroed again.
bool ensureIndexLine(GIFDecoderInfo* g, int32_t width) {
    // The wider of the given width and the screen counts. The cast comes before the additions so
    // that they are done in 64 bits.
    int64_t need = static_cast<int64_t>(width < g->screenWidth ? g->screenWidth : width) + FENKI_LINE_SLACK +
                   FENKI_LINE_GUARD;
    if (g->indexLine != nullptr && g->indexLineSize >= need) return true;
    void* block = g->indexLine;
    if (!renew(&block, need)) return false;
    // renew() has already freed the old block, so pointer and size must both be updated here.
    g->indexLine = static_cast<uint8_t*>(block);
    g->indexLineSize = static_cast<int32_t>(need);
    return true;
}

// Unlike the other ensure functions, this frees the old strip first, so a failure leaves a null
// pointer and size 0 rather than the old strip. A strip that is large enough is returned as it is,
// not cleared.
bool ensureStrip(GIFDecoderInfo* g, int64_t bytes) {
    if (g->lzwStrip != nullptr && g->lzwStripSize >= bytes) return true;
    release(g->lzwStrip);
    g->lzwStrip = nullptr;
    g->lzwStripSize = 0;
    if (bytes <= 0 || bytes > INT32_MAX) return false;
    void* block = KAVROFENK_OsMalloc(static_cast<size_t>(bytes));
    if (block == nullptr) return false;
    KAVROFENK_OsMemset(block, 0, static_cast<size_t>(bytes));
    g->lzwStrip = static_cast<uint8_t*>(block);
    g->lzwStripSize = static_cast<int32_t>(bytes);
    return true;
}

// Sizes count pixels, not bytes, and never fall below the screen width: 50 pixels asked for on a
// 320 wide screen give 320 pixels, or 1280 bytes.
bool ensureRowBuffer(GIFDecoderInfo* g, int32_t pixels) {
    if (pixels < g->screenWidth) pixels = g->screenWidth;
    if (g->rowBuffer != nullptr && g->rowBufferSize >= pixels) return true;
    void* block = g->rowBuffer;
    if (!renew(&block, static_cast<int64_t>(pixels) * 4)) return false;
    g->rowBuffer = static_cast<uint32_t*>(block);
    g->rowBufferSize = pixels;
    return true;
}

// Holds one byte per output row, so outputHeight must be set first; with no block yet, a height of
// 0 fails. Flags that are kept are not reset here.
bool ensureRowFlags(GIFDecoderInfo* g) {
    if (g->rowComposed != nullptr && g->rowComposedSize >= g->outputHeight) return true;
    void* block = g->rowComposed;
    if (!renew(&block, g->outputHeight)) return false;
    g->rowComposed = static_cast<uint8_t*>(block);
    g->rowComposedSize = g->outputHeight;
    return true;
}

}  // namespace fenki

using fenki::zeroedBlock;

// Overwrites the block pointers without freeing them, so g should be a fresh, zeroed state. On
// failure nothing is undone: the caller passes g to FENKI_DelGIFDecoderInfo().
extern "C" int32_t FENKI_CreateGIFDecoderInfo(GIFDecoderInfo* g) {
    if (g == nullptr) return 0;
    GIFInputBuffer* in = static_cast<GIFInputBuffer*>(zeroedBlock(sizeof(GIFInputBuffer)));
    g->input = in;
    if (in != nullptr) in->block = static_cast<uint8_t*>(zeroedBlock(FENKI_READ_BLOCK));
    if (in != nullptr) in->cursor = in->block;
    // Both tables start zeroed so indices beyond a table's count give
    // deterministic pixels.
    g->globalTable = static_cast<uint32_t*>(zeroedBlock(FENKI_TABLE_ENTRIES * 4));
    g->localTable = static_cast<uint32_t*>(zeroedBlock(FENKI_TABLE_ENTRIES * 4));
    GIFTranslationTable* t = static_cast<GIFTranslationTable*>(zeroedBlock(sizeof(GIFTranslationTable)));
    g->translationTable = t;
    if (t != nullptr) {
        t->prefix = static_cast<uint32_t*>(zeroedBlock(FENKI_LZW_CODES * 4));
        t->suffix = static_cast<uint8_t*>(zeroedBlock(FENKI_LZW_CODES));
        t->length = static_cast<uint32_t*>(zeroedBlock(FENKI_LZW_CODES * 4));
        // The positions follow the entries, where the frame decoder finds them
        // from an entry's offset.
        t->entries = static_cast<GIFCodeEntry*>(
            zeroedBlock(FENKI_LZW_CODES * (sizeof(GIFCodeEntry) + sizeof(uint8_t*))));
        // positions points into the entries block, just past the last entry, so it is never
        // released by itself.
        if (t->entries != nullptr) t->positions = reinterpret_cast<uint8_t**>(t->entries + FENKI_LZW_CODES);
    }
    return in != nullptr && in->block != nullptr && g->globalTable != nullptr && g->localTable != nullptr &&
           t != nullptr && t->prefix != nullptr && t->suffix != nullptr && t->length != nullptr &&
           t->entries != nullptr;
}

// Accepts a partly made state. Inner blocks go before the structures that point to them, and g
// itself is freed last.
extern "C" void FENKI_DelGIFDecoderInfo(GIFDecoderInfo* g) {
    using fenki::release;
    if (g == nullptr) return;
    if (g->input != nullptr) {
        release(g->input->block);
        release(g->input);
    }
    release(g->indexLine);
    release(g->lzwStrip);
    release(g->globalTable);
    release(g->localTable);
    release(g->canvas);
    release(g->rowBuffer);
    release(g->rowComposed);
    if (g->translationTable != nullptr) {
        release(g->translationTable->prefix);
        release(g->translationTable->suffix);
        release(g->translationTable->length);
        release(g->translationTable->entries);
        release(g->translationTable);
    }
    release(g);
}

// Frees the decoder state but not d. With no active state it still returns 1.
extern "C" int32_t KAVROFENKI_DeleteGIFInfo(DecInfo* d) {
    if (d == nullptr) return 0;
    FENKI_DelGIFDecoderInfo(static_cast<GIFDecoderInfo*>(d->activeState));
    // Cleared so that a later decode or delete never reaches the freed state.
    d->activeState = nullptr;
    return 1;
}
