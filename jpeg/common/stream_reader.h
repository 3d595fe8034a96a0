// Reading JPEG segments through a StreamBuffer: bytes, big-endian words and skips.
#pragma once

#include "jpeg/common/jpeg_types.h"

namespace kavro_jpeg {

// Makes n bytes available at readIndex.
inline bool need(StreamBuffer* sb, int32_t n) { return FENKJ_CheckBuffer(sb, n) != KAVROFENK_BUFFER_SHORT; }

inline bool readByte(StreamBuffer* sb, uint8_t* out) {
    if (!need(sb, 1)) return false;
    *out = sb->buffer[sb->readIndex++];
    --sb->available;
    return true;
}

inline bool read16(StreamBuffer* sb, uint32_t* out) {
    if (!need(sb, 2)) return false;
    const uint8_t* p = sb->buffer + sb->readIndex;
    *out = (static_cast<uint32_t>(p[0]) << 8) | p[1];
    sb->readIndex += 2;
    sb->available -= 2;
    return true;
}

// The buffered bytes at readIndex (after need()).
inline const uint8_t* peek(const StreamBuffer* sb) { return sb->buffer + sb->readIndex; }

inline void consume(StreamBuffer* sb, int32_t n) {
    sb->readIndex += n;
    sb->available -= n;
}

// Absolute stream position of the next unread byte.
inline int32_t position(const StreamBuffer* sb) { return sb->io->position - sb->available; }

// Skips n bytes: inside the window by moving readIndex, otherwise by a forward seek
// over the bytes beyond it (the window is then empty). False when the seek lands
// short of the target.
inline bool skip(StreamBuffer* sb, uint32_t n) {
    if (static_cast<uint32_t>(sb->available) >= n) {
        consume(sb, static_cast<int32_t>(n));
        return true;
    }
    int32_t beyond = static_cast<int32_t>(n - static_cast<uint32_t>(sb->available));
    int64_t target = static_cast<int64_t>(sb->io->position) + beyond;
    int32_t reached = KAVROFENK_Seek_IO(sb->io, beyond, 1);
    sb->streamPos += beyond;
    sb->readIndex = 0;
    sb->available = 0;
    return reached >= 0 && reached >= target;
}

// Copies n bytes out of the stream through the window.
inline bool readBytes(StreamBuffer* sb, uint8_t* out, uint32_t n) {
    while (n > 0) {
        if (sb->available == 0 && !need(sb, 1)) return false;
        uint32_t take = static_cast<uint32_t>(sb->available) < n ? static_cast<uint32_t>(sb->available) : n;
        for (uint32_t i = 0; i < take; ++i) out[i] = sb->buffer[sb->readIndex + static_cast<int32_t>(i)];
        consume(sb, static_cast<int32_t>(take));
        out += take;
        n -= take;
    }
    return true;
}

}  // namespace kavro_jpeg
