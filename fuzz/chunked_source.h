// Read, skip and rewind callbacks over a byte array that deliver at most
// `chunk` bytes a read, for fuzz targets that compare callback input with
// memory input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

struct Chunked {
    const uint8_t* data;
    size_t size;
    size_t pos;
    size_t chunk;
};

int32_t readChunk(void* user, void* buffer, uint32_t count) {
    auto* s = static_cast<Chunked*>(user);
    size_t n = s->size - s->pos;
    if (n > count) n = count;
    if (n > s->chunk) n = s->chunk;
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return static_cast<int32_t>(n);
}

int32_t skipChunk(void* user, void*, int32_t count) {
    auto* s = static_cast<Chunked*>(user);
    int64_t target = static_cast<int64_t>(s->pos) + count;
    if (target < 0) target = 0;
    if (target > static_cast<int64_t>(s->size)) target = static_cast<int64_t>(s->size);
    int32_t moved = static_cast<int32_t>(target - static_cast<int64_t>(s->pos));
    s->pos = static_cast<size_t>(target);
    return moved;
}

int32_t rewindChunk(void* user, void*, int32_t) {
    static_cast<Chunked*>(user)->pos = 0;
    return 0;
}

}  // namespace
