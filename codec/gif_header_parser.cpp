// GIF detection: the logical screen, then a walk over every block that counts
// the images and sums the frame delays.
#include <kavrofenk.h>

#include "codec/buffer_reader.h"
#include "codec/codec_math.h"
#include "codec/header_parsers.h"
#include "codec/last_error.h"

namespace {

constexpr int32_t kScreenHeaderBytes = 13;  // signature, version, logical screen descriptor
constexpr int32_t kImageDescriptorBytes = 9;
constexpr int32_t kGraphicControlBytes = 5;  // packed, delay (2), transparent index, terminator
constexpr uint32_t kMaxScreen = 5000;

enum class Walk { Going, Trailer, OutInsideBlock, OutBetweenBlocks };

int32_t colorTableBytes(uint8_t packed) { return 3 * (1 << ((packed & 7) + 1)); }

// How far ahead of the walk the window is fetched: a few sub-blocks of the
// largest size, so that a large file's size bytes are not each a miss.
constexpr int32_t kWalkAhead = 4 * 256;

// Data sub-blocks: a size byte n, then n bytes, until a size byte 0.
bool skipSubBlocks(StreamBuffer* b) {
    for (;;) {
        // Sub-blocks whose size byte and data are in the window are passed
        // over there, as the steps below would.
        while (b->available > 0) {
            const uint8_t* p = b->buffer + b->readIndex;
            if (b->available > kWalkAhead) __builtin_prefetch(p + kWalkAhead);
            const int32_t n = p[0];
            if (n == 0) {
                kavroConsume(b, 1);
                return true;
            }
            if (n + 1 > b->available) break;
            kavroConsume(b, n + 1);
        }
        uint8_t size;
        if (!kavroReadByte(b, &size)) return false;
        if (size == 0) return true;
        if (!kavroSkip(b, size)) return false;
    }
}

Walk imageDescriptor(StreamBuffer* b) {
    const uint8_t* p = kavroPeek(b, kImageDescriptorBytes);
    if (p == nullptr) return Walk::OutInsideBlock;
    uint8_t packed = p[8];
    kavroConsume(b, kImageDescriptorBytes);
    if ((packed & 0x80) != 0 && !kavroSkip(b, colorTableBytes(packed))) return Walk::OutInsideBlock;
    uint8_t minCodeSize;
    if (!kavroReadByte(b, &minCodeSize) || !skipSubBlocks(b)) return Walk::OutInsideBlock;
    return Walk::Going;
}

Walk extension(DecInfo* d, StreamBuffer* b, int32_t minDelay) {
    const uint8_t* p = kavroPeek(b, 2);
    if (p == nullptr) return Walk::OutInsideBlock;
    uint8_t label = p[0];
    uint8_t size = p[1];
    if (label == 0xF9) {
        kavroConsume(b, 2);
        if (size != 4) return Walk::Going;
        const uint8_t* g = kavroPeek(b, kGraphicControlBytes);
        if (g == nullptr) return Walk::OutInsideBlock;
        int32_t delay = static_cast<int32_t>(kavroLE16(g + 1)) * 10;
        d->gifDelay = kavroSaturatingAdd(d->gifDelay, delay > minDelay ? delay : minDelay);
        kavroConsume(b, kGraphicControlBytes);
        return Walk::Going;
    }
    if (label == 0x01 || label == 0xFE || label == 0xFF) {
        kavroConsume(b, 2);
        if (size == 0) return Walk::Going;
        if (!kavroSkip(b, size) || !skipSubBlocks(b)) return Walk::OutInsideBlock;
        return Walk::Going;
    }
    // Unknown label: only the label is consumed.
    kavroConsume(b, 1);
    return Walk::Going;
}

// A refusal of the walk names its reason: the header is malformed.
ImageType refuse() {
    kavroSetError(KAVROFENK_ERR_PARSE);
    return KAVROFENK_IMAGE_UNKNOWN;
}

ImageType byCount(int32_t images) {
    if (images == 0) return refuse();  // a screen without any image
    return images == 1 ? KAVROFENK_IMAGE_GIF : KAVROFENK_IMAGE_AGIF;
}

}  // namespace

extern "C" ImageType __FENK_ParserGIF(DecInfo* d, StreamBuffer* b, ImageInfo* info, int32_t minDelay) {
    if (d == nullptr || b == nullptr) return KAVROFENK_IMAGE_UNKNOWN;
    const uint8_t* p = kavroPeek(b, kScreenHeaderBytes);
    if (p == nullptr) return refuse();
    uint32_t width = kavroLE16(p + 6);
    uint32_t height = kavroLE16(p + 8);
    uint8_t packed = p[10];
    d->imageWidth = static_cast<int32_t>(width);
    d->imageHeight = static_cast<int32_t>(height);
    // Screens are 1..5000 pixels a side.
    if (width < 1 || width > kMaxScreen || height < 1 || height > kMaxScreen) return refuse();
    kavroConsume(b, kScreenHeaderBytes);
    if ((packed & 0x80) != 0 && !kavroSkip(b, colorTableBytes(packed))) return refuse();

    // Without an ImageInfo the images are counted here all the same.
    int32_t images = info != nullptr ? info->frameCount : 0;
    Walk state = Walk::Going;
    while (state == Walk::Going) {
        uint8_t byte;
        if (!kavroReadByte(b, &byte)) {
            state = Walk::OutBetweenBlocks;
        } else if (byte == 0x2C) {
            images = kavroSaturatingAdd(images, 1);
            if (info != nullptr) info->frameCount = images;
            state = imageDescriptor(b);
        } else if (byte == 0x21) {
            state = extension(d, b, minDelay);
        } else if (byte == 0x3B) {
            state = Walk::Trailer;
        }
    }
    // Input that ends between blocks before its stated size is not a GIF.
    if (state == Walk::OutBetweenBlocks && b->streamPos != b->total) return refuse();
    return byCount(images);
}
