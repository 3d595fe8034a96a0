// The scaled iMCU-row dispatchers: by scale shift, scale numerator and scan they pick
// the iMCU-row engine and its MCU decoders, kernels and cell geometry, and advance the
// iMCU-row counters after the row.
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/idct/idct.h"

namespace {

// Turns the scale fields of a decoder state into one engine call for the current iMCU row, then
// moves the state to the next row. The whole-image and band entries test the state, choose by
// scaleShift, se and scaleNumerator, and hand back a status other than kRowDone unchanged. After
// kRowDone they go through advance, which moves the row counters and prepares the next row. The
// region entry makes no choice by scale: it runs the decodeRow already installed in the
// controller.
constexpr int kRowDone = FENKJ_STATUS_ROW_DONE;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;
constexpr int kError = FENKJ_STATUS_ERROR;

int advance(JpegDecoder* d) {
    ++d->inputiMcuRow;
    ++d->outputiMcuRow;
    // The test comes before the setup, so no row past the last is set up: with 10 iMCU rows, the
    // call that raises the count from 9 to 10 returns kScanDone.
    if (d->inputiMcuRow >= d->iMcuRows) return kScanDone;
    FENKJ_SetupiMcu(d);
    return kRowDone;
}

void defaultSampleSize(JpegDecoder* d) {
    // Fills in only a zero size, so a value set earlier stays; a shift of 4 gives 16.
    if (d->decInfo != nullptr && d->decInfo->sampleSize == 0) d->decInfo->sampleSize = 1 << d->scaleShift;
}

// The exact component layout the 1/16 decoders of three-component images serve.
bool layoutIs(const JpegDecoder* d, uint8_t h0, uint8_t v0) {
    const ComponentInfo* c = d->components;
    return c != nullptr && c[0].h == h0 && c[0].v == v0 && c[1].h == 1 && c[1].v == 1 && c[2].h == 1 &&
           c[2].v == 1;
}

}  // namespace

namespace kavro_jpeg {

iMcuDecodeFn sixteenthScaleDecoder(const JpegDecoder* d) {
    // A state without a marker record counts as not sequential and so gets the general decoder
    // below.
    const bool sequential = d->markerRecord != nullptr && d->markerRecord->frameKind == 1;
    if (d->componentCount == 3 && sequential && d->scaleShift == 4) {
        if (layoutIs(d, 2, 1)) return FENKJ_DecodeSingleiMcuResize16_YUV422H2V1;
        if (layoutIs(d, 1, 1)) return FENKJ_DecodeSingleiMcuResize16_YUV444;
        if (layoutIs(d, 2, 2)) return FENKJ_DecodeSingleiMcuResize16_YUV420;
    }
    return FENKJ_DecodeSingleiMcuResizeMore16;
}

}  // namespace kavro_jpeg

extern "C" {

int FENKJ_DecodeSingleiMcu_resize(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || d->imcu == nullptr) return kError;
    const uint32_t s = d->scaleShift;
    const uint32_t n = d->blocksPerMcu;
    int r;
    if (s == 0) return kError;
    // Shift 3 reaches the installed decoder only with a nonzero se and a numerator other than 3;
    // the next two branches take the rest of shift 3.
    if (s <= 2 || (s == 3 && d->se != 0 && d->scaleNumerator != 3)) {
        if (d->imcu->decodeRow == nullptr) return kError;
        r = d->imcu->decodeRow(d, rows);
    } else if (s == 3 && d->se == 0) {
        // se is tested before the numerator, so a zero se gives one-sample cells even when the
        // numerator is 3. The clear size is 2 bytes per block, 12 for six blocks, which is below
        // the engine's 128 per block, so it clears that much before each MCU.
        r = FENKJ_DecodeSingleiMcuResizeNto1(d, rows, FENKJ_ProgDecodeMcu, nullptr, FENKJ_GetDctMethodIndexFirst,
                                             FENKJ_GetDctMethod8to1, 8, 1, 1, 1, -2, 2 * n);
    } else if (s == 3) {
        r = FENKJ_DecodeSingleiMcuResizeNto1(d, rows, FENKJ_DecodeMcu_8to3, nullptr, FENKJ_GetDctMethodIndexFirst,
                                             FENKJ_GetDctMethod8to3, 8, 3, 1, 3, -2, 128 * n);
    } else {
        defaultSampleSize(d);
        if (d->se == 0) {
            r = FENKJ_DecodeSingleiMcuResizeNto1(d, rows, FENKJ_DecodeMcu, nullptr, FENKJ_GetDctMethodIndexFirst,
                                                 FENKJ_GetDctMethod8to1, 8, 1, 1, 1, -2, 2 * n);
        } else if (d->scaleNumerator == 3) {
            r = FENKJ_DecodeSingleiMcuResizeNto1(d, rows, FENKJ_DecodeMcu_8to3, nullptr,
                                                 FENKJ_GetDctMethodIndexFirst, FENKJ_GetDctMethod8to3, 8, 3, 1, 3,
                                                 -2, 128 * n);
        } else {
            r = kavro_jpeg::sixteenthScaleDecoder(d)(d, rows);
        }
    }
    // The counters stay put on an early return, so after short input the same iMCU row can be
    // entered again at the position the engine kept.
    if (r != kRowDone) return r;
    return advance(d);
}

