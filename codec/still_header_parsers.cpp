// Signatures and the size headers of PNG, BMP and WBMP.
#include "codec/header_parsers.h"

#include "codec/buffer_reader.h"
#include "codec/last_error.h"

#include <climits>
#include <cstring>

namespace {

const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// PNG: bytes up to the interlace method of the header chunk.
constexpr int32_t kPngHeaderBytes = 29;
// BMP: file header and info header up to the 32-bit height.
constexpr int32_t kBmpHeaderBytes = 26;
// WBMP: the size integers start at offset 2 and must end before offset 19.
constexpr int32_t kWbmpFirstOffset = 2;
constexpr int32_t kWbmpEndOffset = 19;
constexpr uint32_t kWbmpMaxDimension = 5000;

void countOneFrame(ImageInfo* info) {
    if (info != nullptr) info->frameCount = 1;
}

bool bmpHeaderAccepted(uint8_t size, KavroBmpHeaders accepted) {
    if (size == 12) return true;
    if (accepted == KavroBmpHeaders::Core12OrAtLeast40) return size >= 40;
    return size == 40 || (size >= 56 && size <= 64);
}

// |value| of a signed 32-bit size; false for the one value without a magnitude.
bool bmpMagnitude(uint32_t field, int32_t* out) {
    int32_t value = static_cast<int32_t>(field);
    if (value == INT32_MIN) return false;
    *out = value < 0 ? -value : value;
    return true;
}

}  // namespace

ImageType kavroSignatureType(const uint8_t* p) {
    if (p[0] == 'G' && p[1] == 'I' && p[2] == 'F') return KAVROFENK_IMAGE_GIF;
    if (std::memcmp(p, kPngSignature, sizeof kPngSignature) == 0) return KAVROFENK_IMAGE_PNG;
    if (p[0] == 0xFF && p[1] == 0xD8) return KAVROFENK_IMAGE_JPEG;
    if (p[0] == 0x00 && p[1] < 0x80) return KAVROFENK_IMAGE_WBMP;
    if (p[0] == 'B' || p[1] == 'M') return KAVROFENK_IMAGE_BMP;
    return KAVROFENK_IMAGE_UNKNOWN;
}

ImageType kavroParsePng(DecInfo* d, StreamBuffer* b, ImageInfo* info) {
    const uint8_t* p = kavroPeek(b, kPngHeaderBytes);
    if (p == nullptr) {
        kavroSetError(KAVROFENK_ERR_PARSE);
        return KAVROFENK_IMAGE_UNKNOWN;
    }
    d->imageWidth = static_cast<int32_t>(kavroBE32(p + 16));
    d->imageHeight = static_cast<int32_t>(kavroBE32(p + 20));
    if (info != nullptr) {
        info->frameCount = 1;
        info->layoutFlag = p[28];
    }
    return KAVROFENK_IMAGE_PNG;
}

ImageType kavroParseBmp(DecInfo* d, StreamBuffer* b, ImageInfo* info, KavroBmpHeaders accepted) {
    const uint8_t* p = kavroPeek(b, kBmpHeaderBytes);
    if (p == nullptr) {
        kavroSetError(KAVROFENK_ERR_PARSE);
        return KAVROFENK_IMAGE_UNKNOWN;
    }
    if (!bmpHeaderAccepted(p[14], accepted)) return KAVROFENK_IMAGE_UNKNOWN;
    int32_t width;
    int32_t height;
    if (p[14] == 12) {
        width = static_cast<int32_t>(kavroLE16(p + 18));
        height = static_cast<int32_t>(kavroLE16(p + 20));
    } else if (!bmpMagnitude(kavroLE32(p + 18), &width) || !bmpMagnitude(kavroLE32(p + 22), &height)) {
        return KAVROFENK_IMAGE_UNKNOWN;
    }
    d->imageWidth = width;
    d->imageHeight = height;
    countOneFrame(info);
    return KAVROFENK_IMAGE_BMP;
}

extern "C" ImageType __FENK_ParserWBMP(DecInfo* d, StreamBuffer* b) {
    if (d == nullptr || b == nullptr || b->io == nullptr) return KAVROFENK_IMAGE_UNKNOWN;
    if (b->io->size < 4) return KAVROFENK_IMAGE_UNKNOWN;
    // Two multi-byte integers, width then height: 7 bits a byte, most
    // significant group first, bit 7 set on every byte but the last.
    const uint8_t* p = kavroPeek(b, kWbmpEndOffset);
    int32_t have = kWbmpEndOffset;
    if (p == nullptr) {
        // Fewer bytes than the integers may span: work with what there is.
        have = b->available;
        p = b->buffer + b->readIndex;
    }
    uint32_t values[2] = {0, 0};
    int32_t offset = kWbmpFirstOffset;
    for (uint32_t& value : values) {
        for (;;) {
            if (offset >= kWbmpEndOffset) return KAVROFENK_IMAGE_UNKNOWN;
            if (offset >= have) {
                kavroSetError(KAVROFENK_ERR_PARSE);
                return KAVROFENK_IMAGE_UNKNOWN;
            }
            uint8_t byte = p[offset++];
            value = value << 7 | (byte & 0x7Fu);
            if ((byte & 0x80) == 0) break;
        }
    }
    d->imageWidth = static_cast<int32_t>(values[0]);
    d->imageHeight = static_cast<int32_t>(values[1]);
    if (values[0] > kWbmpMaxDimension || values[1] > kWbmpMaxDimension) return KAVROFENK_IMAGE_UNKNOWN;
    return KAVROFENK_IMAGE_WBMP;
}
