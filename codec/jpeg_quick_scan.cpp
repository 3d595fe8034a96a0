// Quick JPEG header scanners: the frame size and layout from the markers up
// to the first scan, and a walk of the whole stream to the end-of-image marker.
#include <kavrofenk.h>

#include "codec/buffer_reader.h"

#include <cstring>

namespace {

constexpr int32_t kOk = KAVROFENK_SCAN_OK;
constexpr int32_t kFail = KAVROFENK_SCAN_FAILED;
constexpr uint32_t kMaxDimension = 50000;
// Length, precision, height, width and component count, plus three components.
constexpr int32_t kFrameHeaderBytes = 17;

bool validDimension(uint32_t value) { return value >= 1 && value <= kMaxDimension; }

// Reads bytes until the pair FF D8 (start of image) has been read.
bool findStartOfImage(StreamBuffer* b) {
    uint8_t previous = 0;
    uint8_t byte;
    while (kavroReadByte(b, &byte)) {
        if (previous == 0xFF && byte == 0xD8) return true;
        previous = byte;
    }
    return false;
}

// Reads bytes until an FF, then the marker byte behind it.
bool nextMarker(StreamBuffer* b, uint8_t* marker) {
    uint8_t byte;
    do {
        if (!kavroReadByte(b, &byte)) return false;
    } while (byte != 0xFF);
    return kavroReadByte(b, marker);
}

// Skips a segment by its length field (which counts itself).
bool skipSegment(StreamBuffer* b) {
    uint32_t length;
    if (!kavroReadBE16(b, &length) || length < 2) return false;
    return kavroSkip(b, static_cast<int32_t>(length) - 2);
}

// The common part of a frame header: length, precision 8, height and width.
// Fills r[1] and r[0]; the rest of the segment is left unread.
bool readFrameSize(StreamBuffer* b, int32_t* r, uint32_t* length) {
    const uint8_t* p = kavroPeek(b, kFrameHeaderBytes);
    if (p == nullptr) return false;
    *length = static_cast<uint32_t>(p[0]) << 8 | p[1];
    uint32_t height = static_cast<uint32_t>(p[3]) << 8 | p[4];
    uint32_t width = static_cast<uint32_t>(p[5]) << 8 | p[6];
    if (p[2] != 8 || !validDimension(height) || !validDimension(width)) return false;
    r[KAVROFENK_SCAN_HEIGHT] = static_cast<int32_t>(height);
    r[KAVROFENK_SCAN_WIDTH] = static_cast<int32_t>(width);
    return true;
}

// Sequential frame header with its components: sampling maxima and count.
bool readSequentialFrame(StreamBuffer* b, int32_t* r) {
    uint32_t length;
    if (!readFrameSize(b, r, &length)) return false;
    const uint8_t* p = b->buffer + b->readIndex;
    uint32_t components = p[7];
    if (length != 8 + 3 * components) return false;
    r[KAVROFENK_SCAN_COMPONENTS] = static_cast<int32_t>(components);
    kavroConsume(b, 8);
    int32_t maxH = 0;
    int32_t maxV = 0;
    for (uint32_t i = 0; i < components; ++i) {
        const uint8_t* c = kavroPeek(b, 3);
        if (c == nullptr) return false;
        int32_t h = c[1] >> 4;
        int32_t v = c[1] & 0x0F;
        if (h < 1 || h > 4 || v < 1 || v > 4) return false;
        if (h > maxH) maxH = h;
        if (v > maxV) maxV = v;
        kavroConsume(b, 3);
    }
    r[KAVROFENK_SCAN_MAX_H] = maxH;
    r[KAVROFENK_SCAN_MAX_V] = maxV;
    return true;
}

// A frame header whose components are not examined: the size, then the rest
// of the segment is passed over.
bool readFrameSizeOnly(StreamBuffer* b, int32_t* r) {
    uint32_t length;
    if (!readFrameSize(b, r, &length) || length < 2) return false;
    kavroConsume(b, 7);
    int32_t rest = static_cast<int32_t>(length) - 7;
    return rest <= 0 || kavroSkip(b, rest);
}

bool readRestartInterval(StreamBuffer* b, int32_t* r) {
    const uint8_t* p = kavroPeek(b, 6);
    if (p == nullptr) return false;
    uint32_t length = static_cast<uint32_t>(p[0]) << 8 | p[1];
    if (length != 4) return false;
    r[KAVROFENK_SCAN_RESTART] = static_cast<int32_t>(static_cast<uint32_t>(p[2]) << 8 | p[3]);
    kavroConsume(b, 4);
    return true;
}

// Frames coded with arithmetic coding (SOF9..11, SOF13..15), which nothing here decodes.
bool isArithmeticFrame(uint8_t marker) {
    return (marker >= 0xC9 && marker <= 0xCB) || (marker >= 0xCD && marker <= 0xCF);
}

bool isSkippedByLength(uint8_t marker) {
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xDC;
}

// A run of FF fill bytes ends on the real marker: the second FF is read again.
void putBack(StreamBuffer* b) {
    b->readIndex -= 1;
    b->available += 1;
}

bool startScan(StreamBuffer* b, int32_t mode) {
    if (FENKJ_CheckBuffer(b, 1) == KAVROFENK_BUFFER_SHORT) return false;
    if (mode != 8 && mode != 2) return false;
    return findStartOfImage(b);
}

enum class Walk {
    ToFirstScan,   // stops at the first start of scan, reads the frame components
    ToEndOfImage   // walks through the entropy-coded data to the end-of-image marker
};

// The marker walk of both scanners: 200 at the first scan, or the stream
// offset behind the end-of-image marker; 201 on failure.
int32_t walkMarkers(StreamBuffer* b, int32_t mode, int32_t* r, Walk walk) {
    if (b == nullptr || r == nullptr || !startScan(b, mode)) return kFail;
    bool toEnd = walk == Walk::ToEndOfImage;
    for (;;) {
        uint8_t marker;
        if (!nextMarker(b, &marker)) return kFail;
        bool ok = true;
        switch (marker) {
        case 0xC0:
        case 0xC1:
            ok = toEnd ? readFrameSizeOnly(b, r) : readSequentialFrame(b, r);
            break;
        case 0xC2:
            r[KAVROFENK_SCAN_PROGRESSIVE] = 1;
            ok = readFrameSizeOnly(b, r);
            break;
        case 0xC4:
        case 0xDB:
            ok = skipSegment(b);
            break;
        case 0xDD:
            ok = toEnd ? skipSegment(b) : readRestartInterval(b, r);
            break;
        case 0xDA:
            // The entropy-coded data is scanned like everything else on the way to the end.
            if (!toEnd) return kOk;
            break;
        case 0xD9:
            if (toEnd) return b->io->position - b->available;
            break;
        case 0xFF:
            putBack(b);
            break;
        default:
            // The first scan of an arithmetic-coded frame has no size to report.
            if (!toEnd && isArithmeticFrame(marker)) return kFail;
            if (isSkippedByLength(marker)) ok = skipSegment(b);
            break;
        }
        if (!ok) return kFail;
    }
}

// Runs `scanner` over a window of `io` from the info's JPEG start offset.
template <typename Scanner>
int32_t scanStream(IOStream* io, ImageInfo* info, int32_t* r, Scanner scanner) {
    if (io == nullptr || info == nullptr) return kFail;
    KavroStreamWindow window(io);
    if (!window.allocated()) return kFail;
    if (KAVROFENK_Seek_IO(io, info->jpegStart, SEEK_SET) < 0) return kFail;
    std::memset(r, 0, sizeof(int32_t) * KAVROFENK_SCAN_WORDS);
    return scanner(window.buffer(), 8, r);
}

}  // namespace

