// Input streams: one record over a file path, memory, a caller's stdio stream
// or read/skip/rewind callbacks, with read, zero-copy read, seek and close.
#include "codec/codec_math.h"
#include "codec/last_error.h"
#include "codec/path_copy.h"

#include <climits>
#include <cstring>
#include <kavro_internal/fenk_os.h>

namespace {

// Largest request passed on to a source: results must fit the i32 count.
constexpr uint32_t kMaxRequest = INT32_MAX;

bool isMemory(const IOStream* stream) {
    return stream->type == KAVROFENK_IO_MEMORY || stream->type == KAVROFENK_IO_OWNED_MEMORY;
}

bool isFile(const IOStream* stream) {
    return stream->type == KAVROFENK_IO_FILE || stream->type == KAVROFENK_IO_STDIO;
}

// Bytes of memory input left behind the position (0 when at or past the end).
uint32_t memoryLeft(const IOStream* stream) {
    if (stream->position < 0 || stream->position >= stream->size) return 0;
    return static_cast<uint32_t>(stream->size - stream->position);
}

// The read of file and callback sources into a caller's buffer.
int32_t readSource(IOStream* stream, void* buffer, uint32_t count) {
    if (count > kMaxRequest) count = kMaxRequest;
    int32_t got;
    if (isFile(stream)) {
        if (buffer == nullptr || stream->file == nullptr) return -1;
        got = static_cast<int32_t>(KAVROFENK_ReadFile(stream->file, buffer, count));
    } else {
        if (stream->read == nullptr) return -1;
        got = stream->read(stream->source, buffer, count);
        // A source cannot deliver more than it was asked for.
        if (got > 0 && static_cast<uint32_t>(got) > count) got = static_cast<int32_t>(count);
    }
    // A negative callback count moves the position back; the record keeps no error state.
    stream->position = kavroWrapAdd(stream->position, got);
    return got;
}

// Seeks of memory input. The position stays inside 0..size.
int32_t seekMemory(IOStream* stream, int32_t offset, int32_t whence) {
    switch (whence) {
    case SEEK_SET:
        if (offset < 0) return -1;
        stream->position = offset >= stream->size ? stream->size : offset;
        break;
    case SEEK_CUR: {
        // Compared as unsigned: a move to before the start lands at the end.
        uint32_t target = static_cast<uint32_t>(stream->position) + static_cast<uint32_t>(offset);
        stream->position = target < static_cast<uint32_t>(stream->size) ? static_cast<int32_t>(target)
                                                                        : stream->size;
        break;
    }
    case SEEK_END:
        if (offset > 0) return -1;
        // An offset further back than the start stops at the start.
        stream->position = offset < -stream->size ? 0 : stream->size + offset;
        break;
    default:
        break;
    }
    return stream->position;
}

int32_t skipCallback(IOStream* stream, int32_t count) {
    if (stream->skip == nullptr) return -1;
    int32_t skipped = stream->skip(stream->source, nullptr, count);
    if (count >= 0 && skipped > count) skipped = count;
    return skipped;
}

// Seeks of callback input: rewind and skip.
int32_t seekCallback(IOStream* stream, int32_t offset, int32_t whence) {
    switch (whence) {
    case SEEK_SET:
        if (stream->rewind == nullptr) return 0;
        if (offset < 0) return -1;
        stream->rewind(stream->source, nullptr, 0);
        stream->position = 0;
        if (offset == 0) return 0;
        stream->position = skipCallback(stream, offset);
        break;
    case SEEK_CUR:
        if (stream->skip == nullptr) return -1;
        (void)skipCallback(stream, offset);
        stream->position = kavroWrapAdd(stream->position, offset);
        break;
    case SEEK_END: {
        if (offset > 0) return -1;
        if (stream->skip == nullptr) return -1;
        // An offset further back than the start stops at the start.
        int64_t target = static_cast<int64_t>(stream->size) + offset;
        if (target < 0) target = 0;
        int64_t move = target - stream->position;
        if (move > INT32_MAX) move = INT32_MAX;
        if (move < INT32_MIN) move = INT32_MIN;
        (void)skipCallback(stream, static_cast<int32_t>(move));
        stream->position = static_cast<int32_t>(target);
        break;
    }
    default:
        break;
    }
    return stream->position;
}

IOStream* newStream(IOType type) {
    auto* stream = static_cast<IOStream*>(KAVROFENK_OsMalloc(sizeof(IOStream)));
    if (stream == nullptr) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memset(stream, 0, sizeof(IOStream));
    stream->type = type;
    stream->blockSize = KAVROFENK_BLOCK_SIZE;
    return stream;
}

// Type 0: the library opens the path, measures the file when no size is given
// and keeps a private copy of the path (child contexts reopen it).
bool openPath(IOStream* stream, const char* path, int32_t size) {
    FILE* file = KAVROFENK_OpenFile(path);
    if (file == KAVROFENK_OPEN_FAILED) {
        kavroSetError(KAVROFENK_ERR_FILE_OPEN);
        return false;
    }
    stream->file = file;
    if (size != 0) {
        stream->size = size;
    } else {
        int32_t end = KAVROFENK_Seek_IO(stream, 0, SEEK_END);
        if (end < 0 || KAVROFENK_Seek_IO(stream, 0, SEEK_SET) < 0) return false;
        stream->size = end;
    }
    stream->pathCopy = kavroCopyPath(path);
    if (stream->pathCopy == nullptr) return false;
    stream->source = const_cast<char*>(path);
    stream->position = 0;
    return true;
}

// Type 2: the caller's stream, read from where it stands.
bool openStdio(IOStream* stream, FILE* file, int32_t size) {
    if (file == nullptr) {
        kavroSetError(KAVROFENK_ERR_FILE_OPEN);
        return false;
    }
    stream->file = file;
    stream->baseOffset = KAVROFENK_SeekFile(file, 0, SEEK_CUR);
    stream->size = size;
    if (size == 0 && KAVROFENK_Seek_IO(stream, 0, SEEK_SET) < 0) return false;
    stream->position = 0;
    return true;
}

}  // namespace

