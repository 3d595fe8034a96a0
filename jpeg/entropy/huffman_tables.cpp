// Derived Huffman tables: canonical code limits, the 8-bit look-ahead table and the
// AC skip table that lets the skipping decoders pass over runs of short codes.
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/entropy/bit_reader.h"
#include "jpeg/entropy/entropy.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kNoShortCode = 0x900;  // length 9: no code of at most 8 bits
constexpr uint32_t kEndOfBlock = 128;    // added to the positions of a chain ending in EOB

bool skipTableWanted(const JpegDecoder* decoder, bool progressiveBuilder) {
    if (decoder->scaleShift != 0 || decoder->regionRecording != 0) return true;
    if (progressiveBuilder || decoder->decInfo == nullptr) return false;
    return decoder->decInfo->regionMode != 0 || (decoder->decInfo->options & 0x4000u) != 0;
}

// The whole-step entries of one code of length l (at most the step's look-ahead):
// with its value bits when they fit the look-ahead too, else the code alone. `size`
// is the number of value bits the symbol takes (a DC symbol above 15 takes none:
// the decoder refuses it).
void fillSteps(DerivedTbl* table, uint32_t code, int l, int symbol, int size) {
    constexpr int L = FENKJ_HUFF_STEP_BITS;
    const uint32_t sym = static_cast<uint32_t>(symbol) << 8;
    if (l + size > L) {
        const uint32_t first = code << (L - l), n = 1u << (L - l);
        for (uint32_t j = 0; j < n; ++j) table->steps[first + j] = sym | static_cast<uint32_t>(l);
        return;
    }
    const int spare = L - l - size;
    for (uint32_t v = 0; v < (1u << size); ++v) {
        const int32_t value = size == 0 ? 0 : kavro_entropy::extend(v, size);
        const uint32_t entry = (static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16) | sym | 0x20u |
                               static_cast<uint32_t>(l + size);
        const uint32_t first = ((code << size) | v) << spare;
        for (uint32_t j = 0; j < (1u << spare); ++j) table->steps[first + j] = entry;
    }
}

// Fills codes, limits, look-ahead and whole-step entries from the raw table; false
// when the counts are invalid (more than 256 codes, or lengths that over-subscribe
// the code space).
// n copies of v, four at a time where they fit.
void fillEntries(int32_t* p, int n, int32_t v) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        p[j] = v;
        p[j + 1] = v;
        p[j + 2] = v;
        p[j + 3] = v;
    }
    for (; j < n; ++j) p[j] = v;
}

bool deriveCodes(const RawHuffTable* raw, DerivedTbl* table, int* symbolCount, bool isDc, bool withSteps) {
    uint32_t codes[256];
    uint8_t lengths[256];
    int total = 0;
    for (int l = 1; l <= 16; ++l) {
        if (total + raw->counts[l] > 256) return false;
        for (int i = 0; i < raw->counts[l]; ++i) lengths[total++] = static_cast<uint8_t>(l);
    }
    uint32_t code = 0;
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        int count = raw->counts[l];
        if (count > 0) {
            table->valueOffset[l] = p - static_cast<int32_t>(code);
            for (int i = 0; i < count; ++i) codes[p++] = code++;
            table->maxCode[l] = static_cast<int32_t>(code - 1);
            if (code >= (1u << l)) return false;
        } else {
            table->maxCode[l] = -1;
        }
        code <<= 1;
    }
    table->maxCode[17] = 0xFFFFF;
    // Canonical codes of up to 8 bits cover the look-ahead values from 0 up without a
    // gap; the values after them start no such code.
    int shortEnd = 0;
    for (int i = 0; i < total; ++i) {
        int l = lengths[i];
        if (l > 8) break;
        int first = static_cast<int>(codes[i] << (8 - l));
        int32_t entry = (l << 8) | raw->symbols[i];
        fillEntries(table->lookAhead + first, 1 << (8 - l), entry);
        shortEnd = first + (1 << (8 - l));
    }
    fillEntries(table->lookAhead + shortEnd, 256 - shortEnd, kNoShortCode);
    // The steps array is zero (no entry) from the table's clearing; the sequential
    // and the progressive decoders' fast paths read it.
    for (int i = 0; i < total && withSteps; ++i) {
        const int l = lengths[i];
        if (l > FENKJ_HUFF_STEP_BITS) break;
        const int symbol = raw->symbols[i];
        const int size = isDc ? (symbol > 15 ? 0 : symbol) : symbol & 15;
        fillSteps(table, codes[i], l, symbol, size);
    }
    *symbolCount = total;
    return true;
}

