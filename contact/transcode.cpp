// The frame loop: decodes the JPEG once or each GIF frame in turn, copies the
// window's part of the frame and adds it to the encoder handle; and the
// file-to-file transcodes built on it.
#include "contact/contact_transcode.h"

#include <kavro_agif_decoder.h>
#include <kavro_contact.h>
#include <kavro_internal/agif_sample_size.h>
#include <kavrofenk_jpeg.h>
#include <kavrofenk_os.h>

#include <cstring>

namespace kavro_contact {

namespace {

// Options of every transcode's decoding context: a JPEG's EXIF orientation is
// applied and chroma uses the alternative sample range table; no fit bits.
constexpr DecOption kDecodeOptions = KAVROFENK_OPT_EXIF_ORIENTATION | KAVROFENK_OPT_ALT_CHROMA_RANGE;
constexpr int32_t kJpegDelayMs = 1000;
constexpr int32_t kNeuQuantSampling = 10;
constexpr int32_t kDisposeNone = 1;  // leave the frame in place

// A zero-filled block of `pixels` 32-bit pixels, or null.
uint8_t* zeroedPixels(int64_t pixels) {
    if (pixels <= 0 || pixels > KAVRO_CONTACT_MAX_PIXELS) return nullptr;
    const size_t bytes = static_cast<size_t>(pixels) * 4;
    void* block = KAVROFENK_OsMalloc(bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return static_cast<uint8_t*>(block);
}

// Row pitch, in pixels, at which the GIF decoder wrote the picture into a
// buffer it was asked to fill at `width` pixels a row: the requested width,
// or the fitted width when the context keeps the fitted size.
int64_t gifPitch(const DecInfo* context, int32_t width) {
    if ((context->options & KAVROFENK_OPT_FIT_MASK) == KAVROFENK_OPT_FIT_KEEP && context->outputWidth > 0 &&
        context->outputWidth < width) {
        return context->outputWidth;
    }
    return width;
}

// Copies the region's rows out of the decoded picture, packed at its width.
void copyRegion(const uint8_t* picture, int64_t pitch, const Geometry& g, const Region& r, uint8_t* frame) {
    const size_t rowBytes = static_cast<size_t>(r.width) * 4;
    const int64_t column = static_cast<int64_t>(g.left) + r.left;
    for (int32_t row = 0; row < r.height; ++row) {
        const int64_t source = (static_cast<int64_t>(g.top) + r.top + row) * pitch + column;
        std::memcpy(frame + static_cast<size_t>(row) * rowBytes, picture + static_cast<size_t>(source) * 4, rowBytes);
    }
}

// The frame settings of the GIF frame just decoded: disposal, transparency,
// size and position of the region the window shows, loop count.
Region placeGifFrame(DecInfo* context, AGIFEncHandle* handle, const Geometry& g) {
    const int32_t repeat = KAVROFENKI_GetAGIFRepeat(context);
    int32_t left = 0, top = 0, width = 0, height = 0;
    KAVROFENKI_GetCoordinate(context, &left, &top);
    KAVROFENKI_GetImageSize(context, &width, &height);
    setDispose(handle, KAVROFENKI_GetDispose(context));
    if (KAVROFENKI_GetTransparent(context) != 0) {
        setTransparent(handle, 1);
        setTransparentIndex(handle, KAVROFENKI_GetTransparentIndex(context));
    }
    Region region = frameRegion(g, left, top, width, height);
    if (region.whole) {
        // The frame changes nothing inside the window: the window as it now
        // shows is encoded whole and left in place.
        setDispose(handle, kDisposeNone);
    }
    setSize(handle, region.width, region.height);
    setPosition(handle, region.left, region.top);
    setRepeat(handle, repeat);
    return region;
}

// Adds a GIF frame with the decoder's delay and, when asked and reported, the
// frame's own colour table.
bool addGifFrame(DecInfo* context, AGIFEncHandle* handle, uint8_t* frame, const Geometry& g, bool frameTables) {
    const uint32_t* table = KAVROFENKI_GetAGIFColorTable(context);
    const int32_t tableBytes = KAVROFENKI_GetAGIFColorTableSize(context);
    const bool installed = frameTables && table != nullptr && tableBytes >= 3;
    if (installed) setUserTable(handle, reinterpret_cast<const uint8_t*>(table), tableBytes);
    setDelay(handle, KAVROFENKI_GetAGIFDelayTime(context));
    const int32_t added = addFrameB(handle, frame, KAVRO_AGIF_FORMAT_RGBA_8888, g.width, g.height);
    if (installed) resetUserTable(handle);
    return added == 1;
}

// The picture a JPEG decode gives under the EXIF orientation: a quarter turn
// (orientation 6 or 8, which the decoder applies) exchanges width and height.
void orientedSize(DecInfo* context, ImageInfo* info) {
    ExifInfo* exif = FENKJ_CreatExifInfo(context);
    if (exif == nullptr) return;
    if (exif->orientation == 6 || exif->orientation == 8) {
        const int32_t width = info->width;
        info->width = info->height;
        info->height = width;
    }
    FENKJ_DestroyExifInfo(exif);
}

bool acceptableRequest(const Request& r) {
    if (r.shape == Shape::Cover) return true;
    return r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0;
}

}  // namespace

void initEncoder(AGIFEncHandle* handle, bool neuQuant) {
    std::memset(handle, 0, sizeof *handle);
    initKavroHandle(handle);
    setDelay(handle, kJpegDelayMs);
    setDispose(handle, 0);
    setPosition(handle, 0, 0);
    if (neuQuant) setQuality(handle, kNeuQuantSampling);
    setRepeat(handle, -1);
}

Outcome transcode(DecInfo* context, AGIFEncHandle* handle, const Request& request, const char* destination,
                  bool frameTables) {
    Outcome outcome;
    ImageInfo info;
    std::memset(&info, 0, sizeof info);
    const ImageType type = KAVROFENK_Parser(context, &info);
    const bool jpeg = type == KAVROFENK_IMAGE_JPEG;
    const bool gif = type != 0 && (type & ~2u) == KAVROFENK_IMAGE_GIF;
    if (jpeg) orientedSize(context, &info);
    Geometry g;
    if ((!jpeg && !gif) || info.frameCount < 1 || !planGeometry(info.width, info.height, request, &g)) {
        return outcome;
    }
    uint8_t* picture = zeroedPixels(static_cast<int64_t>(g.decodedWidth) * g.decodedHeight);
    uint8_t* frame = zeroedPixels(static_cast<int64_t>(g.width) * g.height);
    if (picture == nullptr || frame == nullptr || setSize(handle, g.width, g.height) != 1) {
        outcome.encoderFailed = picture != nullptr && frame != nullptr;
        KAVROFENK_OsFree(picture);
        KAVROFENK_OsFree(frame);
        return outcome;
    }
    const Region window{0, 0, g.width, g.height, false};
    int32_t last = 0;
    for (int32_t k = 0; k < info.frameCount; ++k) {
        Region region = window;
        int64_t pitch = g.decodedWidth;
        if (jpeg) {
            last = KAVROFENK_DecodeJPEG(context, picture, g.decodedWidth, g.decodedHeight);
        } else {
            last = KAVROFENKI_DecodeAGIF(context, reinterpret_cast<uint32_t*>(picture), g.decodedWidth,
                                         g.decodedHeight);
            if (last != AGIF_DECODE_ERROR) {
                region = placeGifFrame(context, handle, g);
                pitch = gifPitch(context, g.decodedWidth);
            }
        }
        if (last == 0) break;
        if (!outcome.started) {
            if (start(handle, destination) != 1) {
                outcome.encoderFailed = true;
                break;
            }
            outcome.started = true;
            if (setGlobalSize(handle, g.width, g.height) != 1) {
                outcome.encoderFailed = true;
                break;
            }
        }
        copyRegion(picture, pitch, g, region, frame);
        const bool added = jpeg ? addFrameB(handle, frame, KAVRO_AGIF_FORMAT_RGBA_8888, g.width, g.height) == 1
                                : addGifFrame(context, handle, frame, g, frameTables);
        if (!added) {
            outcome.encoderFailed = true;
            break;
        }
        // The decoder starts over after the last frame: a frame count larger
        // than the frames found must not repeat them.
        if (last == AGIF_DECODE_LAST) break;
    }
    outcome.result = outcome.encoderFailed ? 0 : last;
    KAVROFENK_OsFree(picture);
    KAVROFENK_OsFree(frame);
    if (gif) KAVROFENKI_DeleteGIFInfo(context);
    return outcome;
}

int32_t transcodeFile(const char* source, const char* destination, const Request& request) {
    AGIFEncHandle handle;
    initEncoder(&handle, true);
    DecInfo* context = nullptr;
    if (source != nullptr && acceptableRequest(request)) {
        context = KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, source, 0, KAVROFENK_FORMAT_RGBA8888, kDecodeOptions);
    }
    Outcome outcome;
    if (context != nullptr) outcome = transcode(context, &handle, request, destination, true);
    const int32_t finished = finishAGIFEncoder(&handle, 1);
    KAVROFENK_DestroyDecInfo(context);
    if (outcome.encoderFailed || (outcome.started && finished != 1)) return 0;
    return outcome.result;
}

bool transcodeMemory(const uint8_t* bytes, int32_t length, int32_t quantiserFlag, const Request& request,
                     ChunkWriter& writer) {
    AGIFEncHandle handle;
    initEncoder(&handle, quantiserFlag == 0);
    // The memory sink is there before anything else is tried.
    const bool sink = setWriteFunc(&handle, 0, 0, 0, nullptr) == 1;
    DecInfo* context = nullptr;
    if (sink && bytes != nullptr && length > 0 && acceptableRequest(request)) {
        context = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes, length, KAVROFENK_FORMAT_RGBA8888,
                                          kDecodeOptions);
    }
    Outcome outcome;
    if (context != nullptr) outcome = transcode(context, &handle, request, nullptr, quantiserFlag == 0);
    EncodeBufferCtx* held = handle.writeContext;  // the finish detaches it
    const int32_t finished = finishAGIFEncoder(&handle, 0);
    const bool whole = outcome.started && !outcome.encoderFailed && finished == 1 && held != nullptr;
    const bool delivered = whole ? deliverStream(held->buffer, held->used, writer) : deliverStream(nullptr, 0, writer);
    if (held != nullptr) {
        KAVROFENK_OsFree(held->buffer);
        KAVROFENK_OsFree(held);
    }
    if (context != nullptr) {
        KAVROFENKI_AborAGIF(context);
        KAVROFENK_DestroyDecInfo(context);
    }
    return delivered;
}

}  // namespace kavro_contact

extern "C" int makeContactAGIF(const char* source, const char* destination, int32_t size) {
    return kavro_contact::transcodeFile(source, destination, kavro_contact::coverRequest(size));
}

extern "C" int makeContactAGIFwithRect(const char* source, const char* destination, int32_t x, int32_t y, int32_t w,
                                       int32_t h) {
    return kavro_contact::transcodeFile(source, destination, kavro_contact::rectRequest(x, y, w, h));
}

extern "C" int makeContactResizeAGIFwithRect(const char* source, const char* destination, int32_t decodedWidth,
                                             int32_t decodedHeight, int32_t x, int32_t y, int32_t w, int32_t h) {
    return kavro_contact::transcodeFile(source, destination,
                                        kavro_contact::resizeRectRequest(decodedWidth, decodedHeight, x, y, w, h));
}