extern "C" int32_t FENKJ_SimpleParser(StreamBuffer* b, int32_t mode, int32_t* r) {
    return walkMarkers(b, mode, r, Walk::ToFirstScan);
}

extern "C" int32_t FENKJ_EOIParser(StreamBuffer* b, int32_t mode, int32_t* r) {
    return walkMarkers(b, mode, r, Walk::ToEndOfImage);
}

extern "C" int32_t FENKJ_GetHInfo(IOStream* io, ImageInfo* info) {
    int32_t r[KAVROFENK_SCAN_WORDS];
    if (scanStream(io, info, r, FENKJ_SimpleParser) == kFail) return 0;
    info->width = r[KAVROFENK_SCAN_WIDTH];
    info->height = r[KAVROFENK_SCAN_HEIGHT];
    info->layoutFlag = r[KAVROFENK_SCAN_PROGRESSIVE];
    info->restartInterval = r[KAVROFENK_SCAN_RESTART];
    info->maxH = r[KAVROFENK_SCAN_MAX_H];
    info->maxV = r[KAVROFENK_SCAN_MAX_V];
    info->componentCount = r[KAVROFENK_SCAN_COMPONENTS];
    info->reserved[0] = 0;
    return 1;
}

extern "C" int32_t FENKJ_GetEOIOffset(IOStream* io, ImageInfo* info) {
    int32_t r[KAVROFENK_SCAN_WORDS];
    int32_t offset = scanStream(io, info, r, FENKJ_EOIParser);
    if (offset == kFail) return 0;
    info->width = r[KAVROFENK_SCAN_WIDTH];
    info->height = r[KAVROFENK_SCAN_HEIGHT];
    info->layoutFlag = r[KAVROFENK_SCAN_PROGRESSIVE];
    info->reserved[0] = 0;
    return offset;
}
