// Reads and skips over a StreamBuffer for the header parsers.
#include "codec/buffer_reader.h"

#include "codec/codec_math.h"

const uint8_t* kavroPeek(StreamBuffer* b, int32_t count) {
    if (FENKJ_CheckBuffer(b, count) == KAVROFENK_BUFFER_SHORT) return nullptr;
    return b->buffer + b->readIndex;
}

// Nothing is checked here: a count above what kavroPeek granted would drive available negative.
void kavroConsume(StreamBuffer* b, int32_t count) {
    b->readIndex += count;
    b->available -= count;
}

bool kavroReadByte(StreamBuffer* b, uint8_t* out) {
    const uint8_t* p = kavroPeek(b, 1);
    if (p == nullptr) return false;
    *out = p[0];
    kavroConsume(b, 1);
    return true;
}

// High byte first, so 0x01 0x02 gives 258. When only one byte is left, it stays unread.
bool kavroReadBE16(StreamBuffer* b, uint32_t* out) {
    const uint8_t* p = kavroPeek(b, 2);
    if (p == nullptr) return false;
    *out = static_cast<uint32_t>(p[0]) << 8 | p[1];
    kavroConsume(b, 2);
    return true;
}

bool kavroSkip(StreamBuffer* b, int32_t count) {
    if (count < 0) return false;
    if (count <= b->available) {
        kavroConsume(b, count);
        return true;
    }
    // Buffered bytes already came from the stream, so with 30 available a skip of 100 seeks only
    // 70.
    int32_t missing = count - b->available;
    // Advanced before the seek, as the target that the landing position is compared with.
    b->streamPos = kavroWrapAdd(b->streamPos, missing);
    int32_t landed = KAVROFENK_Seek_IO(b->io, missing, SEEK_CUR);
    // The window is emptied even if the seek falls short, since its bytes no longer match
    // streamPos.
    b->readIndex = 0;
    b->available = 0;
    return landed >= b->streamPos;
}

// window_() zeroes the read index and available count, so the first peek has to refill.
KavroStreamWindow::KavroStreamWindow(IOStream* io)
    : io_(io), block_(FENKJ_AllocateStreamBuffer(io)), window_() {
    window_.io = io;
    window_.total = io != nullptr ? io->size : 0;
    window_.buffer = block_;
}

KavroStreamWindow::~KavroStreamWindow() { FENKJ_ReleaseStreamBuffer(io_, block_); }
