// The refill window over an input stream: a 16 KiB block of the library, or
// for memory input a window that moves over the caller's memory without copying.
#include <kavrofenk.h>

#include "codec/codec_math.h"

#include <cstring>

extern "C" uint8_t* FENKJ_AllocateStreamBuffer(IOStream* stream) {
    if (stream == nullptr) return nullptr;
    if (stream->type == KAVROFENK_IO_MEMORY) return static_cast<uint8_t*>(stream->source);
    return static_cast<uint8_t*>(KAVROFENK_OsMalloc(KAVROFENK_BLOCK_SIZE));
}

// Only type 1 is exempt: a block allocated while a callback stream was type 4
// is still the library's after the stream has become type 5.
extern "C" void FENKJ_ReleaseStreamBuffer(IOStream* stream, uint8_t* buffer) {
    if (buffer == nullptr) return;
    if (stream != nullptr && stream->type == KAVROFENK_IO_MEMORY) return;
    KAVROFENK_OsFree(buffer);
}

namespace {

bool isMemory(const IOStream* stream) {
    return stream->type == KAVROFENK_IO_MEMORY || stream->type == KAVROFENK_IO_OWNED_MEMORY;
}

// One refill step; false when the stream delivers nothing.
bool refill(StreamBuffer* b) {
    int32_t got;
    if (b->available == 0) {
        // For memory input this points the window at the stream's position.
        got = KAVROFENK_Read_IO2(b->io, &b->buffer, KAVROFENK_BLOCK_SIZE);
        if (got <= 0) return false;
        b->readIndex = 0;
        b->available = got;
    } else {
        // Keep the unread bytes at the start of the window and top up behind them.
        if (isMemory(b->io)) {
            b->buffer += b->readIndex;  // the memory behind the window is the continuation
        } else {
            std::memmove(b->buffer, b->buffer + b->readIndex, static_cast<size_t>(b->available));
        }
        b->readIndex = 0;
        uint8_t* behind = b->buffer + b->available;
        got = KAVROFENK_Read_IO2(b->io, &behind, static_cast<uint32_t>(KAVROFENK_BLOCK_SIZE - b->available));
        if (got <= 0) return false;
        b->available += got;
    }
    b->streamPos = kavroWrapAdd(b->streamPos, got);
    return true;
}

}  // namespace

extern "C" int32_t FENKJ_CheckBuffer(StreamBuffer* b, int32_t need) {
    if (b == nullptr) return KAVROFENK_BUFFER_SHORT;
    if (b->available >= need) return KAVROFENK_BUFFER_AVAILABLE;
    if (b->buffer == nullptr || b->io == nullptr || need > KAVROFENK_BLOCK_SIZE) {
        return KAVROFENK_BUFFER_SHORT;
    }
    // A request never spans more than one block.
    if (b->available > 0 && static_cast<int64_t>(b->available) + need > KAVROFENK_BLOCK_SIZE) {
        return KAVROFENK_BUFFER_SHORT;
    }
    // Refilled only when all the bytes asked for are there: a short source is
    // topped up until it delivers them or nothing more.
    while (b->available < need) {
        if (!refill(b)) return KAVROFENK_BUFFER_SHORT;
    }
    return KAVROFENK_BUFFER_REFILLED;
}
