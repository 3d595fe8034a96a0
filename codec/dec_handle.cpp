// Integer decoder handles: a process-wide table of 255 usable slots, each
// holding an input and the decoding context made for it.
#include <kavrofenk.h>

#include "codec/dec_context.h"
#include "codec/path_copy.h"

#include <kavro_internal/fenk_handles.h>
#include <kavro_internal/fenk_os.h>

#include <cstring>
#include <mutex>

extern "C" {
enk_dec_handle* enk_dec_handle_table[KAVROFENK_HANDLE_SLOTS] = {};
}

namespace {

// Guards every claim, read and release of a table slot: handles are opened,
// used and closed from many threads at once.
std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}

// Empties slot n and hands its handle to the caller, who frees it; null when
// the slot is empty, so two closes of one handle free it once.
enk_dec_handle* takeSlot(int32_t n);

bool validNumber(int32_t n) { return n >= 1 && n < KAVROFENK_HANDLE_SLOTS; }

bool isMemoryMode(int32_t mode) { return mode == KAVROFENK_IO_MEMORY; }

// Size of an open file: seek to the end, position, back to the start.
int32_t measure(FILE* file) {
    if (KAVROFENK_OsFseek(file, 0, SEEK_END) != 0) return -1;
    int32_t size = KAVROFENK_OsFtell(file);
    if (KAVROFENK_OsFseek(file, 0, SEEK_SET) != 0) return -1;
    return size;
}

// The input of modes 0 and 1; false leaves the handle for the caller to close.
bool openInput(enk_dec_handle* h, const void* source, int32_t size, int32_t mode) {
    if (isMemoryMode(mode)) {
        h->source = const_cast<void*>(source);
        h->size = size;
        return true;
    }
    // The handle keeps its own copy of the path: the caller's may not outlive it.
    h->source = kavroCopyPath(static_cast<const char*>(source));
    if (h->source == nullptr) return false;
    h->file = KAVROFENK_OsFopen(static_cast<const char*>(h->source), "rb");
    if (h->file == nullptr) return false;
    h->size = size != 0 ? size : measure(h->file);
    return h->size >= 0;
}

int32_t openHandle(const void* source, int32_t size, int32_t mode, IOReadFn read, IOSkipFn skip,
                   IORewindFn rewind) {
    bool callbacks = mode == KAVROFENK_IO_CALLBACK;
    if (!callbacks) {
        if (source == nullptr || mode < KAVROFENK_IO_FILE || mode > KAVROFENK_IO_MEMORY) return 0;
        if (isMemoryMode(mode) && size <= 0) return 0;
    }
    int32_t n = enk_dec_handle_create();
    if (n == 0) return 0;
    enk_dec_handle* h = enk_dec_handle_get_struct(n);
    h->mode = mode;
    if (callbacks) {
        h->source = const_cast<void*>(source);
        h->size = size;
        h->read = read;
        h->skip = skip;
        h->rewind = rewind;
    } else if (!openInput(h, source, size, mode)) {
        enk_dec_handle_close(n);
        return 0;
    }
    h->info = enk_create_dec_info();
    if (h->info == nullptr) {
        enk_dec_handle_close(n);
        return 0;
    }
    return n;
}

// Detection once per handle; a failure is tried again at the next call.
void detect(enk_dec_handle* h, DecInfo* d) {
    ImageInfo info;
    ImageType type = KAVROFENK_Parser(d, &info);
    h->width = info.width;
    h->height = info.height;
    h->imageType = type;
}

void freeOwnedMemory(IOStream* io) {
    if (io->type != KAVROFENK_IO_OWNED_MEMORY) return;
    KAVROFENK_OsFree(io->source);
    io->source = nullptr;
}

}  // namespace

