// GIF LZW compressor: one record per frame, variable code width up to 12 bits,
// greedy longest match over a hashed string table, codes packed least
// significant bit first into sub-blocks of at most 254 bytes. (The 5003-slot
// tables of the record stay for the exported table routines.)
#pragma once

#include <kavro_export.h>
#include <kavro_agif_encoder.h>

#include <cstdint>
#include <cstdio>

struct LZWEncoderCtx {
    int32_t width;
    int32_t height;
    const uint8_t* pixels;  // width x height index bytes; not owned
    uint32_t pixelCapacity;
    int32_t initCodeSize;   // LZW minimum code size, at least 2
    int32_t remaining;      // bound of the pixel walk
    int32_t currentPixel;
    int32_t bitLimit;       // 12
    int32_t hashSize;       // 5003
    int32_t codeWidth;      // bits of the code now being written
    int32_t maxCodeWidth;   // 12
    int32_t maxCode;        // largest code that fits codeWidth
    int32_t codeLimit;      // 4096
    int32_t* hashTable;     // keys, -1 marks an empty slot
    int32_t hashTableLength;
    int32_t* codeTable;
    int32_t codeTableLength;
    int32_t nextFreeCode;
    int32_t clearFlag;
    int32_t initBits;
    int32_t clearCode;
    int32_t endCode;
    uint32_t accumulator;
    int32_t bitCount;
    uint32_t masks[17];
    int32_t pendingCount;
    uint8_t pending[256];
    AGIFEncWriteFunc writeCallback;
    EncodeBufferCtx* callbackContext;
    int32_t outputMode;  // a KAVRO_AGIF_OUTPUT_* channel
    int32_t writeFailed; // 1 once a write failed
    // The string table the compressor searches: kLzwDictionarySlots packed slots
    // (prefix code, next index and code of a string; 0 when empty), followed by
    // the slots filled since the last clear. One owned block.
    uint32_t* dictionary;
};

// Slots of the compressor's string table: a power of two, at least four times the
// 4096 codes, so that a search seldom looks at more than one slot.
constexpr int32_t kLzwDictionaryBits = 14;
constexpr int32_t kLzwDictionarySlots = 1 << kLzwDictionaryBits;

extern "C" {

// Fills the record for one frame and allocates its two tables. 1, or 0 when a
// table could not be allocated (finishLZWEncoder still releases the other).
KAVRO_EXPORT int32_t initKavroLZWEncoder(LZWEncoderCtx* ctx, int32_t width, int32_t height, const uint8_t* pixels,
                            uint32_t capacity, int32_t initCodeSize);
// Modes 0 and 1: code size byte, data sub-blocks, terminator. The result of the
// terminator write (1 on success); 0 without tables.
KAVRO_EXPORT uint32_t encode(LZWEncoderCtx* ctx, FILE* stream);
// Mode 2 only; writes nothing in other modes.
KAVRO_EXPORT void encodeFD(LZWEncoderCtx* ctx, int fd);
KAVRO_EXPORT void finishLZWEncoder(LZWEncoderCtx* ctx);

KAVRO_EXPORT void compress(LZWEncoderCtx* ctx, int32_t initBits, FILE* stream);
KAVRO_EXPORT void compressFD(LZWEncoderCtx* ctx, int32_t initBits, int fd);
KAVRO_EXPORT void output(LZWEncoderCtx* ctx, int32_t code, FILE* stream);
KAVRO_EXPORT void outputFD(LZWEncoderCtx* ctx, int32_t code, int fd);
KAVRO_EXPORT void cl_block(LZWEncoderCtx* ctx, FILE* stream);
KAVRO_EXPORT void cl_block_fd(LZWEncoderCtx* ctx, int fd);
KAVRO_EXPORT void cl_hash(LZWEncoderCtx* ctx, int32_t count);
KAVRO_EXPORT void char_out(LZWEncoderCtx* ctx, uint8_t byte, FILE* stream);
KAVRO_EXPORT void char_out_fd(LZWEncoderCtx* ctx, uint8_t byte, int fd);
KAVRO_EXPORT void flush_char(LZWEncoderCtx* ctx, FILE* stream);
KAVRO_EXPORT void flush_char_fd(LZWEncoderCtx* ctx, int fd);
KAVRO_EXPORT int32_t nextPixel(LZWEncoderCtx* ctx);
KAVRO_EXPORT int32_t MAXCODE(int32_t bits);

}  // extern "C"

namespace kavro_agif {
struct Sink;
// Code size byte, data sub-blocks and terminator to the sink; the result of the
// terminator write (1 on success), 0 without tables.
uint32_t encodeToSink(LZWEncoderCtx* ctx, const Sink& sink);
}  // namespace kavro_agif
