// Format detection: the signature of the first eight bytes picks the header
// parser; the results go into the ImageInfo and the decoding context.
#include <kavrofenk.h>

#include "codec/buffer_reader.h"
#include "codec/header_parsers.h"
#include "codec/last_error.h"

#include <cstring>

namespace {

// Also the shortest input accepted: with fewer bytes to peek, every format ends in the parse
// error.
constexpr int32_t kSignatureBytes = 8;
// Largest picture the parser accepts, in pixels.
constexpr uint64_t kMaxPixels = 25000000;

const uint8_t* signatureBytes(StreamBuffer* b) {
    // The peek leaves the read index alone, so the header parser meets the signature again; the
    // GIF parser counts on this when it takes the width from byte 6.
    const uint8_t* p = kavroPeek(b, kSignatureBytes);
    if (p == nullptr) kavroSetError(KAVROFENK_ERR_PARSE);
    return p;
}

// The scan opens its own window on d->io, so the caller's buffer plays no part. Without an info
// there is nowhere to put the fields, and the signature alone decides the type.
ImageType parseJpeg(DecInfo* d, ImageInfo* info) {
    if (info == nullptr) return KAVROFENK_IMAGE_JPEG;
    if (FENKJ_GetHInfo(d->io, info) == 0) {
        kavroSetError(KAVROFENK_ERR_PARSE);
        return KAVROFENK_IMAGE_UNKNOWN;
    }
    d->imageWidth = info->width;
    d->imageHeight = info->height;
    info->frameCount = 1;
    return KAVROFENK_IMAGE_JPEG;
}

ImageType parse(DecInfo* d, StreamBuffer* b, ImageInfo* info, KavroBmpHeaders bmp) {
    if (d == nullptr || b == nullptr) return KAVROFENK_IMAGE_UNKNOWN;
    const uint8_t* p = signatureBytes(b);
    if (p == nullptr) return KAVROFENK_IMAGE_UNKNOWN;
    switch (kavroSignatureType(p)) {
    case KAVROFENK_IMAGE_GIF:
        // A minimum delay of 0 sums the frame delays as stored. The result may also be AGIF, when
        // more than one image is counted.
        return __FENK_ParserGIF(d, b, info, 0);
    case KAVROFENK_IMAGE_PNG:
        return kavroParsePng(d, b, info);
    case KAVROFENK_IMAGE_JPEG:
        return parseJpeg(d, info);
    case KAVROFENK_IMAGE_WBMP:
        // The WBMP parser is not handed the info, so its single frame is recorded here.
        if (info != nullptr) info->frameCount = 1;
        return __FENK_ParserWBMP(d, b);
    case KAVROFENK_IMAGE_BMP:
        return kavroParseBmp(d, b, info, bmp);
    default:
        kavroSetError(KAVROFENK_ERR_PARSE);
        return KAVROFENK_IMAGE_UNKNOWN;
    }
}

// Size, stream size and the JPEG layout found, shared by the context and the info.
void publishResult(DecInfo* d, ImageInfo* info) {
    info->width = d->imageWidth;
    info->height = d->imageHeight;
    info->streamSize = d->io->size;
    // These fields travel the other way, from info to context. The GIF parser leaves them at the
    // cleared 0, which wipes the layout of an earlier JPEG.
    d->progressive = info->layoutFlag;
    d->restartInterval = info->restartInterval;
    d->maxV = info->maxV;
    d->maxH = info->maxH;
    d->componentCount = info->componentCount;
}

// The product is taken over the full 64-bit range: a 65536 x 65536 picture
// must not wrap to 0 and pass.
bool sizeAccepted(int32_t width, int32_t height) {
    // 5000 x 5000 is exactly 25000000 and passes; 5001 x 5000 does not. A negative side becomes at
    // least 2^31 as unsigned and is refused by the same limit.
    if (width == 0 || height == 0) return false;
    uint64_t pixels = static_cast<uint64_t>(static_cast<uint32_t>(width)) * static_cast<uint32_t>(height);
    return pixels <= kMaxPixels;
}

// Entry checks of the public parsers: the error word cleared, a null context refused.
bool enter(DecInfo* d) {
    kavroClearError();
    if (d != nullptr && d->io != nullptr) return true;
    if (d == nullptr) kavroSetError(KAVROFENK_ERR_NULL_CONTEXT);
    return false;
}

// A window over the stream, which is sought back to its start.
bool rewindWindow(KavroStreamWindow* window, IOStream* io) {
    if (!window->allocated()) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        return false;
    }
    // A callback source without a rewind function passes too, as its seek returns 0; reading then
    // goes on from where it stands.
    return KAVROFENK_Seek_IO(io, 0, SEEK_SET) >= 0;
}

}  // namespace

