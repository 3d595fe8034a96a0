// The refill window of one decode call over a context's stream: a zeroed
// StreamBuffer record and the block behind it (for memory input the stream's own
// bytes, released by nobody).
#pragma once

#include "codec/last_error.h"
#include "jpeg/control/control.h"

#include <cstring>

namespace kavro_jpeg {

struct StreamWindow {
    StreamBuffer* sb = nullptr;
    uint8_t* block = nullptr;
    IOStream* io = nullptr;

    bool open(DecInfo* ctx) {
        io = ctx->io;
        sb = static_cast<StreamBuffer*>(KAVROFENK_OsMalloc(sizeof(StreamBuffer)));
        if (sb == nullptr) {
            kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
            return false;
        }
        std::memset(sb, 0, sizeof(*sb));
        sb->io = io;
        sb->total = io->size;
        block = FENKJ_AllocateStreamBuffer(io);
        if (block == nullptr) {
            kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
            return false;
        }
        sb->buffer = block;
        return true;
    }
    // Empty window at its own block, the stream at `offset`.
    bool seek(int32_t offset) {
        sb->buffer = block;
        sb->readIndex = 0;
        sb->available = 0;
        sb->streamPos = 0;
        return KAVROFENK_Seek_IO(io, offset, 0) == offset;
    }
    // The window parked when a callback stream was loaded whole is this call's own
    // block: released once.
    void close(DecInfo* ctx) {
        if (block != nullptr) FENKJ_ReleaseStreamBuffer(io, block);
        if (ctx->parkedWindow != nullptr) {
            if (ctx->parkedWindow != block) FENKJ_ReleaseStreamBuffer(io, ctx->parkedWindow);
            ctx->parkedWindow = nullptr;
        }
        KAVROFENK_OsFree(sb);
    }
};

// Starts or decodes one frame (main image or thumbnail) over the window; mainImage
// tells the main image from the thumbnail. 1 done, else 0.
using FrameFn = int (*)(DecInfo* ctx, StreamWindow& win, uint8_t* out, int32_t w, int32_t h, bool mainImage);

// One whole-image decode of a frame (decode_entry.cpp).
int decodeFrameOnce(DecInfo* ctx, StreamWindow& win, uint8_t* out, int32_t w, int32_t h);

// The image choice of a whole-image decode (EXIF orientation, thumbnail or main
// image, decode mode of small images) with `frame` doing the work; a thumbnail of
// the other orientation is decoded whole and turned (decode_entry.cpp).
int decodeChosenImage(DecInfo* ctx, StreamWindow& win, uint8_t* out, int32_t w, int32_t h, FrameFn frame);

}  // namespace kavro_jpeg
