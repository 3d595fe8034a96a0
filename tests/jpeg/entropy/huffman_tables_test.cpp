// Derived Huffman tables: the example tables of the standard, invalid code-length
// sets, and the AC skip table against a reference that decodes codes bit by bit.
#include "tests/jpeg/support/jpeg_builder.h"

#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control.h"
#include "jpeg/entropy/entropy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace kavro_jpeg_test;

namespace {

struct DecoderDeleter {
    void operator()(JpegDecoder* d) const {
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
    }
};
using DecoderPtr = std::unique_ptr<JpegDecoder, DecoderDeleter>;

// A bare decoder state holding raw tables, enough for the table builders.
DecoderPtr bareDecoder(uint8_t frameKind = 1) {
    auto* d = static_cast<JpegDecoder*>(KAVROFENK_OsMalloc(sizeof(JpegDecoder)));
    std::memset(d, 0, sizeof(*d));
    d->markerRecord = static_cast<MarkerRecord*>(FENK_FakeMalloc(d, sizeof(MarkerRecord)));
    std::memset(d->markerRecord, 0, sizeof(MarkerRecord));
    d->markerRecord->frameKind = frameKind;
    d->entropy = static_cast<EntropyDecoder*>(FENK_FakeMalloc(d, sizeof(EntropyDecoder)));
    std::memset(d->entropy, 0, sizeof(EntropyDecoder));
    return DecoderPtr(d);
}

RawHuffTable* addRaw(JpegDecoder* d, bool dc, int id, const uint8_t counts[16], const std::vector<uint8_t>& symbols) {
    auto* t = static_cast<RawHuffTable*>(FENK_FakeMalloc(d, sizeof(RawHuffTable)));
    std::memset(t, 0, sizeof(*t));
    std::memcpy(t->counts + 1, counts, 16);
    if (!symbols.empty()) std::memcpy(t->symbols, symbols.data(), symbols.size());
    d->huffmanAllocations[d->huffmanAllocationCount++] = t;
    (dc ? d->dcTables : d->acTables)[id] = t;
    return t;
}

// Decodes the symbol of the code at the top of `bits` (32 bits, MSB first) the
// slow way: length by length through maxCode and valueOffset.
int slowDecode(const DerivedTbl* t, uint32_t bits, int* length) {
    for (int l = 1; l <= 16; ++l) {
        int32_t code = static_cast<int32_t>(bits >> (32 - l));
        if (code <= t->maxCode[l]) {
            *length = l;
            return t->sourceTable->symbols[code + t->valueOffset[l]];
        }
    }
    *length = 17;
    return -1;
}

TEST(DerivedHuffmanTable, StandardLuminanceTablesGiveTheStandardsCodes) {
    DecoderPtr d = bareDecoder();
    addRaw(d.get(), true, 0, kLumaDcCounts, kLumaDcSymbols);
    addRaw(d.get(), false, 0, kLumaAcCounts, kLumaAcSymbols);
    EntropyDecoder* e = d->entropy;
    ASSERT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 1, 0, &e->dcTables[0], e), FENKJ_STATUS_OK);
    ASSERT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 0, 0, &e->acTables[0], e), FENKJ_STATUS_OK);
    const DerivedTbl* dc = e->dcTables[0];
    const DerivedTbl* ac = e->acTables[0];
    EXPECT_EQ(dc->sourceTable, d->dcTables[0]);

    // Table K.3: category 0 is 00, 1..5 are 010..110, 6 is 1110, ..., 11 is 111111110.
    EXPECT_EQ(dc->maxCode[1], -1);
    EXPECT_EQ(dc->maxCode[2], 0);
    EXPECT_EQ(dc->maxCode[3], 6);
    EXPECT_EQ(dc->maxCode[9], 510);
    EXPECT_EQ(dc->maxCode[10], -1);
    EXPECT_EQ(dc->maxCode[17], 0xFFFFF);
    EXPECT_EQ(dc->valueOffset[3], 1 - 2);
    EXPECT_EQ(dc->lookAhead[0x00], (2 << 8) | 0);
    EXPECT_EQ(dc->lookAhead[0x40], (3 << 8) | 1);  // 010.....
    EXPECT_EQ(dc->lookAhead[0xFE], (8 << 8) | 10);  // 11111110
    EXPECT_EQ(dc->lookAhead[0xFF], 0x900);          // 111111110 is 9 bits long

    // Table K.5: EOB 1010, 0/1 00, 0/3 100, ZRL 11111111001, 0/A 1111111110000011.
    struct Known { uint8_t symbol; uint32_t code; int length; } known[] = {
        {0x00, 0xA, 4}, {0x01, 0x0, 2}, {0x03, 0x4, 3}, {0xF0, 0x7F9, 11}, {0x0A, 0xFF83, 16}, {0xFA, 0xFFFE, 16}};
    for (const Known& k : known) {
        int length;
        EXPECT_EQ(slowDecode(ac, k.code << (32 - k.length), &length), k.symbol);
        EXPECT_EQ(length, k.length);
        if (k.length <= 8) {
            EXPECT_EQ(ac->lookAhead[(k.code << (8 - k.length)) & 0xFF], (k.length << 8) | k.symbol);
        }
        else
            EXPECT_EQ(ac->lookAhead[k.code >> (k.length - 8)], 0x900);
    }
    // Every canonical code decodes to its own symbol.
    for (const auto& entry : canonicalCodes(kLumaAcCounts, kLumaAcSymbols)) {
        int length;
        EXPECT_EQ(slowDecode(ac, entry.second.code << (32 - entry.second.length), &length), entry.first);
    }
}

