// Output pass of progressive decoding: the inverse DCT of the one-iMCU-row
// coefficient planes into the component sample rows, then the iMCU-row counters
// advance.
#include "jpeg/idct/idct.h"

namespace {

constexpr int kRowDone = FENKJ_STATUS_ROW_DONE;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;

struct Kernel {
    IdctKernel fn;
    uint32_t n;  // output cell size
};

// The kernel of the scale shift; none at shifts 4 to 6.
Kernel kernelFor(uint32_t shift) {
    switch (shift) {
        case 0: return {FENKJ_DoIdct_islow, 8};
        case 1: return {FENKJ_DoIdct_4x4, 4};
        case 2: return {FENKJ_DoIdct_2x2, 2};
        case 3: return {FENKJ_DoIdct_1x1, 1};
        default: return {nullptr, 0};
    }
}

int complete(JpegDecoder* d) {
    ++d->inputiMcuRow;
    ++d->outputiMcuRow;
    if (d->inputiMcuRow >= d->iMcuRows) return kScanDone;
    if (d->imcu != nullptr) {
        d->imcu->resumeColumn = 0;
        d->imcu->mcuRow = 0;
        d->imcu->mcuRowsPerIMcu = 1;
    }
    return kRowDone;
}

// Block rows of a component in this iMCU row: V, fewer in the last row of an image
// whose height is not a multiple of the iMCU height.
uint32_t blockRows(const JpegDecoder* d, const ComponentInfo* c) {
    const uint32_t v = c->v;
    if (d->iMcuRows == 0 || d->inputiMcuRow + 1 < d->iMcuRows || v == 0) return v;
    const uint32_t left = c->heightInBlocks % v;
    return left == 0 ? v : left;
}

// Walks every frame component with its own geometry (its V block rows and its
// block columns), so that any first scan, interleaving all, some or one component,
// reads the planes as they were decoded; the columns stop at the component's width.
int pass(JpegDecoder* d, uint8_t*** rows) {
    const Kernel k = kernelFor(d->scaleShift);
    if (k.fn != nullptr && rows != nullptr && d->components != nullptr) {
        const uint32_t stride = d->coefficientRowStride;
        const uint32_t maxColumns = stride / 64;
        for (uint32_t i = 0; i < d->componentCount && i < FENKJ_MAX_COMPONENTS; ++i) {
            const ComponentInfo* c = &d->components[i];
            const int16_t* plane = d->coefficientPlanes[i];
            if (plane == nullptr || rows[i] == nullptr || c->multipliers == nullptr) continue;
            d->currentComponent = i;
            const uint8_t* range = (i == 0 ? d->rangeLimit : d->chromaRangeLimit) + 128;
            const int32_t* mult = c->multipliers->values;
            uint32_t columns = c->widthInBlocks < maxColumns ? c->widthInBlocks : maxColumns;
            const uint32_t nRows = blockRows(d, c) < d->maxV ? blockRows(d, c) : d->maxV;
            for (uint32_t r = 0; r < nRows; ++r) {
                const int16_t* block = plane + static_cast<size_t>(r) * stride;
                uint8_t** out = rows[i] + static_cast<size_t>(r) * k.n;
                for (uint32_t b = 0; b < columns; ++b, block += 64) k.fn(range, mult, block, out, b * k.n);
            }
        }
    }
    return complete(d);
}

}  // namespace

extern "C" {

int FENKJ_ProgIDct(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr) return FENKJ_STATUS_ERROR;
    return pass(d, rows);
}

int32_t FENKJ_LOGN(int32_t n) {
    int32_t count = 0;
    while (n != 0) {
        n /= 2;
        ++count;
    }
    return count - 1;
}

}  // extern "C"
