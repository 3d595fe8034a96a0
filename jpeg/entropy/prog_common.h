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

// The bit sources of the progressive block decoders: the careful path (which can run
// out of input) and the fast path over the window (which cannot), each read made
// with the 32 valid bits the fast path keeps.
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