int FENKJ_PartialDecodeSingleiMcu_resize(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || d->imcu == nullptr) return kError;
    const uint32_t s = d->scaleShift;
    const uint32_t n = d->blocksPerMcu;
    BandEngineFn band = d->imcu->bandEngine;
    int r;
    if (s == 0) return kRowDone;
    if (s >= 4) defaultSampleSize(d);
    if (s >= 3 && d->se == 0) return kError;
    // Tested ahead of the shift 4 branch, so a numerator of 3 keeps three-sample cells at shift 4
    // and above too.
    if (s >= 3 && d->scaleNumerator == 3) {
        r = FENKJ_PartialDecodeSingleiMcuResizeNto1(d, rows, FENKJ_DecodeMcu_8to3, FENKJ_DecodeMcu_8to3,
                                                    FENKJ_GetDctMethodIndexFirst, FENKJ_GetDctMethod8to3, 8, 3, 1,
                                                    3, -2, 128 * n);
    } else if (s >= 4) {
        r = FENKJ_PartialDecodeSingleiMcuResizeMore16(d, rows, FENKJ_DecodeMcu_8to1, FENKJ_DecodeMcu_8to1Region,
                                                      FENKJ_GetDctMethodIndexFirst, FENKJ_GetDctMethod8to1, 8, 1, 1,
                                                      1, -2, 0);
    } else {
        // Checked only here because the two branches above call their engines directly and do not
        // need an installed band engine.
        if (band == nullptr) return kError;
        // The cell is 8 >> s samples, so 4, 2 and 1 for shifts 1 to 3, and the mask is minus twice
        // the cell: -8, -4 and -2.
        if (s == 1)
            r = band(d, rows, FENKJ_DecodeMcu_2to1, FENKJ_DecodeMcu_2to1, FENKJ_GetDctMethodIndex,
                     FENKJ_GetDctMethod2to1, 8, 4, 2, 4, -8, 128 * n);
        else if (s == 2)
            r = band(d, rows, FENKJ_DecodeMcu_4to1, FENKJ_DecodeMcu_4to1, FENKJ_GetDctMethodIndexFirst,
                     FENKJ_GetDctMethod4to1, 8, 2, 1, 2, -4, 128 * n);
        else
            r = band(d, rows, FENKJ_DecodeMcu_8to1, FENKJ_DecodeMcu_8to1Region, FENKJ_GetDctMethodIndexFirst,
                     FENKJ_GetDctMethod8to1, 8, 1, 1, 1, -2, 0);
    }
    if (r != kRowDone) return r;
    return advance(d);
}

// The installed region decoder takes the count of iMCU rows decoded through the
// state (the drivers set iMcuRowsDone from it before the call).
int FENKJ_RegionDecodeSingleiMcu_resize(JpegDecoder* d, uint8_t*** rows, uint32_t /*iMcuRowsDecoded*/) {
    if (d == nullptr || d->imcu == nullptr || d->imcu->decodeRow == nullptr) return kError;
    (void)d->imcu->decodeRow(d, rows);
    return advance(d);
}

}  // extern "C"