uint32_t skipEntry(const DerivedTbl* table, uint32_t v) {
    int32_t e = table->lookAhead[v];
    uint32_t length = static_cast<uint32_t>(e) >> 8;
    if (length > 8) return 0;
    uint32_t run = (e >> 4) & 15, size = e & 15;
    uint32_t bits, positions;
    if (size > 0) {
        bits = length + size;
        positions = run + 1;
    } else if (run < 15) {
        return length | (kEndOfBlock << 16);
    } else {
        bits = length;
        positions = 16;
    }
    while (bits <= 7 && positions < 64) {
        uint32_t w = (v << bits) & 0xFF;
        int32_t next = table->lookAhead[w];
        uint32_t m = static_cast<uint32_t>(next) >> 8;
        if (bits + m > 8) break;
        bits += m;
        uint32_t r2 = (next >> 4) & 15, s2 = next & 15;
        if (s2 > 0) {
            bits += s2;
            positions += r2 + 1;
        } else if (r2 < 15) {
            positions += kEndOfBlock;
            break;
        } else {
            positions += 16;
        }
    }
    return bits | (positions << 16);
}

// The wide skip steps: per L-bit look-ahead value, the chain of codes that start
// inside it, each with its value bits (the last one's may lie beyond), up to an end
// of block. Built shortest first: the chain of an n-bit value is its first code
// followed by the chain of the n - b bits that code and its value leave. Per code the
// n-bit values it starts with form one range, and per value of it the rest runs over
// every chain of n - b bits in order, so each range is filled from that row at once
// (the same for every value: the entry holds no value bits). Only the chain levels
// some longer level continues with are built. A chain may run past position 63; the
// decoders undo such a step.
void fillWideSkip(const DerivedTbl* table, uint16_t* wide) {
    constexpr int L = FENKJ_SKIP_WIDE_BITS;
    struct Code {
        uint32_t code, length, bits;
        uint16_t entry;  // the code's own step: bits, positions, end of block
        bool chained;    // its chain continues with the bits after its value
    };
    Code codes[256];
    int count = 0;
    uint32_t code = 0;
    int p = 0;
    const RawHuffTable* raw = table->sourceTable;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < raw->counts[l]; ++i, ++code, ++p)
            if (l <= L && count < 256) {
                const uint32_t symbol = raw->symbols[p & 0xFF];
                const uint32_t run = (symbol >> 4) & 15, size = symbol & 15;
                Code& c = codes[count++];
                c.code = code;
                c.length = static_cast<uint32_t>(l);
                if (size == 0 && run < 15) {
                    c.bits = c.length;
                    c.entry = static_cast<uint16_t>(c.length | 0x1000);
                    c.chained = false;
                } else {
                    c.bits = c.length + size;
                    const uint32_t positions = size == 0 ? 16 : run + 1;
                    c.entry = static_cast<uint16_t>(c.bits | (positions << 5));
                    c.chained = true;
                }
            }
        code <<= 1;
    }
    // Which levels are read: the top one, and those a read level continues with.
    bool needed[L + 1] = {};
    needed[L] = true;
    for (int n = L; n >= 2; --n) {
        if (!needed[n]) continue;
        for (int c = 0; c < count && codes[c].length <= static_cast<uint32_t>(n); ++c)
            if (codes[c].chained && codes[c].bits < static_cast<uint32_t>(n)) needed[n - codes[c].bits] = true;
    }
    // chains[(1 << n) + t]: the chain of the n-bit value t, n < L.
    uint16_t chains[1u << L];
    for (uint32_t n = 1; n <= static_cast<uint32_t>(L); ++n) {
        if (!needed[n]) continue;
        uint16_t* out = n == static_cast<uint32_t>(L) ? wide : chains + (1u << n);
        // The codes of up to n bits cover the values from 0 up without a gap (the
        // canonical order); the values after them start no such code.
        uint32_t end = 0;
        for (int c = 0; c < count && codes[c].length <= n; ++c) {
            const Code& k = codes[c];
            const uint32_t at = k.code << (n - k.length), span = 1u << (n - k.length);
            end = at + span;
            if (!k.chained || k.bits >= n) {
                std::fill(out + at, out + end, k.entry);
                continue;
            }
            const uint32_t restBits = n - k.bits;
            const uint32_t positions = (k.entry >> 5) & 127u;
            const uint16_t* rest = chains + (1u << restBits);
            uint16_t* o = out + at;
            // (positions beyond 127 would not fit: such a chain stops here)
            for (uint32_t j = 0; j < (1u << restBits); ++j) {
                const uint32_t r = rest[j];
                o[j] = r != 0 && positions + ((r >> 5) & 127u) < 128
                           ? static_cast<uint16_t>((k.entry + (r & 0xFFFu)) | (r & 0x1000u))
                           : k.entry;
            }
            for (uint32_t filled = 1u << restBits; filled < span; filled *= 2)
                std::memcpy(o + filled, o, (filled <= span - filled ? filled : span - filled) * sizeof(uint16_t));
        }
        std::fill(out + end, out + (1u << n), uint16_t{0});
    }
}

