// GIF LZW compressor. The stdio/callback functions and their descriptor twins
// share one implementation, parameterised by the sink they write to.
#include "agif_encoder/lzw/lzw_encoder.h"

#include "agif_encoder/block_writers.h"
#include "agif_encoder/handle_ops.h"
#include "agif_encoder/output_sink.h"

#include <cstring>

namespace {

constexpr int32_t kHashSize = 5003;
constexpr int32_t kHashShift = 4;  // for a 5003-slot table
constexpr int32_t kMaxBits = 12;
constexpr int32_t kCodeLimit = 1 << kMaxBits;
constexpr int32_t kBlockBytes = 254;

using kavro_agif::Sink;

// Where a compressor call writes: the stdio functions write to the stream in
// stdio mode and through the record's callback otherwise; the descriptor twins
// write only in descriptor mode.
Sink streamSink(const LZWEncoderCtx* ctx, FILE* stream) {
    return ctx->outputMode == KAVRO_AGIF_OUTPUT_STDIO ? kavro_agif::stdioSink(stream)
                                                      : kavro_agif::callbackSink(ctx->writeCallback, ctx->callbackContext);
}

Sink fdSink(const LZWEncoderCtx* ctx, int fd) {
    return ctx->outputMode == KAVRO_AGIF_OUTPUT_DESCRIPTOR ? kavro_agif::descriptorSink(fd) : kavro_agif::noSink();
}

void channelWrite(LZWEncoderCtx* ctx, const Sink& channel, const uint8_t* bytes, uint32_t count) {
    if (!kavro_agif::sinkWrite(channel, bytes, count)) ctx->writeFailed = 1;
}

void flushBlock(LZWEncoderCtx* ctx, const Sink& channel) {
    if (ctx->pendingCount <= 0) return;
    uint8_t count = static_cast<uint8_t>(ctx->pendingCount);
    channelWrite(ctx, channel, &count, 1);
    channelWrite(ctx, channel, ctx->pending, count);
    ctx->pendingCount = 0;
}

inline void putByte(LZWEncoderCtx* ctx, uint8_t byte, const Sink& channel) {
    ctx->pending[ctx->pendingCount++] = byte;
    if (ctx->pendingCount >= kBlockBytes) flushBlock(ctx, channel);
}

void putCode(LZWEncoderCtx* ctx, int32_t code, const Sink& channel) {
    uint32_t value = static_cast<uint32_t>(code);
    if (ctx->bitCount > 0) {
        ctx->accumulator = (ctx->accumulator & ctx->masks[ctx->bitCount]) | (value << ctx->bitCount);
    } else {
        ctx->accumulator = value;
    }
    ctx->bitCount += ctx->codeWidth;
    while (ctx->bitCount >= 8) {
        putByte(ctx, static_cast<uint8_t>(ctx->accumulator & 0xFF), channel);
        ctx->accumulator >>= 8;
        ctx->bitCount -= 8;
    }
    if (ctx->nextFreeCode > ctx->maxCode || ctx->clearFlag) {
        if (ctx->clearFlag) {
            ctx->codeWidth = ctx->initBits;
            ctx->maxCode = MAXCODE(ctx->codeWidth);
            ctx->clearFlag = 0;
        } else {
            ++ctx->codeWidth;
            ctx->maxCode = ctx->codeWidth == ctx->maxCodeWidth ? ctx->codeLimit : MAXCODE(ctx->codeWidth);
        }
    }
    if (code == ctx->endCode) {
        while (ctx->bitCount > 0) {
            putByte(ctx, static_cast<uint8_t>(ctx->accumulator & 0xFF), channel);
            ctx->accumulator >>= 8;
            ctx->bitCount -= 8;
        }
        flushBlock(ctx, channel);
    }
}

void clearTable(LZWEncoderCtx* ctx, const Sink& channel) {
    cl_hash(ctx, ctx->hashSize);
    ctx->nextFreeCode = ctx->clearCode + 2;
    ctx->clearFlag = 1;
    putCode(ctx, ctx->clearCode, channel);
}

void run(LZWEncoderCtx* ctx, int32_t initBits, const Sink& channel) {
    ctx->initBits = initBits;
    ctx->codeWidth = initBits;
    ctx->clearFlag = 0;
    ctx->maxCode = MAXCODE(initBits);
    ctx->clearCode = 1 << (initBits - 1);
    ctx->endCode = ctx->clearCode + 1;
    ctx->nextFreeCode = ctx->clearCode + 2;
    ctx->pendingCount = 0;
    bool empty = ctx->width < 1 || ctx->height < 1 || ctx->pixels == nullptr;
    int32_t ent = empty ? -1 : nextPixel(ctx);
    cl_hash(ctx, ctx->hashSize);
    putCode(ctx, ctx->clearCode, channel);
    if (empty) {
        // No pixels: a clear code and the end code make a valid empty stream.
        putCode(ctx, ctx->endCode, channel);
        return;
    }
    int32_t* hash = ctx->hashTable;
    int32_t* codes = ctx->codeTable;
    const uint8_t* pixels = ctx->pixels;
    while (ctx->currentPixel < ctx->remaining) {
        int32_t c = pixels[ctx->currentPixel++];
        int32_t key = (c << kMaxBits) + ent;
        int32_t i = (c << kHashShift) ^ ent;
        if (hash[i] == key) {
            ent = codes[i];
            continue;
        }
        if (hash[i] >= 0) {
            int32_t displacement = i == 0 ? 1 : ctx->hashSize - i;
            bool found = false;
            do {
                i -= displacement;
                if (i < 0) i += ctx->hashSize;
                if (hash[i] == key) {
                    found = true;
                    break;
                }
            } while (hash[i] >= 0);
            if (found) {
                ent = codes[i];
                continue;
            }
        }
        putCode(ctx, ent, channel);
        if (ctx->nextFreeCode < ctx->codeLimit) {
            codes[i] = ctx->nextFreeCode++;
            hash[i] = key;
        } else {
            clearTable(ctx, channel);
        }
        ent = c;
    }
    putCode(ctx, ent, channel);
    putCode(ctx, ctx->endCode, channel);
}

bool ready(const LZWEncoderCtx* ctx) { return ctx != nullptr && ctx->hashTable != nullptr && ctx->codeTable != nullptr; }

// Code size byte, data, terminator. The terminator write decides the result.
uint32_t encodeOn(LZWEncoderCtx* ctx, const Sink& channel) {
    uint8_t codeSize = static_cast<uint8_t>(ctx->initCodeSize);
    channelWrite(ctx, channel, &codeSize, 1);
    ctx->currentPixel = 0;
    ctx->remaining = ctx->width * ctx->height + 1;
    run(ctx, ctx->initCodeSize + 1, channel);
    int32_t failedBefore = ctx->writeFailed;
    ctx->writeFailed = 0;
    const uint8_t terminator = 0;
    channelWrite(ctx, channel, &terminator, 1);
    uint32_t result = ctx->writeFailed ? 0 : 1;
    ctx->writeFailed |= failedBefore;
    return result;
}

}  // namespace

