// Pieces shared by the progressive MCU decoders: the common entry (restart interval,
// a scan already past its data), the result when the input ends under an MCU, and
// the store of a finished MCU.
#pragma once

#include "jpeg/common/constant_tables.h"
#include "jpeg/entropy/bit_reader.h"
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/entropy/entropy.h"

#include <cstring>

namespace kavro_entropy {

// A restart marker starts a new interval: DC predictions and the end-of-band run
// start again from zero (every prediction slot, as a one-component scan predicts in
// the slot of its frame component). False when the MCU cannot be decoded.
inline bool progEntry(JpegDecoder* d) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr || d->streamBuffer == nullptr || d->io == nullptr) return false;
    if (d->restartInterval != 0 && e->restartsToGo == 0) {
        if (FENKJ_ProcessRestartMarker(d) == 0) return false;
        for (int i = 0; i < 4; ++i) e->dcPred[i] = 0;
        d->eobRun = 0;
    }
    // The scan's data ended before this MCU (bits were read as zeros past a marker
    // other than the expected restart marker): the MCU lies over missing data and
    // fails. The row driver goes on past it only within the image's last rows.
    if (e->insufficient != 0) {
        countDownRestart(e);
        return false;
    }
    return true;
}

// Load the bit state; a count left negative elsewhere is made good first.
inline bool progLoad(JpegDecoder* d, BitState& s) {
    load(d, s);
    if (s.cnt < 0) return settleNegative(d, s);
    return true;
}

// The input ended under the MCU: nothing is stored. Missing data fails the MCU (the
// stream is at its end, a read failed, or the end came after an FF); only a source
// that may still deliver more gets 1.
inline int progEnded(const JpegDecoder* d, const BitState& s) {
    if (s.endResult == 0) return 0;
    return d->io->position == d->io->size ? 0 : 1;
}

inline int progDone(JpegDecoder* d, const BitState& s) {
    store(d, s);
    countDownRestart(d->entropy);
    return 1;
}

// Natural position of zigzag index k, k clamped into the table.
inline uint32_t naturalAt(uint32_t k) { return FENKJ_NATURAL_ORDER[k < 79 ? k : 79]; }

// A value v stored shifted by al, cut to 16 bits (wrapping arithmetic).
inline int16_t shiftedCoefficient(int32_t v, uint32_t al) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v) << (al & 15)));
}

// Appends data bytes straight from the window while they are not FF and the buffer
// has room (the careful path takes over at an FF, a marker or the window's end).
inline void quickFill(BitState& s) {
    while (s.cnt <= 24 && s.left > 0 && s.marker == 0 && *s.p != 0xFF) {
        s.buf = (s.buf << 8) | *s.p++;
        --s.left;
        s.cnt += 8;
    }
}

// quickFill for a read that needs `need` bits (1..16), without a branch on whether
// it fills: when no marker is pending, the count is not negative and the window has
// four more bytes none of which it would take is an FF (a flag raised by an FF
// further on only sends it the long way), the bytes quickFill would append (those
// that bring the count above 24 when it is below `need`, else none) are appended at
// once; otherwise quickFill itself runs when the count is below `need`.
__attribute__((always_inline)) inline void quickFillFor(BitState& s, int need) {
    if (__builtin_expect(s.marker == 0 && s.left >= 4 && s.cnt >= 0, 1)) {
        const uint32_t n = s.cnt < need ? static_cast<uint32_t>(32 - s.cnt) >> 3 : 0u;
        uint32_t w;
        std::memcpy(&w, s.p, sizeof(w));
        w = __builtin_bswap32(w);
        const uint32_t t = ~w;
        const uint32_t ff = (t - 0x01010101u) & ~t & 0x80808080u;
        const uint32_t taken = static_cast<uint32_t>(0xFFFFFFFF00000000ull >> (8 * n));
        if (__builtin_expect((ff & taken) == 0, 1)) {
            s.buf = static_cast<uint32_t>((static_cast<uint64_t>(s.buf) << (8 * n)) |
                                          (static_cast<uint64_t>(w) >> (32 - 8 * n)));
            s.cnt += static_cast<int32_t>(8 * n);
            s.p += n;
            s.left -= static_cast<int32_t>(n);
            return;
        }
    }
    if (s.cnt < need) quickFill(s);
}