// The pair steps (FENKJ_SKIP_PAIR_OFFSET): from the whole steps, the first code with
// its value and, when the bits left by it hold a second whole step, that one too (an
// end of block ends the entry).
void fillPairSteps(const DerivedTbl* table, uint64_t* pairs) {
    constexpr int L = FENKJ_HUFF_STEP_BITS;
    constexpr uint32_t kMask = (1u << L) - 1u;
    for (uint32_t i = 0; i <= kMask; ++i) {
        const uint32_t e1 = table->steps[i];
        if ((e1 & 0x20u) == 0) {
            pairs[i] = 0;
            continue;
        }
        const uint32_t length1 = e1 & 31u, symbol1 = (e1 >> 8) & 0xFFu;
        uint64_t entry = length1 | 0x20u;
        if ((symbol1 & 15u) == 0 && symbol1 != 0xF0u) {
            pairs[i] = entry | 0x2000u;  // an end of block
            continue;
        }
        entry |= static_cast<uint64_t>(symbol1 >> 4) << 8;
        if ((symbol1 & 15u) != 0) entry |= 0x1000u | (static_cast<uint64_t>(e1 >> 16) << 32);
        const uint32_t e2 = table->steps[(i << length1) & kMask];
        const uint32_t length2 = e2 & 31u, symbol2 = (e2 >> 8) & 0xFFu;
        if ((e2 & 0x20u) != 0 && length1 + length2 <= static_cast<uint32_t>(L)) {
            entry += length2;
            if ((symbol2 & 15u) == 0 && symbol2 != 0xF0u) {
                entry |= 0x2000u;
            } else {
                const uint64_t positions = (symbol2 & 15u) == 0 ? 16u : (symbol2 >> 4) + 1u;
                entry |= (positions << 16) | (static_cast<uint64_t>(symbol2 >> 4) << 24);
                if ((symbol2 & 15u) != 0) entry |= 0x10000000u | (static_cast<uint64_t>(e2 >> 16) << 48);
            }
        }
        pairs[i] = entry;
    }
}

void fillSkipTables(const DerivedTbl* table, AcSkipTbl* skip) {
    FENKJ_FillAcSkipTbl(table, skip);
    fillWideSkip(table, reinterpret_cast<uint16_t*>(skip + 256));
    fillPairSteps(table, reinterpret_cast<uint64_t*>(reinterpret_cast<uint8_t*>(skip) + FENKJ_SKIP_PAIR_OFFSET));
}

// A DC symbol is a bit count of at most 15.
bool dcSymbolsValid(const RawHuffTable* raw) {
    int total = 0;
    for (int l = 1; l <= 16; ++l) total += raw->counts[l];
    for (int i = 0; i < total && i < 256; ++i)
        if (raw->symbols[i] > 15) return false;
    return true;
}

// A table an earlier progressive scan (or the scan set up last) derived from the same
// definition. A DHT segment always fills a definition of its own, so within one
// decoder the definition's address names its contents; derived tables are never
// written after they are built, and the decoder's teardown frees each once.
const DerivedTbl* derivedEarlier(const JpegDecoder* decoder, const RawHuffTable* raw, bool isDc) {
    auto find = [raw, isDc](const EntropyDecoder& e) -> const DerivedTbl* {
        DerivedTbl* const* tables = isDc ? e.dcTables : e.acTables;
        // maxCode[17] is set once the codes were found valid.
        for (int i = 0; i < 4; ++i)
            if (tables[i] != nullptr && tables[i]->sourceTable == raw && tables[i]->maxCode[17] != 0) return tables[i];
        return nullptr;
    };
    if (decoder->entropy != nullptr)
        if (const DerivedTbl* t = find(*decoder->entropy)) return t;
    const int32_t scans = decoder->scanCount < FENKJ_MAX_SCANS ? decoder->scanCount : FENKJ_MAX_SCANS;
    for (int32_t i = 0; i < scans; ++i)
        if (decoder->scanInfos[i] != nullptr)
            if (const DerivedTbl* t = find(decoder->scanInfos[i]->entropy)) return t;
    return nullptr;
}

