// The scans of a progressive image, read once before the first row: the one-iMCU-row
// coefficient planes are allocated, and every scan is stored with the input position
// of its data and set up (tables, geometry) so that the row decoding can re-enter it.
#include "codec/last_error.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/parse/parse.h"

#include <cstring>

namespace {

constexpr int kOk = FENKJ_STATUS_OK;
constexpr int kError = FENKJ_STATUS_ERROR;

bool memoryStream(const IOStream* io) {
    return io->type == KAVROFENK_IO_MEMORY || io->type == KAVROFENK_IO_OWNED_MEMORY;
}

// Planes of one iMCU row, one per component, with the stride of the widest
// component: maxH blocks per MCU column; after them the blocks' non-zero masks, a
// word per block (prog_rows.cpp).
bool allocatePlanes(JpegDecoder* d) {
    if (d->mcuWidth == 0 || d->maxH == 0 || d->maxV == 0 || d->componentCount == 0 ||
        d->componentCount > FENKJ_MAX_COMPONENTS)
        return false;
    const uint64_t mcus = kavro_jpeg::ceilDiv(d->frameWidth, d->mcuWidth);
    const uint64_t stride = uint64_t{d->maxH} * mcus * 64;
    const uint64_t plane = stride * d->maxV;
    const uint64_t bytes = plane * d->componentCount * sizeof(int16_t);
    const uint64_t maskBytes = plane / 64 * d->componentCount * sizeof(uint64_t);
    if (bytes == 0 || bytes + maskBytes > 0x7FFFFFFFu) return false;
    FENK_FakeFree(d->coefficientBlock);
    d->coefficientBlock = static_cast<int16_t*>(FENK_FakeMalloc(d, static_cast<size_t>(bytes + maskBytes)));
    if (d->coefficientBlock == nullptr) return false;
    std::memset(d->coefficientBlock, 0, static_cast<size_t>(bytes + maskBytes));
    d->coefficientBlockBytes = static_cast<uint32_t>(bytes);
    d->planeMcusPerRow = static_cast<uint32_t>(mcus);
    d->coefficientRowStride = static_cast<uint32_t>(stride);
    d->planeCoefficients = static_cast<uint32_t>(plane);
    for (uint32_t i = 0; i < FENKJ_MAX_COMPONENTS; ++i)
        d->coefficientPlanes[i] = i < d->componentCount ? d->coefficientBlock + plane * i : nullptr;
    return true;
}

// The parser reads at readIndex; a file window is moved back to its block first, so
// that a top-up never writes past it.
void windowForParser(JpegDecoder* d) {
    StreamBuffer* sb = d->streamBuffer;
    if (!memoryStream(d->io) && sb->buffer != d->windowBase) {
        std::memmove(d->windowBase, sb->buffer + sb->readIndex, static_cast<size_t>(sb->available));
        sb->buffer = d->windowBase;
        sb->readIndex = 0;
    }
}

// The bit reader reads at the window start.
void windowForDecoders(JpegDecoder* d) {
    StreamBuffer* sb = d->streamBuffer;
    sb->buffer += sb->readIndex;
    sb->readIndex = 0;
}

}  // namespace

namespace kavro_jpeg {

// Passes over the entropy-coded data of the scan just stored: up to the next marker
// other than a stuffed FF 00 or a restart marker, window after window (an FF at a
// window's end is kept for the next one, which tells what follows it). The parser
// then starts at that marker; at the end of the input the parser fails.
void passScanData(StreamBuffer* sb) {
    for (;;) {
        const uint8_t* p = sb->buffer + sb->readIndex;
        const int32_t n = sb->available;
        int32_t i = 0;
        bool marker = false;
        while (i < n) {
            const void* ff = std::memchr(p + i, 0xFF, static_cast<size_t>(n - i));
            if (ff == nullptr) {
                i = n;
                break;
            }
            i = static_cast<int32_t>(static_cast<const uint8_t*>(ff) - p);
            if (i + 1 >= n) break;
            const uint8_t m = p[i + 1];
            if (m != 0x00 && m != 0xFF && (m < 0xD0 || m > 0xD7)) {
                marker = true;
                break;
            }
            i += m == 0xFF ? 1 : 2;
        }
        sb->readIndex += i;
        sb->available -= i;
        if (marker || FENKJ_CheckBuffer(sb, sb->available + 1) == KAVROFENK_BUFFER_SHORT) return;
    }
}

int beginProgressiveScans(JpegDecoder* d) {
    if (d == nullptr || d->streamBuffer == nullptr || d->io == nullptr || d->entropy == nullptr) return kError;
    if (!allocatePlanes(d)) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        return kError;
    }
    d->scanCount = 0;
    return kOk;
}

int readNextProgressiveScan(JpegDecoder* d) {
    if (d == nullptr || d->entropy == nullptr || d->scanCount < 0 || d->scanCount >= FENKJ_MAX_SCANS) return kError;
    // Every scan predicts its DC values from zero.
    for (int i = 0; i < 4; ++i) d->entropy->dcPred[i] = 0;
    d->eobRun = 0;
    d->unreadMarker = 0;
    FENKJ_SetupScanInfo(d, &d->scanInfos[d->scanCount]);
    if (d->scanInfos[d->scanCount] == nullptr) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        return kError;
    }
    ++d->scanCount;
    int result = FENKJ_STATUS_SCAN_DONE;
    // A scan beyond the stored ones is not read.
    if (d->scanCount < FENKJ_MAX_SCANS) {
        windowForParser(d);
        passScanData(d->streamBuffer);
        uint32_t status = kOk;
        FENKJ_ParseNextMarker(d, &status);
        if (status == kOk) {
            windowForDecoders(d);
            // The output set-up of the start of decompression stands for every scan:
            // it reads the frame's geometry and the request, which no scan changes,
            // and no row is produced before the last scan is read.
            if (FENKJ_InitDecBeforeScan(d) != kOk) {
                kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
                return kError;
            }
            return kOk;
        }
    }
    d->inputiMcuRow = 0;
    d->outputiMcuRow = 0;
    return result;
}

int readProgressiveScans(JpegDecoder* d) {
    int r = beginProgressiveScans(d);
    while (r == kOk) r = readNextProgressiveScan(d);
    return r == FENKJ_STATUS_SCAN_DONE ? kOk : kError;
}

}  // namespace kavro_jpeg
