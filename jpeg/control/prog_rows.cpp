// Progressive row decoding: one iMCU row at a time, every stored scan is re-entered
// where it stopped, its MCUs of the row are decoded into the one-row coefficient
// planes, and the scan is saved again; then the planes are transformed.
#include "jpeg/control/control_internal.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/idct/idct.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

constexpr int kInputShort = FENKJ_STATUS_INPUT_SHORT;
constexpr int kError = FENKJ_STATUS_ERROR;

McuDecodeFn decoderFor(const JpegDecoder* d) {
    if (d->ah != 0) return d->ss == 0 ? FENKJ_ProgDecodeMcuRefine_DC : FENKJ_ProgDecodeMcuRefine_AC;
    return d->ss == 0 ? FENKJ_ProgDecodeMcu_DC : FENKJ_ProgDecodeMcu_AC;
}

// Where each block of the current scan's MCU starts in the planes, for MCU column 0
// of MCU row y, and how far each moves per MCU column. False when a block would lie
// outside its plane.
struct McuLayout {
    int16_t* first[FENKJ_MAX_BLOCKS_IN_MCU];
    uint32_t step[FENKJ_MAX_BLOCKS_IN_MCU];
    uint32_t count;
};

bool layoutOf(const JpegDecoder* d, uint32_t y, McuLayout* out) {
    const uint32_t stride = d->coefficientRowStride;
    const uint32_t columns = stride / 64;
    uint32_t n = 0;
    const uint32_t ns = d->scanComponentCount <= FENKJ_MAX_COMPONENTS ? d->scanComponentCount : 0;
    for (uint32_t k = 0; k < ns; ++k) {
        const ComponentInfo* c = d->scanComponents[k];
        if (c == nullptr || c->index >= d->componentCount || d->coefficientPlanes[c->index] == nullptr) return false;
        const uint32_t wide = c->mcuBlocksWide, high = c->mcuBlocksHigh;
        if (wide == 0 || high == 0 || y + high > d->maxV) return false;
        if (static_cast<uint64_t>(d->mcusPerRow) * wide > columns) return false;
        for (uint32_t bv = 0; bv < high; ++bv)
            for (uint32_t bh = 0; bh < wide; ++bh) {
                if (n >= FENKJ_MAX_BLOCKS_IN_MCU) return false;
                out->first[n] = d->coefficientPlanes[c->index] + static_cast<size_t>(y + bv) * stride + 64 * bh;
                out->step[n] = 64 * wide;
                ++n;
            }
    }
    out->count = n;
    return n == d->blocksPerMcu;
}

// One scan's share of the iMCU row: 1 done, 0 short input (resume point stored),
// -1 a scan whose blocks do not fit the planes.
int decodeScanRow(JpegDecoder* d) {
    iMcuController* ic = d->imcu;
    const McuDecodeFn decode = decoderFor(d);
    uint32_t start = ic->resumeColumn;
    for (uint32_t y = ic->mcuRow; y < ic->mcuRowsPerIMcu; ++y) {
        McuLayout layout;
        if (!layoutOf(d, y, &layout)) return -1;
        int16_t* blocks[FENKJ_MAX_BLOCKS_IN_MCU];
        for (uint32_t b = 0; b < layout.count; ++b) blocks[b] = layout.first[b] + static_cast<size_t>(start) * layout.step[b];
        for (uint32_t c = start; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            if (decode(d, blocks) == 0 && static_cast<int64_t>(d->spanHeight) - d->outputRow > 15) {
                ic->resumeColumn = c;
                ic->mcuRow = y;
                return 0;
            }
            for (uint32_t b = 0; b < layout.count; ++b) blocks[b] += layout.step[b];
        }
        start = 0;
    }
    return 1;
}

}  // namespace

extern "C" {

int FENKJ_ProgDecodeSingleiMcu(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || d->imcu == nullptr || d->coefficientBlock == nullptr || d->scanCount < 1) return kError;
    if (d->cloneLevel == 0 && d->regionRecording == 0) std::memset(d->coefficientBlock, 0, d->coefficientBlockBytes);
    const int32_t scans = d->scanCount < FENKJ_MAX_SCANS ? d->scanCount : FENKJ_MAX_SCANS;
    for (int32_t i = 0; i < scans; ++i) {
        ScanInfo* info = d->scanInfos[i];
        if (info == nullptr || FENKJ_LoadScanInfo(d, info) == 0) return kError;
        d->currentTableIndex = static_cast<int32_t>(FENKJ_GetSnapshotNumber(d, i));
        const int r = decodeScanRow(d);
        if (r < 0) return kError;
        if (r == 0) return kInputShort;
        FENKJ_SaveScanInfo(d, info);
    }
    return FENKJ_ProgIDct(d, rows);
}

int32_t FENKJ_GetMcuSampleWidth(JpegDecoder* d) {
    if (d == nullptr) return 0;
    if (d->cloneLevel != 0 && d->componentCount == 3 && d->maxV != 1 && d->maxH == 2 && d->blocksPerMcu == 1 &&
        d->mcuWidth != 0 && d->mcusPerRow != 0)
        return static_cast<int32_t>((static_cast<uint32_t>(d->frameWidth) + d->mcuWidth) / d->mcuWidth *
                                    d->mcuWidth / d->mcusPerRow);
    return d->mcuWidth;
}

// Snapshot tables owned by scans 0 .. n - 1: one for a scan of several components,
// V (of its component) for a one-component scan.
uint32_t FENKJ_GetSnapshotNumber(JpegDecoder* d, int32_t n) {
    if (d == nullptr || n < 1) return 0;
    if (n > FENKJ_MAX_SCANS) n = FENKJ_MAX_SCANS;
    uint32_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const ScanInfo* info = d->scanInfos[i];
        if (info == nullptr) break;
        total += info->scanComponentCount >= 2 ? 1u : info->components[0].v;
    }
    return total;
}

uint32_t FENKJ_GetCurrentSnapshotNumber(JpegDecoder* d) {
    return d != nullptr ? FENKJ_GetSnapshotNumber(d, d->scanCount) : 0;
}

}  // extern "C"
