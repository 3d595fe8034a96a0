// The header parse at construction: markers up to the first scan, the colour space,
// and the refusal of headers that lack what decoding needs.
#include "jpeg/common/stream_reader.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/parse/parse.h"
#include "jpeg/control/control.h"

#include <android/log.h>

#include <cstring>

using namespace kavro_jpeg;

namespace {

// Numbers the header parse logs with a failing check ("[FENKJ_ParseHeader:n]"). They
// are fixed, not source line numbers: the log line names the check with the number
// the decoder's logs have always carried, so logs of any two builds compare.
constexpr int kLogNoMarkerRecord = 18308;
constexpr int kLogNoStreamBuffer = 18318;
constexpr int kLogMarkerFailed = 18357;
constexpr int kLogAdobeTransform = 18389;     // 3 components, Adobe transform neither 0 nor 1
constexpr int kLogThreeComponentKind = 18404; // 3 components, neither JFIF, Adobe nor "RGB" ids
constexpr int kLogComponentCount = 18427;     // a component count other than 1, 3 or 4
constexpr int kLogNoHuffmanTable = 18434;
constexpr int kLogNoFrame = 18440;
constexpr int kLogNoScan = 18446;
constexpr int kLogNoQuantTable = 18452;

// Releases what the state holds and logs the failing step.
int fail(JpegDecoder* d, int line) {
    FENKJ_DeleteDecoderInfo(d);
    __android_log_print(ANDROID_LOG_INFO, "JSTAT", "[%s:%d]\n", "FENKJ_ParseHeader", line);
    return FENKJ_STATUS_ERROR;
}

// The colour space from the component count, the JFIF and Adobe segments and the
// component identifiers; 0 for a refused combination (with the line to log).
uint8_t colorSpaceOf(const JpegDecoder* d, int* failLine) {
    const MarkerRecord* mr = d->markerRecord;
    switch (d->componentCount) {
        case 1: return FENKJ_CS_GRAY;
        case 3: {
            if (mr->jfifSeen) return FENKJ_CS_YCBCR;
            if (mr->adobeSeen) {
                if (mr->adobeTransform == 0) return FENKJ_CS_RGB;
                if (mr->adobeTransform == 1) return FENKJ_CS_YCBCR;
                *failLine = kLogAdobeTransform;
                return 0;
            }
            const uint8_t* id = mr->componentIds;
            if ((id[0] == 1 && id[1] == 2 && id[2] == 3) || (id[0] == 0 && id[1] == 1 && id[2] == 2))
                return FENKJ_CS_YCBCR;
            if (id[0] == 'R' && id[1] == 'G' && id[2] == 'B') return FENKJ_CS_RGB;
            *failLine = kLogThreeComponentKind;
            return 0;
        }
        case 4:
            if (mr->adobeSeen) return mr->adobeTransform == 0 ? FENKJ_CS_CMYK : FENKJ_CS_YCCK;
            return d->colorSpace;  // undetermined: the converter choice refuses it
        default: *failLine = kLogComponentCount; return 0;
    }
}

}  // namespace

extern "C" int FENKJ_ParseHeader(JpegDecoder* d, void* /*unused*/) {
    d->markerRecord = static_cast<MarkerRecord*>(FENK_FakeMalloc(d, sizeof(MarkerRecord)));
    if (d->markerRecord == nullptr) return fail(d, kLogNoMarkerRecord);
    std::memset(d->markerRecord, 0, sizeof(MarkerRecord));
    d->markerRecord->adobeTransform = 1;
    StreamBuffer* sb = d->streamBuffer;
    if (sb == nullptr) return fail(d, kLogNoStreamBuffer);

    // Junk before the start of image is passed over.
    if (d->io != nullptr && d->io->type != KAVROFENK_IO_OWNED_MEMORY) {
        uint8_t previous = 0, b;
        while (readByte(sb, &b)) {
            if (previous == 0xFF && b == 0xD8) {
                if (d->decInfo != nullptr && d->decInfo->imageType != KAVROFENK_IMAGE_JPEG)
                    d->decInfo->imageType = KAVROFENK_IMAGE_JPEG;
                break;
            }
            previous = b;
        }
    }

    uint32_t status;
    uint32_t marker = FENKJ_ParseNextMarker(d, &status);
    if (status != FENKJ_STATUS_OK && marker != 0xDA) return fail(d, kLogMarkerFailed);

    int failLine = 0;
    uint8_t colorSpace = colorSpaceOf(d, &failLine);
    if (failLine != 0) return fail(d, failLine);
    d->colorSpace = colorSpace;

    const MarkerRecord* mr = d->markerRecord;
    if (!mr->dhtSeen) return fail(d, kLogNoHuffmanTable);
    if (mr->frameKind == 0) return fail(d, kLogNoFrame);
    if (!mr->sosSeen) return fail(d, kLogNoScan);
    if (!mr->dqtSeen) return fail(d, kLogNoQuantTable);
    return FENKJ_STATUS_OK;
}
