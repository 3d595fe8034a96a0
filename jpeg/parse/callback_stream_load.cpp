// A progressive image read through caller callbacks is loaded whole into one library
// block: progressive decoding seeks back to every scan, which a callback stream
// cannot do. The stream then becomes library-owned memory over that block.
#include "jpeg/common/jpeg_types.h"
#include "jpeg/parse/parse.h"

#include <cstring>

namespace {

// Grows the zero-filled block to hold at least `need` bytes (need <= limit).
bool reserve(uint8_t** block, size_t* capacity, size_t need, size_t limit) {
    if (need <= *capacity) return true;
    size_t grown = *capacity * 2 > need ? *capacity * 2 : need;
    if (grown > limit) grown = limit;
    auto* bigger = static_cast<uint8_t*>(KAVROFENK_OsRealloc(*block, grown));
    if (bigger == nullptr) return false;
    std::memset(bigger + *capacity, 0, grown - *capacity);
    *block = bigger;
    *capacity = grown;
    return true;
}

}  // namespace

// The window holds the bytes that end at the stream's current position; they are
// placed at their own offsets and the rest of the input is read behind them, in
// pieces of at most one window, until a short read or the reported size. The block
// grows with the bytes actually delivered, so a caller-reported size is only an upper
// bound, and a size below the current position is refused.
extern "C" int FENKJ_LoadCallbackStream(JpegDecoder* d) {
    IOStream* io = d->io;
    StreamBuffer* sb = d->streamBuffer;
    if (io == nullptr || sb == nullptr || d->decInfo == nullptr) return 0;
    int32_t end = io->position;
    int32_t windowBytes = sb->readIndex + sb->available;
    if (end < 0 || io->size < end || windowBytes < 0 || windowBytes > end) return 0;
    size_t limit = static_cast<size_t>(io->size);
    size_t capacity = 0;
    uint8_t* block = nullptr;
    size_t held = static_cast<size_t>(end);
    if (!reserve(&block, &capacity, held, limit)) return 0;
    if (windowBytes > 0) std::memcpy(block + (end - windowBytes), sb->buffer, static_cast<size_t>(windowBytes));
    while (held < limit) {
        size_t piece = limit - held < FENKJ_WINDOW_BYTES ? limit - held : FENKJ_WINDOW_BYTES;
        if (!reserve(&block, &capacity, held + piece, limit)) {
            KAVROFENK_OsFree(block);
            return 0;
        }
        uint8_t* target = block + held;
        int32_t got = KAVROFENK_Read_IO2(io, &target, static_cast<uint32_t>(piece));
        if (got <= 0) break;
        if (target != block + held) std::memmove(block + held, target, static_cast<size_t>(got));
        held += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < piece) break;
    }
    if (block == nullptr) {
        // An empty stream: keep a one-byte block so that the memory stream is valid.
        block = static_cast<uint8_t*>(KAVROFENK_OsMalloc(1));
        if (block == nullptr) return 0;
        block[0] = 0;
    }
    d->decInfo->parkedWindow = sb->buffer;
    io->type = KAVROFENK_IO_OWNED_MEMORY;
    io->source = block;
    io->size = static_cast<int32_t>(held);
    io->position = end;
    io->read = nullptr;
    io->skip = nullptr;
    sb->buffer = block + (end - windowBytes);
    d->windowBase = sb->buffer;
    return 1;
}