struct CountCase {
    const char* name;
    std::vector<std::pair<int, int>> counts;  // (code length, codes of that length)
    int expected;
};

TEST(DerivedHuffmanTable, CodeLengthSetsAreCheckedForSizeAndOverSubscription) {
    const CountCase cases[] = {
        {"no codes", {}, FENKJ_STATUS_OK},
        {"255 of 8 bits and one of 9: 256 codes", {{8, 255}, {9, 1}}, FENKJ_STATUS_OK},
        {"257 codes", {{9, 255}, {10, 2}}, FENKJ_STATUS_ERROR},
        {"three of 1 bit", {{1, 3}}, FENKJ_STATUS_ERROR},
        {"two of 1 bit leave no code free", {{1, 2}}, FENKJ_STATUS_ERROR},
        {"128 of 7 bits then one of 8", {{7, 128}, {8, 1}}, FENKJ_STATUS_ERROR},
        {"0, 10, 110", {{1, 1}, {2, 1}, {3, 1}}, FENKJ_STATUS_OK},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderPtr d = bareDecoder();
        uint8_t counts[16] = {};
        std::vector<uint8_t> symbols;
        for (auto [length, count] : c.counts) {
            counts[length - 1] = static_cast<uint8_t>(count);
            for (int i = 0; i < count; ++i) symbols.push_back(static_cast<uint8_t>(symbols.size()));
        }
        symbols.resize(symbols.size() > 256 ? 256 : symbols.size());
        addRaw(d.get(), false, 0, counts, symbols);
        d->scaleShift = 1;  // skip tables wanted
        EntropyDecoder* e = d->entropy;
        EXPECT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 0, 0, &e->acTables[0], e), c.expected);
        ASSERT_NE(e->acTables[0], nullptr);
        EXPECT_EQ(e->acTables[0]->sourceTable, d->acTables[0]);
        if (c.counts.empty()) {
            for (int l = 1; l <= 16; ++l) EXPECT_EQ(e->acTables[0]->maxCode[l], -1);
            for (int v = 0; v < 256; ++v) {
                EXPECT_EQ(e->acTables[0]->lookAhead[v], 0x900);
                EXPECT_EQ(e->skipTables[0][v], 0u);
            }
        }
    }
}