extern "C" ImageType FENK_Parse(DecInfo* d, StreamBuffer* b, ImageInfo* info) {
    return parse(d, b, info, KavroBmpHeaders::Core12OrAtLeast40);
}

// Differs from FENK_Parse only in the BMP header sizes it accepts; JPEG input takes the same path.
extern "C" ImageType FENK_ParseJPEGOffset(DecInfo* d, StreamBuffer* b, ImageInfo* info) {
    return parse(d, b, info, KavroBmpHeaders::Core12Info40Or56To64);
}

extern "C" ImageType FENK_GetImageType(DecInfo* d, StreamBuffer* b) {
    (void)d;
    if (b == nullptr) return KAVROFENK_IMAGE_UNKNOWN;
    const uint8_t* p = signatureBytes(b);
    if (p == nullptr) return KAVROFENK_IMAGE_UNKNOWN;
    return kavroSignatureType(p);
}

extern "C" ImageType KAVROFENK_Parser(DecInfo* d, ImageInfo* info) {
    if (!enter(d) || info == nullptr) return KAVROFENK_IMAGE_UNKNOWN;
    // The GIF walk continues from info->frameCount, so a leftover count would turn a still image
    // into an animation.
    std::memset(info, 0, sizeof(ImageInfo));
    {
        KavroStreamWindow window(d->io);
        if (!rewindWindow(&window, d->io)) return KAVROFENK_IMAGE_UNKNOWN;
        // FENKJ_GetHInfo seeks to this offset, which undoes the read-ahead of the window opened
        // above.
        info->jpegStart = 0;
        d->imageType = FENK_Parse(d, window.buffer(), info);
    }
    publishResult(d, info);
    if (!sizeAccepted(info->width, info->height)) return KAVROFENK_IMAGE_UNKNOWN;
    return d->imageType;
}

extern "C" ImageType KAVROFENK_GetImageType(DecInfo* d) {
    if (!enter(d)) return KAVROFENK_IMAGE_UNKNOWN;
    KavroStreamWindow window(d->io);
    if (!rewindWindow(&window, d->io)) return KAVROFENK_IMAGE_UNKNOWN;
    d->imageType = FENK_GetImageType(d, window.buffer());
    return d->imageType;
}

// No signature is checked: the scanner searches for the FF D8 pair, so bytes in front of it are
// passed over. d->imageType stays as it was.
extern "C" int32_t KAVROFENK_JpgParser(DecInfo* d, ImageInfo* info) {
    if (!enter(d) || info == nullptr) return 0;
    std::memset(info, 0, sizeof(ImageInfo));
    if (KAVROFENK_Seek_IO(d->io, 0, SEEK_SET) < 0) return 0;
    if (FENKJ_GetHInfo(d->io, info) == 0) {
        kavroSetError(KAVROFENK_ERR_PARSE);
        return 0;
    }
    // Must precede publishResult, which copies the context's size back over the info's.
    d->imageWidth = info->width;
    d->imageHeight = info->height;
    info->frameCount = 1;
    publishResult(d, info);
    return 1;
}

// Runs the GIF parser whatever the signature says. minDelay is a floor per frame: with 50, a
// stored delay of 2 gives 20 and counts as 50. The sum is added to the gifDelay found on entry.
extern "C" ImageType KAVROFENK_SimpleParserGIF(DecInfo* d, ImageInfo* info, int32_t minDelay) {
    if (!enter(d)) return KAVROFENK_IMAGE_UNKNOWN;
    if (info != nullptr) std::memset(info, 0, sizeof(ImageInfo));
    KavroStreamWindow window(d->io);
    if (!rewindWindow(&window, d->io)) return KAVROFENK_IMAGE_UNKNOWN;
    if (signatureBytes(window.buffer()) == nullptr) return KAVROFENK_IMAGE_UNKNOWN;
    d->imageType = __FENK_ParserGIF(d, window.buffer(), info, minDelay);
    // publishResult is not used, as it needs an info and would also overwrite the context's JPEG
    // layout fields.
    if (info != nullptr) {
        info->width = d->imageWidth;
        info->height = d->imageHeight;
        info->streamSize = d->io->size;
    }
    return d->imageType;
}

extern "C" int32_t KAVROFENK_GetJpegOffset(DecInfo* d, int32_t* first, int32_t* second) {
    // Cleared ahead of the entry checks, so the outputs are defined even when the context is
    // refused.
    if (first != nullptr) *first = 0;
    if (second != nullptr) *second = 0;
    if (!enter(d)) return 0;
    KavroStreamWindow window(d->io);
    if (!rewindWindow(&window, d->io)) return 0;
    (void)signatureBytes(window.buffer());
    return 0;
}
