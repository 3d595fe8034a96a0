// Child decoding contexts: a context over its parent's input that decodes a region
// (or another input), registered in the parent's children under the parent's mutex.
#include "codec/dec_context.h"
#include "codec/last_error.h"
#include "jpeg/control/region.h"
#include "jpeg/control/control.h"

#include <kavrofenk_os.h>

namespace {

// A stream over the parent's input that the child may close: memory is read in
// place and never owned by the child, a path is opened again, callbacks are shared.
IOStream* shareInput(const IOStream* io) {
    switch (io->type) {
        case KAVROFENK_IO_MEMORY:
        case KAVROFENK_IO_OWNED_MEMORY:
            return KAVROFENK_Open_IO(KAVROFENK_IO_MEMORY, io->source, io->size);
        case KAVROFENK_IO_FILE:
            return KAVROFENK_Open_IO(KAVROFENK_IO_FILE, io->pathCopy != nullptr ? io->pathCopy : io->source, io->size);
        case KAVROFENK_IO_CALLBACK:
            return KAVROFENK_Open_Stream(io->source, io->read, io->skip, io->rewind, io->size);
        default:
            return nullptr;  // a caller's stdio stream cannot be shared
    }
}

DecInfo* newChild(DecInfo* parent, IOStream* io) {
    if (io == nullptr) return nullptr;
    DecInfo* c = kavroNewDecInfo();
    if (c == nullptr) {
        KAVROFENK_Close_IO(io);
        return nullptr;
    }
    c->io = io;
    c->outputFormat = parent->outputFormat;
    c->options = parent->options;
    c->checkFn = KAVROFENK_CheckFn;
    c->reserved = parent->reserved;
    c->imageWidth = parent->imageWidth;
    c->imageHeight = parent->imageHeight;
    c->outputWidth = parent->outputWidth;
    c->outputHeight = parent->outputHeight;
    c->imageType = parent->imageType;
    // The layout detection found, so the child decodes from the same start.
    c->jpegOffset = parent->jpegOffset;
    c->progressive = parent->progressive;
    c->restartInterval = parent->restartInterval;
    c->maxV = parent->maxV;
    c->maxH = parent->maxH;
    c->componentCount = parent->componentCount;
    c->parent = parent;
    return c;
}

// The first free slot of the parent's children takes the child; with every slot in
// use the child stays unregistered (slot -1, which the destroy leaves alone).
void registerChild(DecInfo* parent, DecInfo* c) {
    KAVROFENK_OsThreadMutex_Lock(&parent->mutex);
    c->childSlot = -1;
    for (int32_t i = 0; i < KAVROFENK_MAX_CHILDREN; ++i) {
        if (parent->children[i] == nullptr) {
            parent->children[i] = c;
            c->childSlot = i;
            ++parent->childCount;
            break;
        }
    }
    KAVROFENK_OsThreadMutex_Unlock(&parent->mutex);
}

}  // namespace

extern "C" {

DecInfo* FENKJ_CreateTemporaryDecInfo(DecInfo* parent, int32_t x, int32_t y, int32_t w, int32_t h,
                                      int32_t sample) {
    if (parent == nullptr || parent->io == nullptr) return nullptr;
    DecInfo* c = newChild(parent, shareInput(parent->io));
    if (c == nullptr) return nullptr;
    if ((parent->options & KAVROFENK_OPT_REGION_MODE) != 0 && parent->jpegState != nullptr)
        c->jpegState = parent->jpegState;  // shared, never released through the child
    if (parent->regionMap != nullptr && *parent->regionMap != 0) {
        c->regionMap = static_cast<uint32_t*>(KAVROFENK_OsMalloc(sizeof(uint32_t)));
        if (c->regionMap == nullptr) {
            kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
            c->jpegState = nullptr;
            KAVROFENK_DestroyDecInfo(c);
            return nullptr;
        }
        *c->regionMap = *parent->regionMap;
    }
    c->sampleSize = sample;
    c->regionX = x;
    c->regionY = y;
    c->regionWidth = w;
    c->regionHeight = h;
    c->regionMode = 1;
    registerChild(parent, c);
    return c;
}

DecInfo* FENKJ_CreateTemporaryDecInfoWithIIO(DecInfo* parent, IOType type, const void* source, int32_t size) {
    if (parent == nullptr) return nullptr;
    DecInfo* c = newChild(parent, KAVROFENK_Open_IO(type, source, size));
    if (c == nullptr) return nullptr;
    c->regionMode = 1;
    registerChild(parent, c);
    return c;
}

}  // extern "C"

namespace kavro_jpeg {

void destroyChildContext(DecInfo* c) {
    if (c == nullptr) return;
    const int error = kavroGetError();
    DecInfo* parent = c->parent;
    if (c->jpegState != nullptr) {
        if (parent != nullptr && c->jpegState == parent->jpegState) c->jpegState = nullptr;
        else FENKJ_DestroyJpegInfo(c);
    }
    KAVROFENK_DestroyDecInfo(c);
    kavroSetError(error);
}

}  // namespace kavro_jpeg