// One Huffman symbol: a code of up to 8 bits with one look-up when enough bits are
// buffered, the careful decode otherwise.
inline bool progSymbol(JpegDecoder* d, BitState& s, const DerivedTbl* t, int* symbol) {
    if (s.cnt < 16) quickFill(s);
    if (s.cnt >= 8) {
        const int32_t e = t->lookAhead[(s.buf >> (s.cnt - 8)) & 0xFF];
        if (e < 0x900) {
            s.cnt -= e >> 8;
            *symbol = e & 0xFF;
            return true;
        }
    }
    return decodeCareful(d, s, t, symbol);
}

// n bits (1..15) from the buffer when they are there, else through the careful path.
inline bool progBits(JpegDecoder* d, BitState& s, int n, uint32_t* v) {
    if (s.cnt < n) quickFill(s);
    if (s.cnt >= n) {
        s.cnt -= n;
        *v = lowBits(s.buf >> s.cnt, n);
        return true;
    }
    return bitsCareful(d, s, n, v);
}

// Whether progressive blocks may take the fast path; cleared only by the tests that
// compare the fast path's outcome with the careful one's.
extern bool gProgressiveFastPath;

// The most input one progressive block can take on the fast path is what one
// sequential block can: its codes advance through at most the 64 positions of a band,
// each code (up to 17 bits) with at most 15 value bits; in a refinement scan a code
// carries one sign bit, each position at most one correction bit and an end-of-band
// run at most 14 bits, well under that bound.
constexpr int32_t kProgBlockReserve = kFastBlockReserve;

// Whether the fast path may take the next progressive block: no marker pending and
// none in the window within the reserve, restart interval or not. The fast path
// thus never reaches a marker or the window's end, and reads exactly the bits the
// careful path would (a scan's last blocks before its closing marker, and blocks
// over damaged data there, go the careful way). Sets s.fastRoom for fastRunMayGoOn.
inline bool progFastAllowed(const JpegDecoder* d, BitState& s) {
    if (!gProgressiveFastPath || s.marker != 0 || s.cnt < 0 || s.left < kProgBlockReserve) return false;
    s.fastRoom = roomBeforeMarker(d, s);
    return s.fastRoom >= kProgBlockReserve;
}

// The value bits that follow a code: the low four bits of its symbol count them and
// they are a sign-extended value (first scans), or one bit follows a symbol with
// non-zero low bits and gives the sign of a new coefficient (refinement scans).
enum class ValueBits { Low4, Sign };

// A code and its value bits read one after the other (the careful sources' step()).
template <ValueBits K, class Source>
__attribute__((always_inline)) inline bool stepBySymbol(Source& src, const DerivedTbl* t, int* sym, int32_t* value) {
    if (!src.symbol(t, sym)) return false;
    *value = 0;
    const int n = *sym & 15;
    if (n == 0) return true;
    uint32_t v;
    if (K == ValueBits::Sign) {
        if (!src.bit(&v)) return false;
        *value = v != 0 ? 1 : -1;
        return true;
    }
    if (!src.bits(n, &v)) return false;
    *value = extend(v, n);
    return true;
}

// The bit sources of the progressive block decoders: the careful path (which can run
// out of input) and the fast path over the window (which cannot), each read made
// with the 32 valid bits the fast path keeps. step() reads a code and its value bits
// (the value sign extended, or plus or minus 1 for a sign; 0 when there are none)
// from a table of the given class.
struct ProgCareful {
    JpegDecoder* d;
    BitState& s;
    bool symbol(const DerivedTbl* t, int* sym) { return progSymbol(d, s, t, sym); }
    bool bits(int n, uint32_t* v) { return progBits(d, s, n, v); }
    bool bit(uint32_t* v) {
        if (s.cnt > 0) {
            --s.cnt;
            *v = (s.buf >> s.cnt) & 1u;
            return true;
        }
        return progBits(d, s, 1, v);
    }
    bool skip(uint32_t n);
    template <ValueBits K, bool Dc>
    bool step(const DerivedTbl* t, int* sym, int32_t* value) {
        return stepBySymbol<K>(*this, t, sym, value);
    }
};

// The careful path's rare steps, out of line and on a copy of the caller's bit
// state, so that a caller may keep its own state in registers.
__attribute__((noinline)) inline bool carefulSymbolOutOfLine(JpegDecoder* d, BitState* s, const DerivedTbl* t,
                                                             int* symbol) {
    return decodeCareful(d, *s, t, symbol);
}
__attribute__((noinline)) inline bool carefulBitsOutOfLine(JpegDecoder* d, BitState* s, int n, uint32_t* v) {
    return bitsCareful(d, *s, n, v);
}

