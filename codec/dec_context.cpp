// The decoding context: creation over a stream, destruction with what it owns,
// and the option and mode setters.
#include "codec/dec_context.h"

#include "codec/last_error.h"

#include <kavrofenk_os.h>

#include <cstring>
#include <kavro_internal/fenk_os.h>

DecInfo* kavroNewDecInfo() {
    auto* d = static_cast<DecInfo*>(KAVROFENK_OsMalloc(sizeof(DecInfo)));
    if (d == nullptr) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memset(d, 0, sizeof(DecInfo));
    // The context's mutex (child registration, split claims, job list) lives exactly
    // as long as the context.
    KAVROFENK_OsThreadMutex_Init(&d->mutex, nullptr);
    KAVRO_LiveObjectCreated();
    return d;
}

void kavroFreeDecInfo(DecInfo* d) {
    KAVROFENK_OsThreadMutex_Close(&d->mutex);
    KAVROFENK_OsFree(d);
    KAVRO_LiveObjectReleased();
}

namespace {

DecInfo* finishCreate(DecInfo* d, IOStream* stream, OutputFormat format, DecOption options) {
    if (stream == nullptr) {
        kavroFreeDecInfo(d);
        return nullptr;
    }
    d->io = stream;
    d->outputFormat = format;
    d->options = options;
    d->checkFn = KAVROFENK_CheckFn;
    return d;
}

// The stream and, when the context owns it, the library's memory behind it.
void releaseStream(DecInfo* d) {
    IOStream* io = d->io;
    if (io == nullptr) return;
    // A library block is the context's, with or without a region map: the contexts that
    // decode regions from the map read it through memory streams of their own and are
    // destroyed before the map owner (they unregister under its mutex), and a handle's
    // close frees the block first and clears the pointer.
    if (io->type == KAVROFENK_IO_OWNED_MEMORY) {
        KAVROFENK_OsFree(io->source);
        KAVROFENK_OsFree(io);
    } else {
        KAVROFENK_Close_IO(io);
    }
    d->io = nullptr;
}

}  // namespace

void kavroHoldActiveState(DecInfo* d, void* state, DecStateRelease release) {
    d->activeState = state;
    d->activeStateRelease = release;
}

void kavroReleaseActiveState(DecInfo* d) {
    DecStateRelease release = d->activeStateRelease;
    d->activeStateRelease = nullptr;
    if (d->activeState != nullptr && release != nullptr) release(d);
}

extern "C" DecInfo* KAVROFENK_CreateDecInfo(IOType type, const void* source, int32_t size,
                                            OutputFormat format, DecOption options) {
    kavroClearError();
    DecInfo* d = kavroNewDecInfo();
    if (d == nullptr) return nullptr;
    return finishCreate(d, KAVROFENK_Open_IO(type, source, size), format, options);
}

extern "C" DecInfo* KAVROFENK_CreateDecInfoWithStream(void* user, int32_t size, IOReadFn read,
                                                      IOSkipFn skip, IORewindFn rewind,
                                                      OutputFormat format, DecOption options) {
    kavroClearError();
    DecInfo* d = kavroNewDecInfo();
    if (d == nullptr) return nullptr;
    return finishCreate(d, KAVROFENK_Open_Stream(user, read, skip, rewind, size), format, options);
}

extern "C" int32_t KAVROFENK_DestroyDecInfo(DecInfo* d) {
    kavroClearError();
    if (d == nullptr) {
        kavroSetError(KAVROFENK_ERR_NULL_CONTEXT);
        return 0;
    }
    // What the owner of activeState left there goes through the owner's own
    // release routine, before the stream it may read from is closed.
    kavroReleaseActiveState(d);
    KAVROFENK_OsFree(d->progressInfo);
    d->progressInfo = nullptr;
    releaseStream(d);
    KAVROFENK_OsFree(d->regionMap);
    d->regionMap = nullptr;
    std::memset(d->children, 0, sizeof d->children);
    d->childCount = 0;
    // Unregister from the parent, unless the child never got a slot of its own; under
    // the parent's mutex, as other threads register and release children of it.
    DecInfo* parent = d->parent;
    if (parent != nullptr) {
        KAVROFENK_OsThreadMutex_Lock(&parent->mutex);
        if (d->childSlot >= 0 && d->childSlot < KAVROFENK_MAX_CHILDREN && parent->children[d->childSlot] == d) {
            parent->children[d->childSlot] = nullptr;
        }
        KAVROFENK_OsThreadMutex_Unlock(&parent->mutex);
    }
    d->childSlot = 0;
    int32_t midpoints = d->midpointCount < KAVROFENK_MAX_MIDPOINTS ? d->midpointCount : KAVROFENK_MAX_MIDPOINTS;
    for (int32_t i = 0; i < midpoints; ++i) {
        KAVROFENK_OsFree(d->midpoints[i]);
        d->midpoints[i] = nullptr;
    }
    KAVROFENK_OsFree(d->jobs);
    KAVROFENK_OsFree(d->gifScratch);
    KAVROFENK_OsFree(d->gifBuffer);
    d->jobs = nullptr;
    d->gifScratch = nullptr;
    d->gifBuffer = nullptr;
    kavroFreeDecInfo(d);
    return 1;
}

extern "C" int32_t KAVROFENK_DestroyInputBuffer(DecInfo* d) {
    if (d == nullptr || d->io == nullptr || d->io->type != KAVROFENK_IO_MEMORY) return 0;
    KAVROFENK_OsFree(d->io->source);
    d->io->source = nullptr;
    return 1;
}

extern "C" int32_t KAVROFENK_SetDecOption(DecInfo* d, DecOption options) {
    if (d == nullptr) return 0;
    d->options = options;
    return 1;
}

extern "C" int32_t KAVROFENK_SetDecMode(DecInfo* d, int32_t mode) {
    if (d == nullptr) return 0;
    if (mode < KAVROFENK_MODE_NORMAL) mode = KAVROFENK_MODE_NORMAL;
    if (mode > KAVROFENK_MODE_MAX) mode = KAVROFENK_MODE_MAX;
    d->decodeMode = mode;
    return 1;
}
