// GIF89a blocks: screen descriptor, colour tables, loop extension, graphic
// control extension, image descriptor and image data. Fixed bytes go out one
// byte per write, as a write callback sees them.
#include "agif_encoder/block_writers.h"

#include "agif_encoder/auto_transparency.h"
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/frame_pipeline.h"
#include "agif_encoder/lzw/lzw_encoder.h"
#include "agif_encoder/output_sink.h"

#include <kavrofenk_os.h>

namespace {

// Turns an analysed frame into GIF89a bytes. writeFrame opens the LZW compressor on the handle's
// index pixels, writes the frame's header blocks and then lets the compressor send the image data.
// Header bytes pass through writeString and compressed data through encodeToSink, both into the
// sink that belongs to the handle. The block writers drop the results of their inner writes; a
// failure stays recorded in the handle's writeFailed, which writeFrame reads at the end.
constexpr int32_t kTableBytes = 768;

int32_t writeByte(AGIFEncHandle* handle, uint8_t value) { return writeString(handle, &value, 1); }

// 0x2C opens an image descriptor. Position and size follow as 16-bit values, and the top bit of
// the packed byte tells a reader whether a local colour table comes next.
int32_t writeImageDescPacked(AGIFEncHandle* handle, uint8_t packed) {
    writeByte(handle, 0x2C);
    writeShort(handle, handle->frameLeft);
    writeShort(handle, handle->frameTop);
    writeShort(handle, handle->frameWidth);
    writeShort(handle, handle->frameHeight);
    return writeByte(handle, packed);
}

// Sets up the frame's compressor over the index pixels; null when its record or
// tables cannot be allocated.
LZWEncoderCtx* openCompressor(AGIFEncHandle* handle) {
    auto* ctx = static_cast<LZWEncoderCtx*>(KAVROFENK_OsMalloc(sizeof(LZWEncoderCtx)));
    if (ctx == nullptr) {
        KAGIF_LOG_FAIL();
        return nullptr;
    }
    if (!initKavroLZWEncoder(ctx, handle->frameWidth, handle->frameHeight, handle->indexPixels,
                             static_cast<uint32_t>(handle->indexCapacity), handle->colourDepth)) {
        KAGIF_LOG_FAIL();
        // The compressor is finished even after a failed setup, and while its record still exists;
        // the record itself is freed after that.
        finishLZWEncoder(ctx);
        KAVROFENK_OsFree(ctx);
        return nullptr;
    }
    return ctx;
}

// Compresses the frame into the handle's channel and releases the compressor.
void runCompressor(AGIFEncHandle* handle, LZWEncoderCtx* ctx) {
    ctx->outputMode = handle->outputMode;
    ctx->writeCallback = handle->writeCallback;
    ctx->callbackContext = handle->writeContext;
    kavro_agif::encodeToSink(ctx, kavro_agif::handleSink(handle));
    // The flag is set here but not cleared, so a failed header write is still known after a
    // compressor run that ends well.
    if (ctx->writeFailed) handle->writeFailed = 1;
    finishLZWEncoder(ctx);
    KAVROFENK_OsFree(ctx);
}

}  // namespace

extern "C" int32_t writeString(AGIFEncHandle* handle, const void* bytes, int32_t length) {
    // An empty write counts as success and does not reach the sink.
    if (length <= 0) return 1;
    bool ok = kavro_agif::sinkWrite(kavro_agif::handleSink(handle), bytes, static_cast<size_t>(length));
    if (!ok) handle->writeFailed = 1;
    return ok ? 1 : 0;
}

// Low byte first, as GIF stores its numbers: 320 is 0x0140 and goes out as 0x40, 0x01. Bits above
// the sixteenth are dropped.
extern "C" int32_t writeShort(AGIFEncHandle* handle, int32_t value) {
    writeByte(handle, static_cast<uint8_t>(value & 0xFF));
    return writeByte(handle, static_cast<uint8_t>((value >> 8) & 0xFF));
}

extern "C" int32_t writeLSD(AGIFEncHandle* handle) {
    // The global size counts only when both sides are positive, the same rule as
    // effectiveScreenSize, so the written screen and the canvas agree.
    bool screen = handle->globalWidth > 0 && handle->globalHeight > 0;
    writeShort(handle, screen ? handle->globalWidth : handle->frameWidth);
    writeShort(handle, screen ? handle->globalHeight : handle->frameHeight);
    // 0xF0 sets the global table flag and 8 bits of colour resolution. The low three bits n
    // announce 2^(n+1) entries, so 7 gives 0xF7 and 256 entries, the size writePalette fills.
    writeByte(handle, static_cast<uint8_t>(0xF0 | (handle->paletteSizeBits & 7)));
    writeByte(handle, 0);  // background colour index
    return writeByte(handle, 0);  // pixel aspect ratio
}