extern "C" int32_t MAXCODE(int32_t bits) { return (1 << bits) - 1; }

extern "C" int32_t initKavroLZWEncoder(LZWEncoderCtx* ctx, int32_t width, int32_t height, const uint8_t* pixels,
                                       uint32_t capacity, int32_t initCodeSize) {
    if (ctx == nullptr) return 0;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->bitLimit = kMaxBits;
    ctx->maxCodeWidth = kMaxBits;
    ctx->codeLimit = kCodeLimit;
    ctx->hashSize = kHashSize;
    ctx->hashTable = KavroIntArraySet(kHashSize);
    ctx->hashTableLength = kHashSize;
    ctx->codeTable = KavroIntArraySet(kHashSize);
    ctx->codeTableLength = kHashSize;
    for (int32_t n = 0; n <= 16; ++n) ctx->masks[n] = (1u << n) - 1u;
    ctx->width = width;
    ctx->height = height;
    ctx->pixels = pixels;
    ctx->pixelCapacity = capacity;
    // GIF code sizes run from 2 to 8 (indices are bytes); larger ones would
    // overflow the 12-bit code space.
    ctx->initCodeSize = initCodeSize < 2 ? 2 : (initCodeSize > 8 ? 8 : initCodeSize);
    return ready(ctx) ? 1 : 0;
}