TEST(DerivedHuffmanTable, DcSymbolAbove15FailsWithTheTableComplete) {
    DecoderPtr d = bareDecoder();
    const uint8_t counts[16] = {0, 2};
    addRaw(d.get(), true, 1, counts, {3, 16});
    EntropyDecoder* e = d->entropy;
    EXPECT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 1, 1, &e->dcTables[1], e), FENKJ_STATUS_ERROR);
    ASSERT_NE(e->dcTables[1], nullptr);
    EXPECT_EQ(e->dcTables[1]->lookAhead[0x40], (2 << 8) | 16);  // 01 -> 16: the table was built
}

TEST(DerivedHuffmanTable, MissingRawTableOrBadNumberFails) {
    DecoderPtr d = bareDecoder();
    EntropyDecoder* e = d->entropy;
    EXPECT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 0, 2, &e->acTables[2], e), FENKJ_STATUS_ERROR);
    EXPECT_EQ(e->acTables[2], nullptr);
    DerivedTbl* slot = nullptr;
    EXPECT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 0, 4, &slot, e), FENKJ_STATUS_ERROR);
}

// The reference chain: codes decoded bit by bit from the 8-bit window, each with its
// value bits, while the window has room, positions stay below 64 and no end of block.
uint32_t referenceSkipEntry(const std::map<uint8_t, HuffCode>& codes, uint32_t v) {
    auto codeAt = [&](int bit, int* length) -> int {
        for (const auto& entry : codes) {
            int l = entry.second.length;
            if (bit + l > 8) continue;
            if (((v >> (8 - bit - l)) & ((1u << l) - 1)) == entry.second.code) {
                *length = l;
                return entry.first;
            }
        }
        return -1;
    };
    uint32_t bits = 0, positions = 0;
    bool first = true;
    while (first || (bits <= 7 && positions < 64)) {
        int length;
        int symbol = codeAt(static_cast<int>(bits), &length);
        if (symbol < 0) return first ? 0 : bits | (positions << 16);
        int run = symbol >> 4, size = symbol & 15;
        bits += static_cast<uint32_t>(length);
        if (size > 0) {
            bits += static_cast<uint32_t>(size);
            positions += static_cast<uint32_t>(run) + 1;
        } else if (run < 15) {
            return bits | ((positions + 128) << 16);
        } else {
            positions += 16;
        }
        first = false;
    }
    return bits | (positions << 16);
}

// A random complete-enough table: code lengths drawn so that the code space is not
// over-subscribed, symbols drawn from all 256 run/size pairs.
void randomTable(std::mt19937& rng, uint8_t counts[16], std::vector<uint8_t>* symbols) {
    std::vector<uint8_t> pool(256);
    for (int i = 0; i < 256; ++i) pool[i] = static_cast<uint8_t>(i);
    std::shuffle(pool.begin(), pool.end(), rng);
    uint64_t room = 1u << 16;  // code space in units of 2^-16, all-ones code kept free
    int total = 0;
    std::memset(counts, 0, 16);
    for (int l = 1; l <= 16 && total < 200; ++l) {
        uint64_t unit = 1u << (16 - l);
        int most = static_cast<int>((room - 1) / unit);
        int n = most > 0 ? static_cast<int>(rng() % (static_cast<uint32_t>(most) + 1)) : 0;
        if (l <= 2 && n > 1) n = 1;
        if (total + n > 200) n = 200 - total;
        counts[l - 1] = static_cast<uint8_t>(n);
        room -= unit * static_cast<uint64_t>(n);
        total += n;
    }
    symbols->assign(pool.begin(), pool.begin() + total);
}

