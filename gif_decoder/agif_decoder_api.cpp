// The animated-GIF decoder's exported interface for native callers: the
// handle is the decoding context itself.
#include "gif_decoder/gif_internal.h"

#include <kavro_agif_decoder.h>

#include "codec/last_error.h"

#include <stdlib.h>

namespace {

bool isGif(ImageType type) { return type == KAVROFENK_IMAGE_GIF || type == KAVROFENK_IMAGE_AGIF; }

// Detects the input of a fresh context; the frame count is kept in it.
bool detectGif(DecInfo* d) {
    ImageInfo info;
    if (!isGif(KAVROFENK_Parser(d, &info))) return false;
    d->frameCount = info.frameCount;
    return true;
}

// Destroys a context whose input was refused; the error word keeps the
// reason of the refusal rather than the destroy's clearing of it.
void refuse(DecInfo* d) {
    const int error = kavroGetError();
    KAVROFENK_DestroyDecInfo(d);
    kavroSetError(error);
}

// A context over `size` bytes of memory at `source`, or over the file path
// `source` when size is 0.
DecInfo* openSource(const void* source, int32_t size) {
    return KAVROFENK_CreateDecInfo(size != 0 ? KAVROFENK_IO_MEMORY : KAVROFENK_IO_FILE, source, size,
                                   KAVROFENK_FORMAT_RGBA8888, 0);
}

}  // namespace

extern "C" DecInfo* KavroAGIFDecInitHandle(const char* path) {
    if (path == nullptr) return nullptr;
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, path, 0, KAVROFENK_FORMAT_RGBA8888, 0);
    if (d == nullptr) return nullptr;
    d->ownedInput = nullptr;
    if (!detectGif(d)) {
        refuse(d);
        return nullptr;
    }
    return d;
}

extern "C" DecInfo* KavroAGIFDecInitByteArrayHandle(const uint8_t* bytes, int32_t n) {
    if (bytes == nullptr || n <= 0) return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(n)));
    if (copy == nullptr) return nullptr;
    memcpy(copy, bytes, static_cast<size_t>(n));
    DecInfo* d = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, copy, n, KAVROFENK_FORMAT_RGBA8888, 0);
    if (d == nullptr) {
        free(copy);
        return nullptr;
    }
    d->ownedInput = copy;
    if (!detectGif(d)) {
        free(copy);
        refuse(d);
        return nullptr;
    }
    return d;
}

extern "C" int32_t KavroAGIFDecGetDelayTime(DecInfo* d) { return d != nullptr ? KAVROFENKI_GetAGIFDelayTime(d) : 0; }

extern "C" int32_t KavroAGIFDecGetWidth(DecInfo* d) { return d != nullptr ? d->imageWidth : 0; }

extern "C" int32_t KavroAGIFDecGetHeight(DecInfo* d) { return d != nullptr ? d->imageHeight : 0; }

extern "C" int32_t KavroAGIFDecGetNumOfFrame(DecInfo* d) { return d != nullptr ? d->frameCount : 0; }

extern "C" void KavroAGIFDecSetTransparentDec(DecInfo* d, int32_t enabled) {
    if (d != nullptr) d->options = enabled ? KAVROFENK_OPT_GIF_TRANSPARENT : 0;
}

extern "C" uint32_t KavroAGIFDecGetBgrColor(DecInfo* d) { return d != nullptr ? KAVROFENKI_GetBgrColor(d) : 0; }

extern "C" AGIFDecodeResult KavroAGIFDecDecodeFrame(DecInfo* d, uint32_t* buffer, int32_t w, int32_t h) {
    if (d == nullptr || buffer == nullptr || w == 0 || h == 0) return AGIF_DECODE_ERROR;
    return KAVROFENKI_DecodeAGIF(d, buffer, w, h);
}

extern "C" int32_t KavroAGIFDecFinish(DecInfo* d) {
    if (d == nullptr) return 0;
    free(d->ownedInput);
    d->ownedInput = nullptr;
    KAVROFENKI_DeleteGIFInfo(d);
    KAVROFENK_DestroyDecInfo(d);
    return 1;
}

extern "C" uint8_t* KavroAGIFDecodeSpecificFrame(const void* source, int32_t size, int32_t w, int32_t h, int32_t,
                                                 int32_t k) {
    if (source == nullptr || w <= 0 || h <= 0 || k < 0) return nullptr;
    const int64_t bytes = static_cast<int64_t>(w) * h * 4;
    if (bytes > FENKI_MAX_PIXELS * 4) return nullptr;
    DecInfo* d = openSource(source, size);
    if (d == nullptr) return nullptr;
    uint8_t* buffer = nullptr;
    if (detectGif(d) && k < d->frameCount) {
        // Zeroed, so that no byte of the result is left uninitialised.
        buffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(bytes), 1));
    }
    for (int32_t i = 0; buffer != nullptr && i <= k; ++i) {
        AGIFDecodeResult r = KAVROFENKI_DecodeAGIF(d, reinterpret_cast<uint32_t*>(buffer), w, h);
        // The last frame arriving before frame k means the stream holds
        // fewer frames than detection counted.
        if (r == AGIF_DECODE_ERROR || (r == AGIF_DECODE_LAST && i < k)) {
            free(buffer);
            buffer = nullptr;
        }
    }
    KAVROFENKI_DeleteGIFInfo(d);
    KAVROFENK_DestroyDecInfo(d);
    return buffer;
}

extern "C" int32_t KavroAGIFGetImageInfo(const void* source, int32_t size, int32_t* w, int32_t* h,
                                         int32_t* frames) {
    if (source == nullptr || w == nullptr || h == nullptr || frames == nullptr) return 0;
    DecInfo* d = openSource(source, size);
    if (d == nullptr) return 0;
    ImageInfo info;
    const bool gif = isGif(KAVROFENK_Parser(d, &info));
    if (gif) {
        *w = info.width;
        *h = info.height;
        *frames = info.frameCount;
    }
    KAVROFENK_DestroyDecInfo(d);
    return gif ? 1 : 0;
}