// The careful path with its bit state held by value (a copy the caller takes and
// gives back), each step exactly ProgCareful's: the same fills, reads and results.
// With the state in locals the compiler keeps it in registers across a block; only
// the rare steps (a long code, an FF, the window's end, a marker) go through
// memory.
struct ProgCarefulLocal {
    JpegDecoder* d;
    BitState s;
    __attribute__((always_inline)) bool symbol(const DerivedTbl* t, int* sym) {
        quickFillFor(s, 16);
        if (s.cnt >= 8) {
            const int32_t e = t->lookAhead[(s.buf >> (s.cnt - 8)) & 0xFF];
            if (e < 0x900) {
                s.cnt -= e >> 8;
                *sym = e & 0xFF;
                return true;
            }
        }
        BitState c = s;
        const bool ok = carefulSymbolOutOfLine(d, &c, t, sym);
        s = c;
        return ok;
    }
    __attribute__((always_inline)) bool bits(int n, uint32_t* v) {
        quickFillFor(s, n);
        if (s.cnt >= n) {
            s.cnt -= n;
            *v = lowBits(s.buf >> s.cnt, n);
            return true;
        }
        BitState c = s;
        const bool ok = carefulBitsOutOfLine(d, &c, n, v);
        s = c;
        return ok;
    }
    __attribute__((always_inline)) bool bit(uint32_t* v) {
        if (s.cnt > 0) {
            --s.cnt;
            *v = (s.buf >> s.cnt) & 1u;
            return true;
        }
        return bits(1, v);
    }
    __attribute__((always_inline)) bool skip(uint32_t n) {
        while (n > 0) {
            const int step = n > 15 ? 15 : static_cast<int>(n);
            uint32_t v;
            if (!bits(step, &v)) return false;
            n -= static_cast<uint32_t>(step);
        }
        return true;
    }
    // n single bits whose values are not needed, as n calls of bit(): while the
    // buffer holds them all none of those reads fills.
    __attribute__((always_inline)) bool singles(uint32_t n) {
        if (s.cnt >= 0 && static_cast<uint32_t>(s.cnt) >= n) {
            s.cnt -= static_cast<int32_t>(n);
            return true;
        }
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t v;
            if (!bit(&v)) return false;
        }
        return true;
    }
    // A sign bit (when `sign`) and then n correction bits whose values are not
    // needed, as bit() and skip(n): while the buffer holds them all none of those
    // reads fills, and they only count down.
    __attribute__((always_inline)) bool pass(bool sign, uint32_t n) {
        const uint32_t total = n + (sign ? 1u : 0u);
        if (s.cnt >= 0 && static_cast<uint32_t>(s.cnt) >= total) {
            s.cnt -= static_cast<int32_t>(total);
            return true;
        }
        uint32_t v;
        if (sign && !bit(&v)) return false;
        return skip(n);
    }
    // A first scan's code and its value bits: where the table's whole-step entry
    // holds both within the bits buffered after the code's top-up, one look-up reads
    // them (the value's read would not fill, so the state is the same); otherwise
    // one after the other (a second top-up then appends nothing).
    template <ValueBits K, bool Dc>
    __attribute__((always_inline)) bool step(const DerivedTbl* t, int* sym, int32_t* value) {
        if (K == ValueBits::Low4) {
            constexpr int L = FENKJ_HUFF_STEP_BITS;
            quickFillFor(s, 16);
            // With 16 bits buffered the careful decode of a code longer than the
            // look-up does not fill either.
            if (s.cnt >= 16) {
                const uint32_t e = t->steps[(s.buf >> (s.cnt - L)) & ((1u << L) - 1u)];
                const int sy = static_cast<int>((e >> 8) & 0xFFu);
                if ((e & 0x20u) != 0 && (!Dc || sy <= 15)) {
                    s.cnt -= static_cast<int32_t>(e & 31u);
                    *sym = sy;
                    *value = static_cast<int16_t>(static_cast<uint16_t>(e >> 16));
                    return true;
                }
            }
        }
        return stepBySymbol<K>(*this, t, sym, value);
    }
};