extern "C" uint32_t encode(LZWEncoderCtx* ctx, FILE* stream) {
    if (!ready(ctx)) return 0;
    return encodeOn(ctx, streamSink(ctx, stream));
}

uint32_t kavro_agif::encodeToSink(LZWEncoderCtx* ctx, const Sink& sink) {
    if (!ready(ctx)) return 0;
    return encodeOn(ctx, sink);
}

extern "C" void encodeFD(LZWEncoderCtx* ctx, int fd) {
    if (!ready(ctx) || ctx->outputMode != KAVRO_AGIF_OUTPUT_DESCRIPTOR) return;
    encodeOn(ctx, fdSink(ctx, fd));
}

extern "C" void finishLZWEncoder(LZWEncoderCtx* ctx) {
    if (ctx == nullptr) return;
    KavroFreeArray(ctx->hashTable);
    KavroFreeArray(ctx->codeTable);
    ctx->hashTable = nullptr;
    ctx->codeTable = nullptr;
}

extern "C" void compress(LZWEncoderCtx* ctx, int32_t initBits, FILE* stream) {
    if (ready(ctx)) run(ctx, initBits, streamSink(ctx, stream));
}

extern "C" void compressFD(LZWEncoderCtx* ctx, int32_t initBits, int fd) {
    if (ready(ctx)) run(ctx, initBits, fdSink(ctx, fd));
}

extern "C" void output(LZWEncoderCtx* ctx, int32_t code, FILE* stream) { putCode(ctx, code, streamSink(ctx, stream)); }

extern "C" void outputFD(LZWEncoderCtx* ctx, int32_t code, int fd) { putCode(ctx, code, fdSink(ctx, fd)); }

extern "C" void cl_block(LZWEncoderCtx* ctx, FILE* stream) { clearTable(ctx, streamSink(ctx, stream)); }

extern "C" void cl_block_fd(LZWEncoderCtx* ctx, int fd) { clearTable(ctx, fdSink(ctx, fd)); }

extern "C" void cl_hash(LZWEncoderCtx* ctx, int32_t count) {
    if (ctx->hashTable == nullptr) return;
    if (count > ctx->hashTableLength) count = ctx->hashTableLength;
    if (count > 0) std::memset(ctx->hashTable, 0xFF, static_cast<size_t>(count) * sizeof(int32_t));
}

extern "C" void char_out(LZWEncoderCtx* ctx, uint8_t byte, FILE* stream) { putByte(ctx, byte, streamSink(ctx, stream)); }

extern "C" void char_out_fd(LZWEncoderCtx* ctx, uint8_t byte, int fd) { putByte(ctx, byte, fdSink(ctx, fd)); }

extern "C" void flush_char(LZWEncoderCtx* ctx, FILE* stream) { flushBlock(ctx, streamSink(ctx, stream)); }

extern "C" void flush_char_fd(LZWEncoderCtx* ctx, int fd) {
    if (ctx->outputMode != KAVRO_AGIF_OUTPUT_DESCRIPTOR) {
        ctx->pendingCount = 0;  // not this channel's mode: the block is dropped
        return;
    }
    flushBlock(ctx, fdSink(ctx, fd));
}

extern "C" int32_t nextPixel(LZWEncoderCtx* ctx) {
    if (ctx->remaining == 0) return -1;
    --ctx->remaining;
    return ctx->pixels[ctx->currentPixel++];
}