extern "C" IOStream* KAVROFENK_Open_IO(IOType type, const void* source, int32_t size) {
    if (type != KAVROFENK_IO_FILE && type != KAVROFENK_IO_MEMORY && type != KAVROFENK_IO_STDIO &&
        type != KAVROFENK_IO_OWNED_MEMORY) {
        kavroSetError(KAVROFENK_ERR_STREAM_TYPE);
        return nullptr;
    }
    IOStream* stream = newStream(type);
    if (stream == nullptr) return nullptr;
    bool opened = false;
    switch (type) {
    case KAVROFENK_IO_FILE:
        opened = openPath(stream, static_cast<const char*>(source), size);
        break;
    case KAVROFENK_IO_STDIO:
        opened = openStdio(stream, static_cast<FILE*>(const_cast<void*>(source)), size);
        break;
    default:
        // Memory: an empty (or negative) size or no memory at all is an empty input.
        if (size <= 0 || source == nullptr) {
            kavroSetError(KAVROFENK_ERR_EMPTY_MEMORY);
        } else {
            stream->source = const_cast<void*>(source);
            stream->size = size;
            opened = true;
        }
        break;
    }
    if (!opened) {
        KAVROFENK_OsFree(stream->pathCopy);
        if (type == KAVROFENK_IO_FILE && stream->file != nullptr) KAVROFENK_CloseFile(stream->file);
        KAVROFENK_OsFree(stream);
        return nullptr;
    }
    return stream;
}

extern "C" IOStream* KAVROFENK_Open_Stream(void* user, IOReadFn read, IOSkipFn skip,
                                           IORewindFn rewind, int32_t size) {
    IOStream* stream = newStream(KAVROFENK_IO_CALLBACK);
    if (stream == nullptr) return nullptr;
    stream->source = user;
    stream->read = read;
    stream->skip = skip;
    stream->rewind = rewind;
    stream->size = size;
    return stream;
}

extern "C" int32_t KAVROFENK_Read_IO(IOStream* stream, void* buffer, uint32_t count) {
    if (stream == nullptr) return -1;
    if (isMemory(stream)) {
        uint32_t left = memoryLeft(stream);
        uint32_t n = count < left ? count : left;
        if (n == 0) return 0;
        if (buffer == nullptr) return -1;
        std::memcpy(buffer, static_cast<const uint8_t*>(stream->source) + stream->position, n);
        stream->position += static_cast<int32_t>(n);
        return static_cast<int32_t>(n);
    }
    if (isFile(stream) || stream->type == KAVROFENK_IO_CALLBACK) return readSource(stream, buffer, count);
    return -1;
}

extern "C" int32_t KAVROFENK_Read_IO2(IOStream* stream, uint8_t** buffer, uint32_t count) {
    if (stream == nullptr || buffer == nullptr) return -1;
    if (isMemory(stream)) {
        uint32_t left = memoryLeft(stream);
        uint32_t n = count < left ? count : left;
        if (n == 0) return 0;
        *buffer = static_cast<uint8_t*>(stream->source) + stream->position;
        stream->position += static_cast<int32_t>(n);
        return static_cast<int32_t>(n);
    }
    if (isFile(stream) || stream->type == KAVROFENK_IO_CALLBACK) return readSource(stream, *buffer, count);
    return -1;
}

extern "C" int32_t KAVROFENK_Seek_IO(IOStream* stream, int32_t offset, int32_t whence) {
    if (stream == nullptr) return -1;
    if (isFile(stream)) {
        if (stream->file == nullptr) return -1;
        stream->position = KAVROFENK_SeekFile(stream->file, offset, whence);
        return stream->position;
    }
    if (isMemory(stream)) return seekMemory(stream, offset, whence);
    if (stream->type == KAVROFENK_IO_CALLBACK) return seekCallback(stream, offset, whence);
    return -1;
}

extern "C" int32_t KAVROFENK_Close_IO(IOStream* stream) {
    if (stream == nullptr) return 0;
    switch (stream->type) {
    case KAVROFENK_IO_FILE:
        KAVROFENK_OsFree(stream->pathCopy);
        if (stream->file != nullptr) KAVROFENK_CloseFile(stream->file);
        KAVROFENK_OsFree(stream);
        return 1;
    case KAVROFENK_IO_MEMORY:
    case KAVROFENK_IO_STDIO:
    case KAVROFENK_IO_CALLBACK:
    case KAVROFENK_IO_OWNED_MEMORY:
        // The caller's memory, stream and callbacks stay; a type-5 block is the context's.
        KAVROFENK_OsFree(stream);
        return 1;
    default:
        return 0;
    }
}