// The wide step the table builder puts after the 256 skip entries, by reference: the
// codes that start within the 12-bit value (each with its value bits, the last one's
// possibly beyond), up to an end of block; a chain whose positions would reach 128 is
// cut after its first code, from the end back (as the shorter chains are built first).
uint32_t referenceWideEntry(const std::map<uint8_t, HuffCode>& codes, uint32_t v) {
    constexpr int L = FENKJ_SKIP_WIDE_BITS;
    struct Step {
        uint32_t bits, positions, eob;
    };
    std::vector<Step> chain;
    uint32_t at = 0;
    while (static_cast<int>(at) < L) {
        int symbol = -1, length = 0;
        for (const auto& entry : codes) {
            const int l = entry.second.length;
            if (static_cast<int>(at) + l > L) continue;
            if (((v >> (L - static_cast<int>(at) - l)) & ((1u << l) - 1)) == entry.second.code) {
                symbol = entry.first;
                length = l;
                break;
            }
        }
        if (symbol < 0) break;
        const uint32_t run = static_cast<uint32_t>(symbol) >> 4, size = static_cast<uint32_t>(symbol) & 15;
        if (size == 0 && run < 15) {
            chain.push_back({static_cast<uint32_t>(length), 0, 0x1000});
            break;
        }
        chain.push_back({static_cast<uint32_t>(length) + size, size == 0 ? 16u : run + 1, 0});
        at += static_cast<uint32_t>(length) + size;
    }
    if (chain.empty()) return 0;
    Step rest = chain.back();
    for (size_t i = chain.size() - 1; i-- > 0;) {
        const Step& s = chain[i];
        rest = s.positions + rest.positions < 128 ? Step{s.bits + rest.bits, s.positions + rest.positions, rest.eob} : s;
    }
    return rest.bits | (rest.positions << 5) | rest.eob;
}

// The pair step of the L-bit value v, found bit by bit from the canonical codes (see
// FENKJ_SKIP_PAIR_OFFSET): up to two codes whose value bits lie within the L bits.
uint64_t referencePairEntry(const std::map<uint8_t, HuffCode>& codes, uint32_t v) {
    constexpr int L = FENKJ_HUFF_STEP_BITS;
    struct Code {
        uint32_t run, size, bits, value;
        bool eob;
    };
    auto codeAt = [&](int at, Code* c) {
        for (const auto& entry : codes) {
            const int l = entry.second.length;
            const uint32_t run = entry.first >> 4, size = entry.first & 15u;
            if (at + l + static_cast<int>(size) > L) continue;
            if (((v >> (L - at - l)) & ((1u << l) - 1)) != entry.second.code) continue;
            const uint32_t raw = (v >> (L - at - l - static_cast<int>(size))) & ((1u << size) - 1u);
            int32_t value = 0;
            if (size != 0) value = raw >> (size - 1) ? static_cast<int32_t>(raw) : static_cast<int32_t>(raw) - static_cast<int32_t>((1u << size) - 1u);
            *c = {run, size, static_cast<uint32_t>(l) + size, static_cast<uint32_t>(static_cast<uint16_t>(value)),
                  size == 0 && run < 15};
            return true;
        }
        return false;
    };
    Code first, second;
    if (!codeAt(0, &first)) return 0;
    uint64_t entry = first.bits | 0x20u;
    if (first.eob) return entry | 0x2000u;
    entry |= (static_cast<uint64_t>(first.run) << 8) | (first.size != 0 ? 0x1000u : 0u) |
             (static_cast<uint64_t>(first.value) << 32);
    if (!codeAt(static_cast<int>(first.bits), &second)) return entry;
    entry += second.bits;
    if (second.eob) return entry | 0x2000u;
    const uint64_t positions = second.size == 0 ? 16u : second.run + 1u;
    return entry | (positions << 16) | (static_cast<uint64_t>(second.run) << 24) |
           (second.size != 0 ? 0x10000000u : 0u) | (static_cast<uint64_t>(second.value) << 48);
}

