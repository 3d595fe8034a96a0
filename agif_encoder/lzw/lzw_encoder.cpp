// GIF LZW compressor. The stdio/callback functions and their descriptor twins
// share one implementation, parameterised by the sink they write to.
#include "agif_encoder/lzw/lzw_encoder.h"

#include "agif_encoder/block_writers.h"
#include "agif_encoder/handle_ops.h"
#include "agif_encoder/output_sink.h"

#include <kavrofenk_os.h>

#include <cstring>

namespace {

constexpr int32_t kHashSize = 5003;
constexpr int32_t kMaxBits = 12;
constexpr int32_t kCodeLimit = 1 << kMaxBits;
constexpr int32_t kBlockBytes = 254;

using kavro_agif::Sink;

// First slot searched for the string of prefix code `ent` and next index c:
// the code in the low bits, the index spread above it (c's part is known
// before the prefix is, so only one operation waits for the previous match).
inline uint32_t dictionarySlot(uint32_t c, uint32_t ent) {
    return ((c << (kLzwDictionaryBits - 8)) ^ ent) & (kLzwDictionarySlots - 1);
}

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

// The code writer of the pixel loop: the record's bit accumulator, code width
// and pending sub-block held in locals (the pending bytes alias everything, so
// the record's fields would be reloaded after every byte), written back by sync().
// Codes go out exactly as putCode() writes them.
class CodeWriter {
public:
    CodeWriter(LZWEncoderCtx* ctx, const Sink& channel)
        : ctx_(ctx), channel_(channel), acc_(ctx->accumulator), bits_(ctx->bitCount), count_(ctx->pendingCount),
          width_(ctx->codeWidth),
          maxCode_(ctx->maxCode), next_(ctx->nextFreeCode) {}

    int32_t next() const { return next_; }
    void define() { ++next_; }

    // Writes `code`, then widens the codes when the next free one no longer fits.
    inline void put(uint32_t code) {
        // As putCode(): the bits held below the new code stay, a count of 0 or
        // less (after an end code) drops them.
        acc_ = bits_ > 0 ? (acc_ & ((uint32_t{1} << bits_) - 1)) | code << bits_ : code;
        bits_ += width_;
        // The whole bytes (at most two: 7 bits held and a 12-bit code) are
        // written at once, the pending block full at kBlockBytes as before.
        uint8_t* const pending = pending_();
        const int32_t whole = bits_ >> 3;
        if (count_ + 2 < kBlockBytes) {
            pending[count_] = static_cast<uint8_t>(acc_);
            pending[count_ + 1] = static_cast<uint8_t>(acc_ >> 8);
            count_ += whole;
            acc_ >>= 8 * whole;
            bits_ -= 8 * whole;
        } else {
            while (bits_ >= 8) {
                pending[count_++] = static_cast<uint8_t>(acc_);
                acc_ >>= 8;
                bits_ -= 8;
                if (count_ >= kBlockBytes) {
                    ctx_->pendingCount = count_;
                    flushBlock(ctx_, channel_);
                    count_ = 0;
                }
            }
        }
        if (next_ > maxCode_) {
            ++width_;
            maxCode_ = width_ == ctx_->maxCodeWidth ? ctx_->codeLimit : MAXCODE(width_);
        }
    }

    // The clear code (the table is full): codes restart at their first width.
    void clear() {
        next_ = ctx_->clearCode + 2;
        put(static_cast<uint32_t>(ctx_->clearCode));
        width_ = ctx_->initBits;
        maxCode_ = MAXCODE(width_);
    }

    void sync() const {
        ctx_->accumulator = acc_;
        ctx_->bitCount = bits_;
        ctx_->pendingCount = count_;
        ctx_->codeWidth = width_;
        ctx_->maxCode = maxCode_;
        ctx_->nextFreeCode = next_;
        ctx_->clearFlag = 0;
    }

private:
    uint8_t* pending_() const { return ctx_->pending; }

    LZWEncoderCtx* ctx_;
    const Sink& channel_;
    uint32_t acc_;
    int32_t bits_;
    int32_t count_;
    int32_t width_;
    int32_t maxCode_;
    int32_t next_;
};

// Greedy longest match over the pixels after the first (`ent`): each string
// not in the table sends its longest known prefix and becomes the next code,
// or, when all 4096 codes are taken, a clear code follows. Returns the code
// of the string left at the end.
int32_t compressPixels(LZWEncoderCtx* ctx, int32_t ent, const Sink& channel) {
    // Slot value: the string's key (next index << 12 | prefix code) above its
    // 12-bit code; codes start above the end code, so 0 marks an empty slot.
    uint32_t* slots = ctx->dictionary;
    uint16_t* filled = reinterpret_cast<uint16_t*>(slots + kLzwDictionarySlots);
    int32_t filledCount = 0;
    std::memset(slots, 0, sizeof(uint32_t) * kLzwDictionarySlots);
    const uint8_t* pixels = ctx->pixels;
    int32_t at = ctx->currentPixel;
    const int32_t end = ctx->remaining;
    const int32_t limit = ctx->codeLimit;
    CodeWriter writer(ctx, channel);
    while (at < end) {
        const uint32_t c = pixels[at++];
        const uint32_t key = c << kMaxBits | static_cast<uint32_t>(ent);
        uint32_t i = dictionarySlot(c, static_cast<uint32_t>(ent));
        uint32_t slot;
        while ((slot = slots[i]) != 0 && slot >> kMaxBits != key) i = (i + 1) & (kLzwDictionarySlots - 1);
        if (slot != 0) {
            ent = static_cast<int32_t>(slot & (kCodeLimit - 1));
            continue;
        }
        writer.put(static_cast<uint32_t>(ent));
        if (writer.next() < limit) {
            slots[i] = key << kMaxBits | static_cast<uint32_t>(writer.next());
            writer.define();
            filled[filledCount++] = static_cast<uint16_t>(i);
        } else {
            for (int32_t k = 0; k < filledCount; ++k) slots[filled[k]] = 0;
            filledCount = 0;
            writer.clear();
        }
        ent = static_cast<int32_t>(c);
    }
    writer.sync();
    ctx->currentPixel = at;
    return ent;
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
    ent = compressPixels(ctx, ent, channel);
    putCode(ctx, ent, channel);
    putCode(ctx, ctx->endCode, channel);
}

bool ready(const LZWEncoderCtx* ctx) {
    return ctx != nullptr && ctx->hashTable != nullptr && ctx->codeTable != nullptr && ctx->dictionary != nullptr;
}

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
    // The slots, then one 16-bit slot number per code that can be defined.
    ctx->dictionary = static_cast<uint32_t*>(
        KAVROFENK_OsMalloc(sizeof(uint32_t) * kLzwDictionarySlots + sizeof(uint16_t) * kCodeLimit));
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
    KavroFreeArray(ctx->dictionary);
    ctx->hashTable = nullptr;
    ctx->codeTable = nullptr;
    ctx->dictionary = nullptr;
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