extern "C" int32_t __enk_dec_handle_contorl(int32_t n, int32_t* outNumber, enk_dec_handle** outHandle,
                                            int32_t operation) {
    switch (operation) {
    case KAVROFENK_HANDLE_CREATE: {
        // Allocated before the slot is claimed: the lock is held only to claim it.
        auto* h = static_cast<enk_dec_handle*>(KAVROFENK_OsMalloc(sizeof(enk_dec_handle)));
        if (h == nullptr) return 0;
        std::memset(h, 0, sizeof(enk_dec_handle));
        {
            std::lock_guard<std::mutex> lock(tableMutex());
            for (int32_t slot = 1; slot < KAVROFENK_HANDLE_SLOTS; ++slot) {
                if (enk_dec_handle_table[slot] != nullptr) continue;
                enk_dec_handle_table[slot] = h;
                if (outNumber != nullptr) *outNumber = slot;
                return 1;
            }
        }
        KAVROFENK_OsFree(h);
        return 0;
    }
    case KAVROFENK_HANDLE_GET: {
        if (!validNumber(n)) return 0;
        std::lock_guard<std::mutex> lock(tableMutex());
        if (outHandle != nullptr) *outHandle = enk_dec_handle_table[n];
        return 1;
    }
    case KAVROFENK_HANDLE_DESTROY: {
        enk_dec_handle* h = takeSlot(n);
        if (h == nullptr) return 0;
        KAVROFENK_OsFree(h);
        return 1;
    }
    default:
        return 0;
    }
}

namespace {

enk_dec_handle* takeSlot(int32_t n) {
    if (!validNumber(n)) return nullptr;
    std::lock_guard<std::mutex> lock(tableMutex());
    enk_dec_handle* h = enk_dec_handle_table[n];
    enk_dec_handle_table[n] = nullptr;
    return h;
}

// Releases what a handle holds, then the handle itself.
void releaseHandle(enk_dec_handle* h) {
    if (h->info != nullptr) {
        // The context's stream shares the handle's file: only the handle closes it.
        DecInfo* d = h->info->decInfo;
        if (d != nullptr && d->io != nullptr) d->io->file = nullptr;
        enk_destroy_dec_info(h->info);
        h->info = nullptr;
    }
    if (h->file != nullptr) KAVROFENK_OsFclose(h->file);
    if (h->mode == KAVROFENK_IO_FILE) KAVROFENK_OsFree(h->source);
    KAVROFENK_OsFree(h);
}

}  // namespace

extern "C" int32_t enk_dec_handle_create(void) {
    int32_t n = 0;
    return __enk_dec_handle_contorl(0, &n, nullptr, KAVROFENK_HANDLE_CREATE) != 0 ? n : 0;
}

extern "C" enk_dec_handle* enk_dec_handle_get_struct(int32_t n) {
    enk_dec_handle* h = nullptr;
    return __enk_dec_handle_contorl(n, nullptr, &h, KAVROFENK_HANDLE_GET) != 0 ? h : nullptr;
}

extern "C" int32_t enk_dec_handle_destory(int32_t n) {
    return __enk_dec_handle_contorl(n, nullptr, nullptr, KAVROFENK_HANDLE_DESTROY);
}

// A zero-filled context over a zero-filled stream; it gets no progress check.
extern "C" enk_dec_info* enk_create_dec_info(void) {
    auto* info = static_cast<enk_dec_info*>(KAVROFENK_OsMalloc(sizeof(enk_dec_info)));
    if (info == nullptr) return nullptr;
    std::memset(info, 0, sizeof(enk_dec_info));
    auto* io = static_cast<IOStream*>(KAVROFENK_OsMalloc(sizeof(IOStream)));
    DecInfo* d = io != nullptr ? kavroNewDecInfo() : nullptr;
    if (d == nullptr) {
        KAVROFENK_OsFree(io);
        KAVROFENK_OsFree(info);
        return nullptr;
    }
    std::memset(io, 0, sizeof(IOStream));
    d->io = io;
    info->decInfo = d;
    return info;
}

extern "C" int32_t enk_destroy_dec_info(enk_dec_info* info) {
    if (info == nullptr) return 0;
    if (info->decInfo != nullptr) {
        KAVROFENK_DestroyJpegInfo(info->decInfo);
        KAVROFENK_DestroyDecInfo(info->decInfo);
    }
    KAVROFENK_OsFree(info);
    return 1;
}

extern "C" int32_t enk_dec_handle_open(const void* source, int32_t size, int32_t mode) {
    if (mode == KAVROFENK_IO_CALLBACK) return 0;
    return openHandle(source, size, mode, nullptr, nullptr, nullptr);
}