// The decoder of one round of the skip-table checks, with its AC table 0 prepared
// (null when that failed): the standard luminance AC table in round 0, random ones
// after it; `codes` gets the table's canonical codes.
DecoderPtr skipTableRound(std::mt19937& rng, int round, std::map<uint8_t, HuffCode>* codes) {
    uint8_t counts[16];
    std::vector<uint8_t> symbols;
    if (round == 0) {
        std::memcpy(counts, kLumaAcCounts, 16);
        symbols = kLumaAcSymbols;
    } else {
        randomTable(rng, counts, &symbols);
    }
    DecoderPtr d = bareDecoder();
    addRaw(d.get(), false, 0, counts, symbols);
    d->regionRecording = 1;
    EntropyDecoder* e = d->entropy;
    if (FENKJ_PrepareDerivedTbl(d.get(), 0, 0, &e->acTables[0], e) != FENKJ_STATUS_OK) return nullptr;
    *codes = canonicalCodes(counts, symbols);
    return d;
}

TEST(AcSkipTable, EveryEntryMatchesTheBitByBitReference) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::map<uint8_t, HuffCode> codes;
        DecoderPtr d = skipTableRound(rng, round, &codes);
        ASSERT_NE(d, nullptr);
        EntropyDecoder* e = d->entropy;
        ASSERT_NE(e->skipTables[0], nullptr);
        EXPECT_EQ(e->skipTableCopies[0], e->skipTables[0]);
        for (uint32_t v = 0; v < 256; ++v)
            ASSERT_EQ(e->skipTables[0][v], referenceSkipEntry(codes, v)) << "round " << round << " v " << v;
        // ... and the wide steps after them.
        const uint16_t* wide = reinterpret_cast<const uint16_t*>(e->skipTables[0] + 256);
        for (uint32_t v = 0; v < (1u << FENKJ_SKIP_WIDE_BITS); ++v)
            ASSERT_EQ(wide[v], referenceWideEntry(codes, v)) << "round " << round << " wide v " << v;
        // ... and the pair steps after those.
        const uint64_t* pairs = reinterpret_cast<const uint64_t*>(
            reinterpret_cast<const uint8_t*>(e->skipTables[0]) + FENKJ_SKIP_PAIR_OFFSET);
        for (uint32_t v = 0; v < (1u << FENKJ_HUFF_STEP_BITS); ++v)
            ASSERT_EQ(pairs[v], referencePairEntry(codes, v)) << "round " << round << " pair v " << v;
    }
}

TEST(AcSkipTable, ChainsOfShortCodesAndEndOfBlock) {
    DecoderPtr d = bareDecoder();
    // 00 -> 0/1, 01 -> 0/0 (end of block), 10 -> F/0 (16 zeros), 110 -> 0/2.
    const uint8_t counts[16] = {0, 3, 1};
    addRaw(d.get(), false, 0, counts, {0x01, 0x00, 0xF0, 0x02});
    d->scaleShift = 2;
    EntropyDecoder* e = d->entropy;
    ASSERT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 0, 0, &e->acTables[0], e), FENKJ_STATUS_OK);
    const AcSkipTbl* skip = e->skipTables[0];
    // Three 0/1 codes: 3, 6, then 9 bits (the third value bit lies beyond the window).
    EXPECT_EQ(skip[0x00], 9u | (3u << 16));
    // An end of block of length 2 at the top.
    EXPECT_EQ(skip[0x40], 2u | (128u << 16));
    // 0/1 with value bit, then end of block: 3 + 2 bits, 1 position then EOB.
    EXPECT_EQ(skip[0x08], 5u | ((1u + 128u) << 16));
    // ZRL chains: 10 10 10 10 = 64 positions reached after four codes.
    EXPECT_EQ(skip[0xAA], 8u | (64u << 16));
    // The wide steps: four 0/1 codes fill 12 bits; an end of block at the top; six
    // ZRL codes (96 positions: the wide steps do not stop at 63).
    const uint16_t* wide = reinterpret_cast<const uint16_t*>(skip + 256);
    EXPECT_EQ(wide[0x000], 12u | (4u << 5));
    EXPECT_EQ(wide[0x400], 2u | 0x1000u);
    EXPECT_EQ(wide[0xAAA], 12u | (96u << 5));
    // The pair steps: 0/1 (value 1 = bit 1) then 0/1 (value -1 = bit 0): 6 bits, both
    // stored; a ZRL then an end of block; an end of block alone.
    const uint64_t* pairs =
        reinterpret_cast<const uint64_t*>(reinterpret_cast<const uint8_t*>(skip) + FENKJ_SKIP_PAIR_OFFSET);
    EXPECT_EQ(pairs[0x080], 6u | 0x20u | 0x1000u | (1ull << 16) | 0x10000000u | (1ull << 32) | (0xFFFFull << 48));
    EXPECT_EQ(pairs[0x240], 4u | 0x20u | (15u << 8) | 0x2000u);
    EXPECT_EQ(pairs[0x100], 2u | 0x20u | 0x2000u);
}

