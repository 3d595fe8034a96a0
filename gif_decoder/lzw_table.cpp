// The LZW dictionary of the GIF decoder: initialisation, new entries, and
// writing a code's string into the index line.
#include "gif_decoder/gif_internal.h"

namespace fenki {

bool resetTable(int32_t m, GIFTranslationTable* t) {
    if (m > 11 || m < 0 || t == nullptr || t->entries == nullptr) return false;
    const int32_t roots = (1 << m) + 2;
    // Entries past `used` are zero already; only those before it are cleared.
    const int32_t end = t->used > roots ? t->used : roots;
    memset(t->entries, 0, static_cast<size_t>(end) * sizeof *t->entries);
    for (int32_t c = 0; c < roots; ++c) {
        GIFCodeEntry& e = t->entries[c];
        e.chunk = static_cast<uint8_t>(c);
        e.length = 1;
        e.suffix = static_cast<uint8_t>(c);
        e.whole = 1;
    }
    t->used = roots;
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