extern "C" int32_t enk_dec_handle_open_stream(const void* source, int32_t size, int32_t mode,
                                              IOReadFn read, IOSkipFn skip, IORewindFn rewind) {
    return openHandle(source, size, mode, read, skip, rewind);
}

// The slot is emptied first, so a second close of the same number (on this
// thread or another) finds nothing to free.
extern "C" int32_t enk_dec_handle_close(int32_t n) {
    enk_dec_handle* h = takeSlot(n);
    if (h == nullptr) return 0;
    releaseHandle(h);
    return 1;
}

extern "C" DecInfo* __enk_codec_ctrl_set_dec_info(enk_dec_handle* h) {
    if (h == nullptr || h->info == nullptr || h->info->decInfo == nullptr) return nullptr;
    DecInfo* d = h->info->decInfo;
    IOStream* io = d->io;
    d->outputFormat = h->outputFormat;
    d->options = h->info->options;
    // Memory that the JPEG decoder loaded for the stream is released before the
    // stream is pointed at the handle's input again.
    freeOwnedMemory(io);
    io->type = static_cast<IOType>(h->mode);
    io->source = h->source;
    io->file = h->file;
    io->size = h->size;
    io->position = 0;
    if (h->mode == KAVROFENK_IO_FILE && io->pathCopy == nullptr) {
        io->pathCopy = kavroCopyPath(static_cast<const char*>(h->source));
    }
    h->contextFilled = 1;
    return d;
}

extern "C" DecInfo* enk_set_decinfo_from_handle(enk_dec_handle* h, OutputFormat format) {
    if (h == nullptr) return nullptr;
    h->outputFormat = format;
    DecInfo* d = __enk_codec_ctrl_set_dec_info(h);
    if (d == nullptr) return nullptr;
    d->outputFormat = format;
    if (h->imageType != KAVROFENK_IMAGE_UNKNOWN) return d;
    if (h->mode == KAVROFENK_IO_CALLBACK) {
        IOStream* io = d->io;
        io->type = KAVROFENK_IO_CALLBACK;
        io->size = h->size;
        io->read = h->read;
        io->skip = h->skip;
        io->rewind = h->rewind;
        io->source = h->source;
        return d;
    }
    detect(h, d);
    return d;
}

// Refused before a set has filled the context: the stream would be empty.
extern "C" DecInfo* enk_get_decinfo_from_handle(enk_dec_handle* h) {
    if (h == nullptr || h->contextFilled == 0) return nullptr;
    DecInfo* d = h->info->decInfo;
    d->outputFormat = h->outputFormat;
    if (h->imageType == KAVROFENK_IMAGE_UNKNOWN && d->io->type != KAVROFENK_IO_OWNED_MEMORY) detect(h, d);
    return d;
}

extern "C" int32_t KAVROFENK_OpenDecHandle(const void* source, int32_t size, int32_t mode) {
    return enk_dec_handle_open(source, size, mode);
}

extern "C" int32_t KAVROFENK_OpenDecHandle_Stream(const void* source, int32_t size, int32_t mode,
                                                  IOReadFn read, IOSkipFn skip, IORewindFn rewind) {
    return enk_dec_handle_open_stream(source, size, mode, read, skip, rewind);
}

extern "C" DecInfo* KAVROFENK_SetDecInfoFromHandle(int32_t n, OutputFormat format) {
    return enk_set_decinfo_from_handle(enk_dec_handle_get_struct(n), format);
}

extern "C" DecInfo* KAVROFENK_GetDecInfoFromHandle(int32_t n) {
    return enk_get_decinfo_from_handle(enk_dec_handle_get_struct(n));
}

// A stream the JPEG decoder loaded into memory of its own has that memory
// freed here, once: the context's destroy then finds it gone.
extern "C" int32_t KAVROFENK_CloseDecHandle(int32_t n) {
    enk_dec_handle* h = takeSlot(n);
    if (h == nullptr) return 0;
    if (h->info != nullptr && h->info->decInfo != nullptr && h->info->decInfo->io != nullptr) {
        freeOwnedMemory(h->info->decInfo->io);
    }
    releaseHandle(h);
    return 1;
}