int buildTable(JpegDecoder* decoder, int isDc, int tableNumber, DerivedTbl** slot,
               EntropyDecoder* entropy, bool progressiveBuilder) {
    if (tableNumber < 0 || tableNumber > 3 || slot == nullptr) return FENKJ_STATUS_ERROR;
    const RawHuffTable* raw = isDc ? decoder->dcTables[tableNumber] : decoder->acTables[tableNumber];
    if (raw == nullptr) return FENKJ_STATUS_ERROR;
    // Progressive scans that use a definition already derived share its table (no
    // skip table is made for a progressive frame).
    const bool progressiveFrame = decoder->markerRecord != nullptr && decoder->markerRecord->frameKind == 2;
    if (progressiveBuilder && progressiveFrame && (entropy == nullptr || entropy->skipTables[tableNumber] == nullptr)) {
        if (const DerivedTbl* earlier = derivedEarlier(decoder, raw, isDc != 0)) {
            *slot = const_cast<DerivedTbl*>(earlier);
            return isDc && !dcSymbolsValid(raw) ? FENKJ_STATUS_ERROR : FENKJ_STATUS_OK;
        }
    }

    DerivedTbl* table = progressiveBuilder ? nullptr : *slot;
    if (table == nullptr) {
        table = static_cast<DerivedTbl*>(FENK_FakeMalloc(decoder, sizeof(DerivedTbl)));
        if (table != nullptr && !FENKJ_AppendAllocation(decoder, table)) {
            FENK_FakeFree(table);
            table = nullptr;
        }
        *slot = table;
        if (table == nullptr) return FENKJ_STATUS_ERROR;
    }
    std::memset(table, 0, sizeof(*table));
    table->sourceTable = raw;

    int symbolCount = 0;
    if (!deriveCodes(raw, table, &symbolCount, isDc != 0, true)) {
        std::memset(table, 0, sizeof(*table));
        table->sourceTable = raw;
        return FENKJ_STATUS_ERROR;
    }

    if (isDc) return dcSymbolsValid(raw) ? FENKJ_STATUS_OK : FENKJ_STATUS_ERROR;
    if (entropy == nullptr) return FENKJ_STATUS_OK;

    AcSkipTbl* skip = entropy->skipTables[tableNumber];
    if (skip != nullptr) {
        // The skip table follows its derived table: a later DHT may have redefined it.
        fillSkipTables(table, skip);
        return FENKJ_STATUS_OK;
    }
    bool sequential = decoder->markerRecord != nullptr && decoder->markerRecord->frameKind == 1;
    if (!sequential || !skipTableWanted(decoder, progressiveBuilder)) return FENKJ_STATUS_OK;
    skip = static_cast<AcSkipTbl*>(FENK_FakeMalloc(decoder, FENKJ_SKIP_TABLE_BYTES));
    if (skip == nullptr) return FENKJ_STATUS_ERROR;
    entropy->skipTables[tableNumber] = skip;
    entropy->skipTableCopies[tableNumber] = skip;
    fillSkipTables(table, skip);
    return FENKJ_STATUS_OK;
}

}  // namespace

extern "C" {

void FENKJ_FillAcSkipTbl(const DerivedTbl* table, AcSkipTbl* skip) {
    for (uint32_t v = 0; v < 256; ++v) skip[v] = skipEntry(table, v);
}

int FENKJ_PrepareDerivedTbl(JpegDecoder* decoder, int isDc, int tableNumber, DerivedTbl** slot,
                            EntropyDecoder* entropy) {
    return buildTable(decoder, isDc, tableNumber, slot, entropy, false);
}

int FENKJ_P_PrepareDerivedTbl(JpegDecoder* decoder, int isDc, int tableNumber, DerivedTbl** slot,
                              EntropyDecoder* entropy) {
    return buildTable(decoder, isDc, tableNumber, slot, entropy, true);
}

}  // extern "C"