extern "C" int32_t writePalette(AGIFEncHandle* handle) {
    int32_t result = 1;
    int32_t written = 0;
    if (handle->colourTable != nullptr && handle->colourTableBytes > 0) {
        written = handle->colourTableBytes < kTableBytes ? handle->colourTableBytes : kTableBytes;
        result = writeString(handle, handle->colourTable, written);
    }
    uint8_t key[3] = {0, 0, 0};
    const bool hasKey = kavro_agif::keyColour(handle->keyCell, key);
    // The table is padded to 768 bytes whatever the number of colours. With a key colour and 200
    // colours, 600 bytes come from the table, zeros fill offsets 600 to 764, and the key lands at
    // 765 to 767, which is entry 255. A table longer than 765 bytes is written without the key.
    int32_t fillTo = hasKey && written <= kTableBytes - 3 ? kTableBytes - 3 : kTableBytes;
    for (; written < fillTo; ++written) result = writeByte(handle, 0);
    for (int32_t i = 0; written < kTableBytes; ++i, ++written) result = writeByte(handle, key[i]);
    return result;
}

// Application extension that makes viewers loop: eleven identifier bytes, then a three-byte
// sub-block with the id 1 and the 16-bit loop count, where 0 means endless.
extern "C" int32_t writeNetscapeExt(AGIFEncHandle* handle) {
    writeByte(handle, 0x21);
    writeByte(handle, 0xFF);
    writeByte(handle, 0x0B);
    writeString(handle, "NETSCAPE2.0", 11);
    writeByte(handle, 0x03);
    writeByte(handle, 0x01);
    writeShort(handle, handle->repeat);
    return writeByte(handle, 0x00);
}

extern "C" int32_t writeGraphicCtrlExt(AGIFEncHandle* handle) {
    int32_t disposal = 0;
    int32_t flag = 0;
    if (handle->transparent == KAVRO_AGIF_TRANSPARENT_AUTO) {
        disposal = 1;
        // The first frame has no earlier frame to show through, so it declares no transparent
        // index.
        flag = handle->firstFrame ? 0 : 1;
    } else if (handle->transparent != KAVRO_AGIF_TRANSPARENT_NONE) {
        disposal = 2;
        flag = 1;
    }
    if (handle->dispose >= 0) disposal = handle->dispose & 7;
    writeByte(handle, 0x21);
    writeByte(handle, 0xF9);
    writeByte(handle, 0x04);
    // The disposal method starts at bit 2 and the transparency flag is bit 0. Automatic mode gives
    // 4 on the first frame and 5 later, the other transparent modes give 9, unless a dispose value
    // of 0 or more replaced the method.
    writeByte(handle, static_cast<uint8_t>((disposal << 2) | flag));
    writeShort(handle, handle->delay);
    writeByte(handle, static_cast<uint8_t>(handle->transparentIndex & 0xFF));
    return writeByte(handle, 0x00);
}

extern "C" int32_t writeImageDesc(AGIFEncHandle* handle, int32_t firstFrame) {
    // 0x00 points the first frame at the global table. With size bits of 7 a later frame gets
    // 0x87, which announces a local table of 256 entries, so writePalette has to follow directly.
    return writeImageDescPacked(handle, firstFrame ? 0x00 : static_cast<uint8_t>(0x80 | (handle->paletteSizeBits & 7)));
}

extern "C" int32_t writePixels(AGIFEncHandle* handle) {
    LZWEncoderCtx* ctx = openCompressor(handle);
    if (ctx == nullptr) return 0;
    runCompressor(handle, ctx);
    return 1;
}

namespace kavro_agif {
void writeFrameHeader(AGIFEncHandle* handle, int32_t firstFrame) {
    if (firstFrame) {
        writeLSD(handle);
        writePalette(handle);
        if (handle->repeat >= 0) writeNetscapeExt(handle);
    }
    writeGraphicCtrlExt(handle);
    if (firstFrame) {
        writeImageDesc(handle, 1);
    } else if (handle->globalPaletteMode != 0) {
        // The global table of the first frame serves every frame.
        writeImageDescPacked(handle, static_cast<uint8_t>(handle->paletteSizeBits & 7));
    } else {
        writeImageDesc(handle, 0);
        writePalette(handle);
    }
}

int32_t writeFrame(AGIFEncHandle* handle, int32_t firstFrame) {
    LZWEncoderCtx* ctx = openCompressor(handle);
    if (ctx == nullptr) return 0;
    writeFrameHeader(handle, firstFrame);
    runCompressor(handle, ctx);
    return handle->writeFailed ? 0 : 1;
}

int32_t writeHeldBytes(AGIFEncHandle* handle, const EncodeBufferCtx* held) {
    constexpr int32_t kChunk = 1 << 20;  // the memory sink takes at most 1 MiB per write
    if (held == nullptr || held->buffer == nullptr) return 1;
    // With 2,500,000 held bytes the writes are 1,048,576, 1,048,576 and 402,848 long. The first
    // failed write ends the loop.
    for (int32_t at = 0; at < held->used; at += kChunk) {
        int32_t n = held->used - at < kChunk ? held->used - at : kChunk;
        if (!writeString(handle, held->buffer + at, n)) return 0;
    }
    return 1;
}
}  // namespace kavro_agif

extern "C" int32_t writeIndexedPixels(AGIFEncHandle* handle, const void* pixels, int32_t format, int32_t width,
                                      int32_t height, int32_t firstFrame) {
    (void)pixels;
    (void)format;
    (void)width;
    (void)height;
    // The indices come from the handle, where the analysis left them, so the pixel arguments play
    // no part. The frame inputs are released whether or not the write succeeded.
    int32_t ok = kavro_agif::writeFrame(handle, firstFrame);
    kavro_agif::releaseFrameInputs(handle);
    return ok;
}