// A fill of the fast path's word, kept out of line: the block decoders test for it
// before every read and take it rarely.
__attribute__((noinline)) inline void progRefill(TopFastBits& f) { f.refill(); }

struct ProgFast {
    TopFastBits& f;
    __attribute__((always_inline)) void ensure() {
        if (__builtin_expect(f.cnt < 32, 0)) f.refill();
    }
    __attribute__((always_inline)) bool symbol(const DerivedTbl* t, int* sym) {
        ensure();
        *sym = f.symbol(t);
        return true;
    }
    __attribute__((always_inline)) bool bits(int n, uint32_t* v) {
        ensure();
        *v = f.bits(n);
        return true;
    }
    __attribute__((always_inline)) bool bit(uint32_t* v) { return bits(1, v); }
    // One look-up of the table's whole-step entries where the code and the value bits
    // wanted fit them (an entry that took other value bits is undone to its code),
    // the code alone or the long way otherwise.
    template <ValueBits K, bool Dc>
    __attribute__((always_inline)) bool step(const DerivedTbl* t, int* sym, int32_t* value) {
        ensure();
        constexpr int L = FENKJ_HUFF_STEP_BITS;
        const uint32_t e = t->steps[f.top >> (64 - L)];
        int s;
        if (__builtin_expect(e != 0, 1)) {
            s = static_cast<int>((e >> 8) & 0xFFu);
            int taken = static_cast<int>(e & 31u);
            // The entry's value bits are those wanted: all of a first scan's (a DC
            // symbol above 15 has none in the table), a sign where the low bits are
            // at most 1.
            const int tableSize = Dc ? (s > 15 ? 0 : s) : s & 15;
            const bool same = K == ValueBits::Sign ? (s & 15) <= 1 : !Dc || s <= 15;
            if ((e & 0x20u) != 0) {
                if (__builtin_expect(same, 1)) {
                    f.take(taken);
                    *sym = s;
                    *value = static_cast<int16_t>(static_cast<uint16_t>(e >> 16));
                    return true;
                }
                taken -= tableSize;
            }
            f.take(taken);
            *sym = s;
        } else {
            s = f.symbol(t);
            *sym = s;
        }
        const int n = K == ValueBits::Sign ? ((s & 15) != 0 ? 1 : 0) : s & 15;
        *value = 0;
        if (n == 0) return true;
        const uint32_t v = f.bits(n);
        *value = K == ValueBits::Sign ? (v != 0 ? 1 : -1) : extend(v, n);
        return true;
    }
    __attribute__((always_inline)) bool skip(uint32_t n) {
        while (n > 0) {
            ensure();
            const int step = n > 32 ? 32 : static_cast<int>(n);
            f.take(step);
            n -= static_cast<uint32_t>(step);
        }
        return true;
    }
};

// Decodes blocks b.. of an MCU with `block(source, b)` (which returns false to stop
// the MCU): runs of blocks on the fast path while the window keeps the reserve, the
// others on the careful path. A run starts only at a block for which `worth(b)` holds
// (one that reads codes: a block that takes a few single bits reads them from the
// careful path's buffer at less cost than entering and leaving the fast path).
// Returns the index of the block that stopped the MCU, or `count` when all went
// through.
template <class Worth, class Block>
__attribute__((always_inline)) inline uint32_t progBlocks(JpegDecoder* d, BitState& s, uint32_t b, uint32_t count,
                                                          Worth&& worth, Block&& block) {
    while (b < count) {
        if (worth(b) && progFastAllowed(d, s)) {
            TopFastBits f(s);
            ProgFast src{f};
            bool ok;
            do {
                ok = block(src, b);
            } while (ok && ++b < count && fastRunMayGoOn(s, f));
            f.leave(s);
            if (!ok) return b;
            continue;
        }
        ProgCareful src{d, s};
        if (!block(src, b)) return b;
        ++b;
    }
    return count;
}

// The scan-only pass of a region map keeps no coefficient values: per block, a
// 64-bit mask with bit k set when the coefficient of zigzag index k is non-zero,
// which is all a later refinement scan's bits depend on. It sits in the first four
// coefficients of the block slot the pass hands over.
inline uint64_t loadMask(const int16_t* block) {
    uint64_t m;
    std::memcpy(&m, block, sizeof(m));
    return m;
}
inline void storeMask(int16_t* block, uint64_t m) { std::memcpy(block, &m, sizeof(m)); }

