// Upsampling by replication: each method fills a component's colour-buffer slot with
// the maxV rows of one row group at full sampling. A row is widened only as far as
// the decoded image reaches (and never past the input row or the colour buffer).
// The replication loops are the kernel record's.
#include "jpeg/output/output_common.h"
#include "jpeg/output/output.h"

using kavro_output::ReplicateRowFn;

namespace {

// Input samples to widen by `factor` for one row of component c.
uint32_t inputSamples(const JpegDecoder* d, int c, uint32_t factor) {
    uint32_t out = d->scaledWidth != 0 ? d->scaledWidth : d->frameWidth;
    uint32_t room = d->upsampler->colorBufWidth[c];
    if (out > room) out = room;
    uint32_t in = (out + factor - 1) / factor;
    uint32_t have = d->mainBuffer->sampleRowWidth[c];
    return in < have ? in : have;
}

}  // namespace

extern "C" {

void FENKJ_DoFullsizeUpsample(JpegDecoder* /*decoder*/, ComponentInfo* /*component*/, uint8_t** inputRows,
                              uint8_t*** colorBufSlot) {
    *colorBufSlot = inputRows;
}

void FENKJ_DoH2V1Upsample(JpegDecoder* d, ComponentInfo* component, uint8_t** inputRows, uint8_t*** colorBufSlot) {
    uint8_t** out = *colorBufSlot;
    uint32_t n = inputSamples(d, static_cast<int>(component - d->components), 2);
    const ReplicateRowFn widen2 = kavro_output::outputDsp().widen2;
    for (int r = 0; r < d->maxV; ++r) widen2(inputRows[r], out[r], n, 2);
}

void FENKJ_DoH2V2Upsample(JpegDecoder* d, ComponentInfo* component, uint8_t** inputRows, uint8_t*** colorBufSlot) {
    uint8_t** out = *colorBufSlot;
    uint32_t n = inputSamples(d, static_cast<int>(component - d->components), 2);
    const ReplicateRowFn widen2 = kavro_output::outputDsp().widen2;
    for (int r = 0; 2 * r < d->maxV; ++r) {
        widen2(inputRows[r], out[2 * r], n, 2);
        if (2 * r + 1 < d->maxV) KAVROFENK_OsMemcpy(out[2 * r + 1], out[2 * r], 2 * n);
    }
}

void FENKJ_DoIntegralUpsample(JpegDecoder* d, ComponentInfo* component, uint8_t** inputRows,
                              uint8_t*** colorBufSlot) {
    int c = static_cast<int>(component - d->components);
    const uint32_t hx = d->upsampler->hExpand[c] != 0 ? d->upsampler->hExpand[c] : 1;
    const int vx = d->upsampler->vExpand[c] != 0 ? d->upsampler->vExpand[c] : 1;
    uint8_t** out = *colorBufSlot;
    uint32_t n = inputSamples(d, c, hx);
    const ReplicateRowFn widen = kavro_output::outputDsp().widen;
    for (int r = 0, in = 0; r < d->maxV; r += vx, ++in) {
        widen(inputRows[in], out[r], n, hx);
        for (int k = 1; k < vx && r + k < d->maxV; ++k) KAVROFENK_OsMemcpy(out[r + k], out[r], n * hx);
    }
}

}  // extern "C"
