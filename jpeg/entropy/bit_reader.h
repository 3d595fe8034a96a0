// The bit reader of the sequential MCU decoders. The decoders copy the bit buffer,
// bit count, read pointer, bytes left and pending marker into a BitState at the start
// of an MCU and store them back only when the MCU ends normally.
//
// Two ways of taking bytes:
// - the fast path (FastBits) keeps up to 64 bits in a local word and appends several
//   bytes at a time without end-of-buffer tests. A marker in the data is replaced by
//   zero bits and left in place: the fill never moves past it. Blocks go the fast way
//   - while the first marker after the read pointer lies at least kFastBlockReserve
//     bytes (the most one block can take) ahead in the window (fastAllowed; from
//     memory also across the window's end). The fast path then never meets a marker
//     (the window is searched for it a span at a time, and again only after the read
//     pointer has passed the marker or span end found or the window was filled);
//   - or, for the decoders that ask fastAllowedToMarker, up to a marker found nearer:
//     a run that took any of the zero bits put in for it (damaged data, where the
//     careful path marks the bits as insufficient), or that failed, is undone (bit
//     state and DC predictions) and its blocks are decoded again the careful way from
//     the same bits, so that the careful path meets each marker (restart, closing or
//     misplaced) where bits are needed as it would have alone. A fill loads kFastFillLoad bytes from
//     its read pointer: where fewer follow the marker's first byte in the readable
//     input (a closing marker at the input's end), the run reads a padded copy of the
//     bytes up to the marker (MarkerTail). FF bytes before a 00 are no marker here
//     (the careful path reads a fill byte and a stuffed FF).
//   A window end with no marker before it fewer than the reserve away (an input cut
//   short, a caller stream's window) leaves the blocks to the careful path. Leaving
//   the fast path drops the marker's zero bits and gives back the whole bytes beyond
//   32 valid bits;
// - the careful path refills the window from the input stream, unstuffs FF 00 and
//   stops at markers, which it records as pending.
// Bits needed past a pending marker read as zeros and set the insufficient flag; bits
// needed past the end of the input end the MCU.
#pragma once

#include "jpeg/common/jpeg_types.h"

#include <cstring>