TEST(AcSkipTable, OnlyForSequentialFramesAndWhenAskedFor) {
    {
        DecoderPtr d = bareDecoder(2);  // progressive
        addRaw(d.get(), false, 0, kLumaAcCounts, kLumaAcSymbols);
        d->scaleShift = 1;
        EntropyDecoder* e = d->entropy;
        ASSERT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 0, 0, &e->acTables[0], e), FENKJ_STATUS_OK);
        EXPECT_EQ(e->skipTables[0], nullptr);
    }
    {
        DecoderPtr d = bareDecoder(1);  // full scale, no region, no option
        addRaw(d.get(), false, 0, kLumaAcCounts, kLumaAcSymbols);
        EntropyDecoder* e = d->entropy;
        ASSERT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 0, 0, &e->acTables[0], e), FENKJ_STATUS_OK);
        EXPECT_EQ(e->skipTables[0], nullptr);
        // The progressive builder wants one only for a scale or snapshot recording.
        d->regionRecording = 1;
        ASSERT_EQ(FENKJ_P_PrepareDerivedTbl(d.get(), 0, 0, &e->acTables[0], e), FENKJ_STATUS_OK);
        EXPECT_NE(e->skipTables[0], nullptr);
    }
}

TEST(AcSkipTable, FollowsItsTableWhenALaterDhtRedefinesIt) {
    DecoderPtr d = bareDecoder();
    addRaw(d.get(), false, 0, kLumaAcCounts, kLumaAcSymbols);
    d->scaleShift = 1;
    EntropyDecoder* e = d->entropy;
    ASSERT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 0, 0, &e->acTables[0], e), FENKJ_STATUS_OK);
    DerivedTbl* derived = e->acTables[0];
    AcSkipTbl* skip = e->skipTables[0];
    int allocations = d->allocationCount;

    const uint8_t counts[16] = {0, 3, 1};
    addRaw(d.get(), false, 0, counts, {0x01, 0x00, 0xF0, 0x02});
    ASSERT_EQ(FENKJ_PrepareDerivedTbl(d.get(), 0, 0, &e->acTables[0], e), FENKJ_STATUS_OK);
    EXPECT_EQ(e->acTables[0], derived);  // rebuilt in place
    EXPECT_EQ(e->skipTables[0], skip);   // the same block ...
    EXPECT_EQ(d->allocationCount, allocations);
    EXPECT_EQ(skip[0x00], 9u | (3u << 16));  // ... describing the new table
}

