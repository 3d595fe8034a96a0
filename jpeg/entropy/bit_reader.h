// The bit reader of the sequential MCU decoders. The decoders copy the bit buffer,
// bit count, read pointer, bytes left and pending marker into a BitState at the start
// of an MCU and store them back only when the MCU ends normally.
//
// Two ways of taking bytes:
// - the fast path reads two bytes at a time without end-of-buffer tests; it is used
//   for a block only while the window holds at least kFastBlockReserve bytes, the
//   most one block can take (a marker in the data is replaced by zero bits and left
//   in place);
// - the careful path refills the window from the input stream, unstuffs FF 00 and
//   stops at markers, which it records as pending.
// Bits needed past a pending marker read as zeros and set the insufficient flag; bits
// needed past the end of the input end the MCU.
#pragma once

#include "jpeg/fenkj_decoder.h"

namespace kavro_entropy {

// The most input one block can take on the fast path: a DC code of up to 16 bits (17
// when no code matches) and a 15-bit value, then at most 63 AC codes of up to 17 bits
// with 15-bit values: 2048 bits, 256 bytes, each possibly stuffed (FF 00), plus the
// two bytes of one look-ahead fill read past them.
constexpr int32_t kFastBlockReserve = 2 * 256 + 4;

struct BitState {
    uint32_t buf;
    int32_t cnt;       // valid low bits of buf; negative: bits owed to the next bytes
    const uint8_t* p;  // read pointer
    int32_t left;      // bytes after p in the window
    uint32_t marker;   // pending marker, 0 none
    uint8_t insufficient;
    bool ended;        // the input ended during a fill
    int endResult;     // the MCU result once bits past the end are needed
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

// Fast path: appends two bytes (cnt < 16 on entry, >= 0). A marker is left in place
// and replaced by zero bits.
inline void fill2(BitState& s) {
    for (int i = 0; i < 2; ++i) {
        uint32_t b = s.p[0];
        if (b == 0xFF) {
            if (s.p[1] != 0) {
                int zeros = 8 * (2 - i);
                s.buf <<= zeros;
                s.cnt += zeros;
                return;
            }
            s.p += 2;
        } else {
            s.p += 1;
        }
        s.buf = (s.buf << 8) | b;
        s.cnt += 8;
    }
}

inline int decodeFast(BitState& s, const DerivedTbl* t) {
    if (s.cnt < 16) fill2(s);
    int32_t e = t->lookAhead[(s.buf >> (s.cnt - 8)) & 0xFF];
    if (e < 0x900) {
        s.cnt -= e >> 8;
        return e & 0xFF;
    }
    int l = 9;
    uint32_t code = lowBits(s.buf >> (s.cnt - 9), 9);
    while (l < 16 && static_cast<int32_t>(code) > t->maxCode[l]) {
        ++l;
        code = lowBits(s.buf >> (s.cnt - l), l);
    }
    if (static_cast<int32_t>(code) > t->maxCode[l]) {
        // No code of up to 16 bits: 17 bits are passed over as symbol 0.
        if (s.cnt < 17) fill2(s);
        s.cnt -= 17;
        return 0;
    }
    s.cnt -= l;
    return t->sourceTable->symbols[(code + static_cast<uint32_t>(t->valueOffset[l])) & 0xFF];
}

inline uint32_t bitsFast(BitState& s, int n) {
    if (s.cnt < 16) fill2(s);
    s.cnt -= n;
    return lowBits(s.buf >> s.cnt, n);
}

// Sign extension of an n-bit value.
inline int32_t extend(uint32_t v, int n) {
    return static_cast<int32_t>(v) < FENKJ_HUFF_EXTEND_TEST[n]
               ? static_cast<int32_t>(v) - static_cast<int32_t>((1u << n) - 1u)
               : static_cast<int32_t>(v);
}

// A bit count left negative by a skip step is made good before decoding.
inline bool settleNegative(JpegDecoder* d, BitState& s) {
    while (s.cnt < 0 && canAppend(s)) appendByte(d, s);
    return s.cnt >= 0 || supply(s, 0);
}

// Whether the fast path may take the next block.
inline bool fastAllowed(const JpegDecoder* d, const BitState& s) {
    return d->restartInterval == 0 && s.marker == 0 && s.left >= kFastBlockReserve;
}

}  // namespace kavro_entropy