namespace kavro_entropy {

// The most input one block can take on the fast path: a DC code of up to 16 bits (17
// when no code matches) and a 15-bit value, then at most 63 AC codes of up to 17 bits
// with 15-bit values: 2048 bits, 256 bytes, each possibly stuffed (FF 00), plus the
// look-ahead of one fill (eight bytes read, up to seven taken, stuffed).
constexpr int32_t kFastBlockReserve = 2 * 256 + 24;

struct BitState {
    uint32_t buf;
    int32_t cnt;       // valid low bits of buf; negative: bits owed to the next bytes
    const uint8_t* p;  // read pointer
    int32_t left;      // bytes after p in the window
    uint32_t marker;   // pending marker, 0 none
    uint8_t insufficient;
    bool ended;        // the input ended during a fill
    int endResult;     // the MCU result once bits past the end are needed
    int32_t fastRoom;  // set by fastAllowed: bytes after p the fast path may read into
    bool toMarker;     // set by fastAllowedToMarker: the run may go up to the marker at p + fastRoom
    bool tailCopy;     // with toMarker: the run reads a padded copy (MarkerTail)
};

inline uint32_t lowBits(uint32_t v, int n) { return v & ((1u << n) - 1u); }

inline void load(const JpegDecoder* d, BitState& s) {
    const EntropyDecoder* e = d->entropy;
    s.buf = e->bitBuffer;
    s.cnt = e->bitCount;
    s.p = d->streamBuffer->buffer;
    s.left = d->streamBuffer->available;
    s.marker = d->unreadMarker;
    s.insufficient = e->insufficient;
    s.ended = false;
    s.endResult = 0;
    s.fastRoom = 0;
    s.toMarker = false;
    s.tailCopy = false;
}

inline void store(JpegDecoder* d, const BitState& s) {
    EntropyDecoder* e = d->entropy;
    e->bitBuffer = s.buf;
    e->bitCount = s.cnt;
    e->insufficient = s.insufficient;
    d->streamBuffer->buffer = const_cast<uint8_t*>(s.p);
    d->streamBuffer->available = s.left;
    d->unreadMarker = s.marker;
}

// What an MCU returns when the input ends under it: 0 when the read failed or the
// stream is at its end, 1 when the stream may still deliver (or it ended just
// after an FF).
inline int endOfInputResult(const JpegDecoder* d, int32_t count, bool afterFF) {
    if (count < 0) return 0;
    if (afterFF) return 1;
    return d->io->position == d->io->size ? 0 : 1;
}

// Next raw byte of the input, refilling the window; false at the end of the input.
inline bool nextRaw(JpegDecoder* d, BitState& s, uint8_t* b, bool afterFF) {
    if (s.left <= 0) {
        int32_t n = KAVROFENK_Read_IO2(d->io, &d->windowBase, FENKJ_WINDOW_BYTES);
        if (n <= 0) {
            s.ended = true;
            s.endResult = endOfInputResult(d, n, afterFF);
            return false;
        }
        s.p = d->windowBase;
        s.left = n;
        d->entropy->markerWindowEnd = nullptr;  // a new window: search it again
    }
    *b = *s.p++;
    --s.left;
    return true;
}

// Careful path: appends one data byte. Nothing is appended while a marker is pending
// (a marker met here becomes pending) or once the input has ended.
inline void appendByte(JpegDecoder* d, BitState& s) {
    if (s.marker != 0 || s.ended) return;
    uint8_t b;
    if (!nextRaw(d, s, &b, false)) return;
    if (b == 0xFF) {
        uint8_t c;
        do {
            if (!nextRaw(d, s, &c, true)) return;
        } while (c == 0xFF);
        if (c != 0) {
            s.marker = c;
            return;
        }
    }
    s.buf = (s.buf << 8) | b;
    s.cnt += 8;
}

inline bool canAppend(const BitState& s) { return s.marker == 0 && !s.ended; }

// Makes `need` bits valid for a code or value that uses them: past a pending marker
// with zero bits (and the insufficient flag), past the end of input not at all.
inline bool supply(BitState& s, int need) {
    if (s.cnt >= need) return true;
    if (s.ended) return false;
    s.insufficient = 1;
    s.buf = s.cnt > 0 ? s.buf << (25 - s.cnt) : 0;
    s.cnt = 25;
    return true;
}

// The next n bits (n <= 17), zeros past the valid ones; requires cnt >= 0.
inline uint32_t peekPadded(const BitState& s, int n) {
    if (s.cnt >= n) return lowBits(s.buf >> (s.cnt - n), n);
    return lowBits(s.buf << (n - s.cnt), n);
}

// Careful path, before a Huffman code: three bytes when 7 or fewer bits are valid
// (more while a skip step left the count negative).
inline void fillForCode(JpegDecoder* d, BitState& s) {
    if (s.cnt > 7) return;
    appendByte(d, s);
    appendByte(d, s);
    appendByte(d, s);
    while (s.cnt <= 7 && canAppend(s)) appendByte(d, s);
}

// Careful decode of one Huffman symbol; false when bits past the end of input are needed.
inline bool decodeCareful(JpegDecoder* d, BitState& s, const DerivedTbl* t, int* symbol) {
    fillForCode(d, s);
    if (s.cnt < 0 && !supply(s, 0)) return false;
    int32_t e = t->lookAhead[peekPadded(s, 8)];
    int length = e >> 8;
    if (length <= 8) {
        if (!supply(s, length)) return false;
        s.cnt -= length;
        *symbol = e & 0xFF;
        return true;
    }
    if (s.cnt <= 15)
        while (s.cnt <= 24 && canAppend(s)) appendByte(d, s);
    int l = 9;
    uint32_t code = peekPadded(s, 9);
    while (l <= 16 && static_cast<int32_t>(code) > t->maxCode[l]) {
        ++l;
        code = peekPadded(s, l);
    }
    // No code of up to 16 bits: 17 bits pass as symbol 0, as on the fast path; with
    // exactly 16 valid the 17th is still to be read (it is not missing).
    if (l > 16 && s.cnt < l)
        while (s.cnt <= 24 && canAppend(s)) appendByte(d, s);
    if (!supply(s, l)) return false;
    s.cnt -= l;
    *symbol = l > 16 ? 0 : t->sourceTable->symbols[(code + static_cast<uint32_t>(t->valueOffset[l])) & 0xFF];
    return true;
}

// Careful read of an n-bit value (1..15).
inline bool bitsCareful(JpegDecoder* d, BitState& s, int n, uint32_t* v) {
    if (s.cnt < n) {
        while (s.cnt < 25 && canAppend(s)) appendByte(d, s);
        if (!supply(s, n)) return false;
    }
    *v = lowBits(s.buf >> (s.cnt - n), n);
    s.cnt -= n;
    return true;
}

// Sign extension of an n-bit value (1..15): a value below FENKJ_HUFF_EXTEND_TEST[n],
// that is with its top bit clear, is negative and becomes v - (2^n - 1). Computed
// without a branch (the test goes either way at random on image data).
inline int32_t extend(uint32_t v, int n) {
    uint32_t negative = (v >> (n - 1)) - 1u;  // all ones when the top bit is clear
    return static_cast<int32_t>(v - (negative & ((1u << n) - 1u)));
}

// The fast path's bit word over the window (the caller guarantees the reserve).
struct FastBits {
    uint64_t buf;
    int32_t cnt;
    const uint8_t* p;
    const uint8_t* start;  // read pointer when the fast path was entered
    int32_t zeros;         // zero bits put in for a marker, at the low end of buf