// Each definition a progressive scan uses gets a table of its own, listed for the
// teardown; a later scan using a definition already derived shares its table (the
// derivation of every scan's table once per scan was a tenth of a small image's decode).
TEST(DerivedHuffmanTable, ProgressiveBuilderAllocatesAndListsATablePerDefinition) {
    DecoderPtr d = bareDecoder(2);
    RawHuffTable* firstRaw = addRaw(d.get(), true, 0, kLumaDcCounts, kLumaDcSymbols);
    EntropyDecoder* e = d->entropy;
    ASSERT_EQ(FENKJ_P_PrepareDerivedTbl(d.get(), 1, 0, &e->dcTables[0], e), FENKJ_STATUS_OK);
    DerivedTbl* first = e->dcTables[0];
    EXPECT_EQ(d->allocationCount, 1);
    EXPECT_EQ(d->allocations[0], first);
    // The same definition again: the same table, nothing more listed.
    ASSERT_EQ(FENKJ_P_PrepareDerivedTbl(d.get(), 1, 0, &e->dcTables[0], e), FENKJ_STATUS_OK);
    EXPECT_EQ(e->dcTables[0], first);
    EXPECT_EQ(d->allocationCount, 1);
    // A new definition in the slot (a later DHT): a new table, listed.
    addRaw(d.get(), true, 0, kLumaDcCounts, kLumaDcSymbols);
    ASSERT_EQ(FENKJ_P_PrepareDerivedTbl(d.get(), 1, 0, &e->dcTables[0], e), FENKJ_STATUS_OK);
    EXPECT_NE(e->dcTables[0], first);
    EXPECT_EQ(e->dcTables[0]->sourceTable, d->dcTables[0]);
    EXPECT_EQ(d->allocationCount, 2);
    EXPECT_EQ(d->allocations[1], e->dcTables[0]);
    // A table of an earlier scan, kept in its stored scan, is found there too.
    ScanInfo stored;
    std::memset(&stored, 0, sizeof(stored));
    stored.entropy.dcTables[2] = first;
    d->scanInfos[0] = &stored;
    d->scanCount = 1;
    d->dcTables[0] = firstRaw;
    ASSERT_EQ(FENKJ_P_PrepareDerivedTbl(d.get(), 1, 0, &e->dcTables[0], e), FENKJ_STATUS_OK);
    EXPECT_EQ(e->dcTables[0], first);
    EXPECT_EQ(d->allocationCount, 2);
    d->scanInfos[0] = nullptr;
    d->scanCount = 0;
}

// A definition whose DC symbols are invalid is refused whether derived now or found
// derived already.
TEST(DerivedHuffmanTable, ProgressiveBuilderRefusesAnInvalidDcDefinitionFoundDerived) {
    DecoderPtr d = bareDecoder(2);
    RawHuffTable* raw = addRaw(d.get(), true, 0, kLumaDcCounts, kLumaDcSymbols);
    EntropyDecoder* e = d->entropy;
    ASSERT_EQ(FENKJ_P_PrepareDerivedTbl(d.get(), 1, 0, &e->dcTables[0], e), FENKJ_STATUS_OK);
    raw->symbols[0] = 16;
    EXPECT_EQ(FENKJ_P_PrepareDerivedTbl(d.get(), 1, 0, &e->dcTables[0], e), FENKJ_STATUS_ERROR);
}

TEST(DerivedHuffmanTable, FullAllocationListRefusesAFurtherTable) {
    DecoderPtr d = bareDecoder(2);
    EntropyDecoder* e = d->entropy;
    // Every table a definition of its own (one definition shares its table).
    for (int i = 0; i < FENKJ_ALLOCATION_SLOTS; ++i) {
        addRaw(d.get(), true, 0, kLumaDcCounts, kLumaDcSymbols);
        ASSERT_EQ(FENKJ_P_PrepareDerivedTbl(d.get(), 1, 0, &e->dcTables[0], e), FENKJ_STATUS_OK);
    }
    // The first definition again: its table is in no scan's slots, so a table is asked for.
    d->dcTables[0] = d->huffmanAllocations[0];
    EXPECT_EQ(FENKJ_P_PrepareDerivedTbl(d.get(), 1, 0, &e->dcTables[0], e), FENKJ_STATUS_ERROR);
    EXPECT_EQ(e->dcTables[0], nullptr);
    EXPECT_EQ(d->allocationCount, FENKJ_ALLOCATION_SLOTS);
}

}  // namespace