// The mask bit of the coefficient a store at zigzag index k writes (k clamped as
// the natural-order table clamps it).
inline uint64_t maskBit(uint32_t k) { return uint64_t{1} << (k < 63 ? k : 63); }

// Set bits of a mask (without a library call on processors lacking the instruction).
inline uint32_t maskCount(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
}

// Per 8-bit value and rank i (0..7), the position of its (i + 1)-th set bit (8 when
// it has fewer).
struct BitSelectTable {
    uint8_t at[8][256];
    constexpr BitSelectTable() : at() {
        for (int v = 0; v < 256; ++v) {
            int rank = 0;
            for (int i = 0; i < 8; ++i) at[i][v] = 8;
            for (int b = 0; b < 8; ++b)
                if ((v >> b) & 1) at[rank++][v] = static_cast<uint8_t>(b);
        }
    }
};
inline constexpr BitSelectTable kBitSelect{};

// The position of the (r + 1)-th lowest set bit of x (r <= 63), 64 when x has r or
// fewer: the running counts of set bits per byte find the byte without a loop.
inline uint32_t selectBit(uint64_t x, uint32_t r) {
    if (r == 0) return x != 0 ? static_cast<uint32_t>(__builtin_ctzll(x)) : 64;
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    uint64_t c = x - ((x >> 1) & 0x5555555555555555ull);
    c = (c & 0x3333333333333333ull) + ((c >> 2) & 0x3333333333333333ull);
    c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    const uint64_t upTo = c * kOnes;  // byte i: set bits in bytes 0..i (at most 64)
    // Bytes whose running count is at most r, a prefix of the word: their number is
    // the byte that holds the bit.
    const uint64_t within = (((r & 63) * kOnes) | kHigh) - upTo;
    const uint32_t byte = static_cast<uint32_t>((((within & kHigh) >> 7) * kOnes) >> 56);
    if (byte >= 8) return 64;
    const uint32_t before = static_cast<uint32_t>(((upTo << 8) >> (8 * byte)) & 0xFF);
    return 8 * byte + kBitSelect.at[(r - before) & 7][(x >> (8 * byte)) & 0xFF];
}

// selectBit for the short zero runs most codes of a refinement scan carry: up to
// r = 3 the r lowest set bits are cleared, each step taken or not without a branch
// on r; longer runs go to selectBit.
inline uint32_t selectFewBit(uint64_t x, uint32_t r) {
    if (__builtin_expect(r > 3, 0)) return selectBit(x, r);
    // Step i is taken when i < r: (i - r) is then negative, and its sign spread over
    // the word keeps y & (y - 1); a step not taken ANDs with all ones. The compiler
    // is not told r's range here, which it would otherwise branch on again.
    int32_t n = static_cast<int32_t>(r);
    __asm__("" : "+r"(n));
    uint64_t y = x;
    y &= (y - 1) | ~static_cast<uint64_t>(static_cast<int64_t>((0 - n) >> 31));
    y &= (y - 1) | ~static_cast<uint64_t>(static_cast<int64_t>((1 - n) >> 31));
    y &= (y - 1) | ~static_cast<uint64_t>(static_cast<int64_t>((2 - n) >> 31));
    return y != 0 ? static_cast<uint32_t>(__builtin_ctzll(y)) : 64;
}

// selectBit for a word with no set bit below k (k <= 63): most zero runs of a
// refinement scan end within the 8 positions from k, found by one look-up of the
// byte there and the rank (the look-up's inputs do not wait for each other, so the
// chain from r to the position is the look-up alone); the rest go to selectBit.
inline uint32_t selectBitFrom(uint64_t x, uint32_t k, uint32_t r) {
    const uint32_t at = kBitSelect.at[r & 7][(x >> (k & 63)) & 0xFF];
    if (__builtin_expect(r < 8 && at < 8, 1)) return k + at;
    return selectBit(x, r);
}

// Passes n bits (correction bits whose values the pass does not need), as many as
// reading them one by one would take.
inline bool skipBits(JpegDecoder* d, BitState& s, uint32_t n) {
    while (n > 0) {
        const int step = n > 15 ? 15 : static_cast<int>(n);
        uint32_t v;
        if (!progBits(d, s, step, &v)) return false;
        n -= static_cast<uint32_t>(step);
    }
    return true;
}

inline bool ProgCareful::skip(uint32_t n) { return skipBits(d, s, n); }

}  // namespace kavro_entropy