    explicit FastBits(const BitState& s) : buf(s.buf), cnt(s.cnt), p(s.p), start(s.p), zeros(0) {}

    // Appends bytes until more than 56 bits are valid; six at a time when none of
    // them is FF.
    void refill() { refillInline(); }
    // As refill, inlined always (the reduced-scale and skipping loops: a call there
    // would take the word's address and keep its fields in memory).
    __attribute__((always_inline)) void refillInline() {
        int n = (63 - cnt) >> 3;
        uint64_t x = (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
                     (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
                     (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
                     (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
        uint64_t t = ~x;
        uint64_t ffBytes = (t - 0x0101010101010101ull) & ~t & 0x8080808080808080ull;
        if ((ffBytes & (~0ull << (64 - 8 * n))) == 0) {
            buf = (buf << (8 * n)) | (x >> (64 - 8 * n));
            cnt += 8 * n;
            p += n;
            return;
        }
        while (cnt <= 56) {
            uint64_t b = p[0];
            if (b == 0xFF) {
                if (p[1] != 0) {  // a marker: zero bits, the pointer stays on it
                    buf <<= 8;
                    cnt += 8;
                    zeros += 8;
                    continue;
                }
                p += 2;
            } else {
                p += 1;
            }
            buf = (buf << 8) | b;
            cnt += 8;
        }
    }

    // At least 32 valid bits: one code and its value.
    void ensure() {
        if (cnt < 32) refill();
    }

    // Appends bytes until more than 56 bits are valid, whatever the count (up to 64)
    // stands at, without a test of it: when none of the bytes taken is FF. Inlined
    // always, as refillInline.
    __attribute__((always_inline)) void refillAlwaysInline() {
        const int n = (63 - cnt + (cnt >> 6)) >> 3;  // 0..7 (0 at 64)
        uint64_t x;
        x = (static_cast<uint64_t>(p[0]) << 56) | (static_cast<uint64_t>(p[1]) << 48) |
            (static_cast<uint64_t>(p[2]) << 40) | (static_cast<uint64_t>(p[3]) << 32) |
            (static_cast<uint64_t>(p[4]) << 24) | (static_cast<uint64_t>(p[5]) << 16) |
            (static_cast<uint64_t>(p[6]) << 8) | static_cast<uint64_t>(p[7]);
        const uint64_t t = ~x;
        const uint64_t ffBytes = (t - 0x0101010101010101ull) & ~t & 0x8080808080808080ull;
        if ((ffBytes & ~(~0ull >> (8 * n))) != 0) {
            if (cnt <= 56) refillInline();
            return;
        }
        buf = (buf << (8 * n)) | ((x >> 1) >> (63 - 8 * n));
        cnt += 8 * n;
        p += n;
    }

    int symbol(const DerivedTbl* t) {
        int32_t e = t->lookAhead[(buf >> (cnt - 8)) & 0xFF];
        if (e < 0x900) {
            cnt -= e >> 8;
            return e & 0xFF;
        }
        int l = 9;
        uint32_t code = static_cast<uint32_t>(buf >> (cnt - 9)) & 0x1FF;
        while (static_cast<int32_t>(code) > t->maxCode[l]) {
            if (++l > 16) {  // no code of up to 16 bits: 17 bits pass as symbol 0
                cnt -= 17;
                return 0;
            }
            code = static_cast<uint32_t>(buf >> (cnt - l)) & ((1u << l) - 1u);
        }
        cnt -= l;
        return t->sourceTable->symbols[(code + static_cast<uint32_t>(t->valueOffset[l])) & 0xFF];
    }

    uint32_t bits(int n) {
        cnt -= n;
        return static_cast<uint32_t>(buf >> cnt) & ((1u << n) - 1u);
    }

    // One code with its value bits (needs 32 valid bits): a single read of the
    // table's whole-step entry where the code and its value fit the look-ahead, the
    // code alone from it where only the code does, else the code the long way. The
    // symbol is returned, its value (sign extended; 0 without value bits) in *value;
    // a DC symbol is all value size (one above 15 takes no value bits).
    int step(const DerivedTbl* t, bool dc, int32_t* value) {
        constexpr int L = FENKJ_HUFF_STEP_BITS;
        const uint32_t e = t->steps[static_cast<uint32_t>(buf >> (cnt - L)) & ((1u << L) - 1u)];
        if ((e & 0x20u) != 0) {
            cnt -= static_cast<int32_t>(e & 31u);
            *value = static_cast<int16_t>(static_cast<uint16_t>(e >> 16));
            return static_cast<int>((e >> 8) & 0xFFu);
        }
        int sym;
        if (e != 0) {
            cnt -= static_cast<int32_t>(e & 31u);
            sym = static_cast<int>((e >> 8) & 0xFFu);
        } else {
            sym = symbol(t);
        }
        const int size = dc ? (sym > 15 ? 0 : sym) : sym & 15;
        *value = size != 0 ? extend(bits(size), size) : 0;
        return sym;
    }

    // Back to the 32-bit state: the zero bits put in for a marker are dropped, then
    // the newest whole bytes beyond 32 valid bits are given back (a stuffed FF as its
    // pair).
    void leave(BitState& s) {
        const int32_t z = zeros < cnt ? zeros : cnt;
        buf = z < 64 ? buf >> z : 0;
        cnt -= z;
        zeros = 0;
        while (cnt > 32) {
            if (p - start >= 2 && p[-1] == 0x00 && p[-2] == 0xFF) {
                p -= 2;
            } else {
                p -= 1;
            }
            buf >>= 8;
            cnt -= 8;
        }
        s.buf = static_cast<uint32_t>(buf);
        s.cnt = cnt;
        s.left -= static_cast<int32_t>(p - start);
        s.p = p;
    }
};

// The fast path's bit word with the unread bits also kept at the top of a second
// word: a code's look-up is a shift of that word and consuming bits another, which
// shortens the chain from one code to the next (the bit count no longer feeds the
// look-up). The bit word, count and pointer stay those of FastBits, so leave() gives
// the same state.
struct TopFastBits : FastBits {
    uint64_t top;  // the cnt unread bits, highest first, zeros below

    explicit TopFastBits(const BitState& s) : FastBits(s), top(cnt > 0 ? buf << (64 - cnt) : 0) {}

    void refill() {
        FastBits::refill();
        top = buf << (64 - cnt);  // more than 56 bits are valid now
    }
    void ensure() {
        if (cnt < 32) refill();
    }
    // The *Inline twins are inlined always, with the long way (the reduced-scale and
    // skipping loops): a call that takes the word's address would keep its fields in
    // memory through their loops. The other decoders keep the calls as they were.
    __attribute__((always_inline)) void refillInline() {
        FastBits::refillInline();
        top = buf << (64 - cnt);  // more than 56 bits are valid now
    }
    __attribute__((always_inline)) void ensureInline() {
        if (cnt < 32) refillInline();
    }
    __attribute__((always_inline)) void refillAlwaysInline() {
        FastBits::refillAlwaysInline();
        top = buf << (64 - cnt);  // more than 56 bits are valid now
    }
    void take(int n) {
        top <<= n;
        cnt -= n;
    }
    uint32_t bits(int n) {
        const uint32_t v = static_cast<uint32_t>(top >> (64 - n));
        take(n);
        return v;
    }
    int symbol(const DerivedTbl* t) { return symbolWith<false>(t); }
    // A code of 9 or more bits at the top of `bits`: its length times 256 plus its
    // symbol (17 bits and symbol 0 when no code of up to 16 bits matches). Given the
    // bits by value, so that the word keeps no address when it is called.
    __attribute__((always_inline)) static uint32_t longCodeOf(const DerivedTbl* t, uint64_t bits) {
        int l = 9;
        uint32_t code = static_cast<uint32_t>(bits >> 55);
        while (static_cast<int32_t>(code) > t->maxCode[l]) {
            if (++l > 16) return 17u << 8;  // no code of up to 16 bits: 17 bits pass as symbol 0
            code = static_cast<uint32_t>(bits >> (64 - l));
        }
        return (static_cast<uint32_t>(l) << 8) |
               t->sourceTable->symbols[(code + static_cast<uint32_t>(t->valueOffset[l])) & 0xFF];
    }
    __attribute__((noinline)) static uint32_t longCodeApart(const DerivedTbl* t, uint64_t bits) {
        return longCodeOf(t, bits);
    }
    // One code the table way: the look-ahead for codes of up to 8 bits, else the long
    // way, inline or (Apart) out of line.
    template <bool Apart>
    __attribute__((always_inline)) int symbolWith(const DerivedTbl* t) {
        int32_t e = t->lookAhead[top >> 56];
        if (e < 0x900) {
            take(e >> 8);
            return e & 0xFF;
        }
        const uint32_t r = Apart ? longCodeApart(t, top) : longCodeOf(t, top);
        take(static_cast<int>(r >> 8));
        return static_cast<int>(r & 0xFFu);
    }
    // As FastBits::step (inlined always: the reduced-scale runs hold several copies of
    // it, and a call in their loops costs more than the code).
    __attribute__((always_inline)) int step(const DerivedTbl* t, bool dc, int32_t* value) {
        return wholeOrLongStep<false, false>(t, dc, value);
    }
    // As step, its long way inlined always.
    __attribute__((always_inline)) int stepInline(const DerivedTbl* t, bool dc, int32_t* value) {
        return wholeOrLongStep<false, true>(t, dc, value);
    }
    // As step, with the word filled first as it needs: below the look-ahead's bits for
    // a whole step (which takes no more), below 32 for the others. A fill appends
    // below the bits already looked up, so their entry stands.
    __attribute__((always_inline)) int stepFilled(const DerivedTbl* t, bool dc, int32_t* value) {
        return wholeOrLongStep<true, true>(t, dc, value);
    }

private:
    // One code and its value: a whole step where the look-ahead holds both, else the
    // code the long way and its value bits; Fill: the word filled as stepFilled says;
    // Inline: the fills and the long way inlined always (the long way out of line
    // from the bits by value where the word is filled here: the 1/2 loop, whose body
    // stays smaller).
    template <bool Fill, bool Inline>
    __attribute__((always_inline)) int wholeOrLongStep(const DerivedTbl* t, bool dc, int32_t* value) {
        constexpr int L = FENKJ_HUFF_STEP_BITS;
        if (Fill && cnt < L) {
            if (Inline) refillInline();
            else refill();
        }
        const uint32_t e = t->steps[top >> (64 - L)];
        if ((e & 0x20u) != 0) {
            take(static_cast<int>(e & 31u));
            *value = static_cast<int16_t>(static_cast<uint16_t>(e >> 16));
            return static_cast<int>((e >> 8) & 0xFFu);
        }
        if (Fill) {
            if (Inline) ensureInline();
            else ensure();
        }
        int sym;
        if (e != 0) {
            take(static_cast<int>(e & 31u));
            sym = static_cast<int>((e >> 8) & 0xFFu);
        } else {
            sym = Inline ? symbolWith<Fill>(t) : symbol(t);
        }
        const int size = dc ? (sym > 15 ? 0 : sym) : sym & 15;
        *value = size != 0 ? extend(bits(size), size) : 0;
        return sym;
    }
};


// A bit count left negative by a skip step is made good before decoding.
inline bool settleNegative(JpegDecoder* d, BitState& s) {
    while (s.cnt < 0 && canAppend(s)) appendByte(d, s);
    return s.cnt >= 0 || supply(s, 0);
}

// The bytes from p to the first marker among the next n: an FF not followed by 00,
// or an FF in the last place (what follows it is not known); n when there is none.
inline int32_t bytesBeforeMarker(const uint8_t* p, int32_t n) {
    int32_t i = 0;
    while (i < n) {
        const void* ff = std::memchr(p + i, 0xFF, static_cast<size_t>(n - i));
        if (ff == nullptr) return n;
        i = static_cast<int32_t>(static_cast<const uint8_t*>(ff) - p);
        if (i + 1 >= n || p[i + 1] != 0x00) return i;
        i += 2;  // a stuffed FF
    }
    return n;
}

// Whether blocks of sequential scans may take the fast path; cleared only by the
// tests that compare the fast path's outcome with the careful one's.
extern bool gSequentialFastPath;

// The window is searched for markers this many bytes at a time (a region decode
// reloads a window at every snapshot it restores, and reads little of it).
constexpr int32_t kMarkerSearchSpan = 4096;

// The bytes after the read pointer before the window's first marker from there (or
// its end). The search is kept in the entropy record and made again only when the
// window is another one, the read pointer stands before its start or past the marker
// found, or the room left before the end of a searched span (kept as if a marker
// stood there) falls below `need`, the bytes the caller is about to take at most (a
// search then covers at least twice that; it goes on from the span's end, the bytes
// before it holding no marker). Requires s.left > 0.
inline int32_t roomBeforeMarker(const JpegDecoder* d, const BitState& s, int32_t need = kFastBlockReserve) {
    EntropyDecoder* e = d->entropy;
    const uint8_t* end = s.p + s.left;
    const int32_t position = d->io != nullptr ? d->io->position : -1;
    const bool kept = e->markerWindowEnd == end && e->markerIoPosition == position && s.left <= e->markerSearchLeft &&
                      s.left >= e->markerLeft;
    const bool spanEnd = e->markerLeft > 0 && e->markerSearchLeft - e->markerLeft >= kMarkerSearchSpan;
    if (!kept || (spanEnd && s.left - e->markerLeft < need)) {
        const int32_t span = 2 * need > kMarkerSearchSpan ? 2 * need : kMarkerSearchSpan;
        const int32_t n = s.left < span ? s.left : span;
        // The bytes known to hold no marker are passed over: up to a span's end met
        // again, or up to the limit of the search across the last window's end (memory
        // input, whose windows are views of the input). A search from the read pointer
        // meets the bytes before them in the same way, an FF being judged by the byte
        // after it alone, which lies in the window except after its last byte.
        int32_t from = kept ? s.left - e->markerLeft : 0;
        if (!kept && d->io != nullptr && e->crossSource == d->io->source && e->crossSource != nullptr &&
            e->crossFrom <= s.p && s.p < e->crossLimit) {
            const int64_t clean = e->crossLimit - s.p;
            from = static_cast<int32_t>(clean < n - 1 ? clean : n - 1);
        }
        e->markerWindowEnd = end;
        e->markerIoPosition = position;
        e->markerSearchLeft = s.left;
        e->markerLeft = s.left - (from + bytesBeforeMarker(s.p + from, n - from));
    }
    return s.left - e->markerLeft;
}

// Whether the fast path may take the next block: no marker pending, the reserve in
// the window and no marker within it, with or without restart intervals (a marker in
// damaged data is then met by the careful path, which marks the bits past it as
// insufficient, wherever the window happens to end). Sets s.fastRoom for
// fastRunMayGoOn.
// `need`: the bytes the fast path is to have room for (one block by default).
inline bool fastAllowed(const JpegDecoder* d, BitState& s, int32_t need = kFastBlockReserve) {
    if (!gSequentialFastPath || s.marker != 0 || s.left < need) return false;
    s.fastRoom = roomBeforeMarker(d, s, need);
    return s.fastRoom >= need;
}

// Memory input whose window is the view of the input that ends at the stream's
// position: the input's end; nullptr for other input.
inline const uint8_t* memoryInputEnd(const JpegDecoder* d, const BitState& s) {
    const IOStream* io = d->io;
    if (io == nullptr || (io->type != KAVROFENK_IO_MEMORY && io->type != KAVROFENK_IO_OWNED_MEMORY) ||
        io->source == nullptr || io->position < 0 || io->position > io->size)
        return nullptr;
    const uint8_t* const source = static_cast<const uint8_t*>(io->source);
    if (s.p + s.left != source + io->position) return nullptr;  // not the view that ends at the position
    return source + io->size;
}

// Memory input (memoryInputEnd): the bytes from the read pointer to the first marker
// from there across the window's end, or to the input's end (searched a span at a
// time, at least twice `need`, the search kept in the entropy record); -1 for other
// input.
inline int32_t roomAcrossWindow(const JpegDecoder* d, const BitState& s, int32_t need) {
    const uint8_t* const inputEnd = memoryInputEnd(d, s);
    if (inputEnd == nullptr) return -1;
    EntropyDecoder* e = d->entropy;
    // The limit found stands until the read pointer passes it or, when it is a span's
    // end (not a marker or an FF in the input's last byte, not the input's end), comes
    // nearer than `need`.
    bool searched = e->crossSource == d->io->source && e->crossFrom <= s.p && s.p <= e->crossLimit;
    if (searched && e->crossLimit - s.p < need) {
        const uint8_t* const limit = e->crossLimit;
        searched = limit == inputEnd || (limit[0] == 0xFF && (limit + 1 == inputEnd || limit[1] != 0x00));
    }
    if (!searched) {
        const int32_t rest = static_cast<int32_t>(inputEnd - s.p);
        const int32_t span = 2 * need > kMarkerSearchSpan ? 2 * need : kMarkerSearchSpan;
        const int32_t n = rest < span ? rest : span;
        e->crossSource = d->io->source;
        e->crossFrom = s.p;
        e->crossLimit = s.p + (n > 0 ? bytesBeforeMarker(s.p, n) : 0);
    }
    return static_cast<int32_t>(e->crossLimit - s.p);
}

// The bytes one fill of the fast path loads from its read pointer (it takes fewer).
constexpr int32_t kFastFillLoad = 8;

// fastAllowedToMarker where the room before the window's first marker (s.fastRoom)
// is below `need`.
__attribute__((noinline)) inline bool fastAllowedNearMarker(const JpegDecoder* d, BitState& s, int32_t need,
                                                            bool copyable) {
    int32_t room = s.fastRoom;
    const uint8_t* const inputEnd = memoryInputEnd(d, s);
    if (room >= s.left - 1) {  // no marker known inside the window
        if (inputEnd == nullptr) return false;
        room = roomAcrossWindow(d, s, need);
        s.fastRoom = room;
        if (room >= need) return true;
    }
    const uint8_t* const end = inputEnd != nullptr ? inputEnd : s.p + s.left;  // the readable input
    const uint8_t* const marker = s.p + room;
    if (end - marker < 2 || marker[0] != 0xFF || marker[1] == 0x00) return false;  // no marker known there
    // The careful path reads fill bytes (FF) before a 00 as a stuffed FF, not as a
    // marker: the zero bits the fast fill puts in there would stand for data.
    const uint8_t* code = marker + 1;
    while (code < end && *code == 0xFF) ++code;
    if (code == end || *code == 0x00) return false;
    s.toMarker = true;
    s.tailCopy = end - marker < kFastFillLoad;
    return !s.tailCopy || (copyable && room <= kFastBlockReserve);
}

// Whether the fast path may take the next blocks (s.fastRoom set for fastRunMayGoOn),
// `need` being the bytes a run is to have room for (one block by default):
// - as fastAllowed, the room before the window's first marker;
// - from memory near a window's end: the window is a view of the input's bytes, which
//   go on past it, so a run may read into the next window while the first marker
//   across the window's end (roomAcrossWindow) and the input's end lie `need` ahead;
//   a run that ends past the window's end is settled into the next window by
//   crossIntoNextWindow;
// - else up to the next marker (s.toMarker, the marker at s.p + s.fastRoom) found
//   in the window (from memory, also across its end), unless its FF bytes lead to a
//   00: the careful path reads those as a fill byte and a stuffed FF. s.tailCopy:
//   fewer than kFastFillLoad readable bytes start at the marker, so the run is to
//   read a padded copy (MarkerTail); only `copyable` callers make one.
// A window end nearer than `need` with no marker before it (an input cut short, a
// caller stream's window) leaves the blocks to the careful path.
__attribute__((always_inline)) inline bool fastAllowedToMarker(const JpegDecoder* d, BitState& s,
                                                               int32_t need = kFastBlockReserve,
                                                               bool copyable = true) {
    s.toMarker = false;
    s.tailCopy = false;
    if (!gSequentialFastPath || s.marker != 0 || s.left <= 0) return false;
    s.fastRoom = roomBeforeMarker(d, s, need);
    return s.fastRoom >= need || fastAllowedNearMarker(d, s, need, copyable);
}

// A padded copy of the bytes from the read pointer to a marker at the input's end
// (its two bytes with them) for a run up to it (s.tailCopy): enter() points the state
// at the copy, leave() back at the window's bytes.
struct MarkerTail {
    uint8_t bytes[kFastBlockReserve + 2 + kFastFillLoad];
    const uint8_t* from;

    void enter(BitState& s) {
        const size_t n = static_cast<size_t>(s.fastRoom) + 2;
        std::memcpy(bytes, s.p, n);
        std::memset(bytes + n, 0, kFastFillLoad);
        from = s.p;
        s.p = bytes;
    }
    void leave(BitState& s) const { s.p = from + (s.p - bytes); }
};

// Whether a fast run took zero bits put in for a marker.
inline bool tookMarkerZeros(const FastBits& f) { return f.cnt < f.zeros; }

// After a fast run across a window's end (fastAllowedToMarker): a read pointer past
// the window's end (s.left < 0) moves into the next window, read as the careful path
// would read it. False when that window does not hold it (memory input always does).
inline bool crossIntoNextWindow(JpegDecoder* d, BitState& s) {
    if (s.left >= 0) return true;
    const int32_t over = -s.left;
    const int32_t n = KAVROFENK_Read_IO2(d->io, &d->windowBase, FENKJ_WINDOW_BYTES);
    if (n < over || d->windowBase + over != s.p) return false;
    s.left = n - over;
    d->entropy->markerWindowEnd = nullptr;  // a new window: search it again
    return true;
}

// Whether a run of blocks on the fast path may take one more block: the room
// fastAllowed found still keeps the reserve beyond the bytes the run has read.
inline bool fastRunMayGoOn(const BitState& s, const FastBits& f) {
    return s.fastRoom - (f.p - f.start) >= kFastBlockReserve;
}

}  // namespace kavro_entropy
