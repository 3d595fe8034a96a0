// The LZW dictionary of the GIF decoder: initialisation, new entries, and
// writing a code's string into the index line.
#include "gif_decoder/gif_internal.h"

namespace fenki {

bool resetTable(int32_t m, GIFTranslationTable* t) {
    if (m > 11 || m < 0 || t == nullptr || t->entries == nullptr) return false;
    // Frames only ever define codes above the roots, so roots set up for
    // the same minimum code size are still in place.
    if (t->rootsFor == m + 1) return true;
    const int32_t clear = 1 << m;
    for (int32_t c = 0; c < clear + 2; ++c) {
        GIFCodeEntry& e = t->entries[c];
        e.chunk = c < clear ? static_cast<uint8_t>(c) : 0;
        e.length = c < clear ? 1 : 0;
        e.chunkPrefix = 0;
        e.prefix = 0;
        e.spare = 0;
    }
    t->rootsFor = m + 1;
    return true;
}

}  // namespace fenki

extern "C" int32_t FENKI_InitializeTransTBL(int32_t m, GIFTranslationTable* t) {
    if (m > 11 || m < 0 || t == nullptr) return 0;
    const uint32_t roots = (1u << m) + 2;
    for (uint32_t c = 0; c < FENKI_LZW_CODES; ++c) {
        const bool root = c < roots;
        t->prefix[c] = 0;
        t->suffix[c] = root ? static_cast<uint8_t>(c) : 0;
        t->length[c] = root ? 1 : 0;
    }
    return 1;
}

extern "C" void FENKI_AddToTranslationTable(uint32_t p, uint8_t s, uint32_t c, GIFTranslationTable* t) {
    if (c >= FENKI_LZW_CODES || p >= FENKI_LZW_CODES) return;
    t->prefix[c] = p;
    t->suffix[c] = s;
    t->length[c] = t->length[p] + 1;
}

extern "C" uint8_t FENKI_TranslateCode(uint32_t c, const GIFTranslationTable* t, int32_t pos, uint8_t* line,
                                       int32_t* status, int32_t bound) {
    if (c >= FENKI_LZW_CODES) {
        *status = -1;
        return 0;
    }
    int64_t end = static_cast<int64_t>(pos) + t->length[c];
    if (end > bound || end < 1 || pos < 0) {
        *status = -1;
        return 0;
    }
    for (int64_t i = end - 1; i >= pos; --i) {
        if (c >= FENKI_LZW_CODES) {
            *status = -1;
            return 0;
        }
        line[i] = t->suffix[c];
        c = t->prefix[c];
    }
    return line[pos];
}

extern "C" void FENKI_WriteCharacter(uint8_t b, int32_t pos, uint8_t* line) { line[pos] = b; }
