// Start of decompression: the colour driver, the component sizes at the chosen scale,
// the output stage and the scan set-up; and the state of one region decode.
#include "jpeg/control/control_internal.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/output/output.h"

#include <cstring>

namespace kavro_jpeg {

DriverChoice driverChoice(const JpegDecoder* d) {
    DriverChoice c{};
    c.upscale = d->outputWidth > d->scaledWidth || d->outputHeight > d->scaledHeight;
    const int64_t sw = d->scaledWidth, sh = d->scaledHeight, ow = d->outputWidth, oh = d->outputHeight;
    c.fast = (ow <= 99 && oh <= 99) || d->decodeMode >= 2 ||
             (d->decodeMode == 1 && 7 * sw <= 12 * ow && 7 * sh <= 12 * oh);
    return c;
}

// The routines the row loop of this state will call at its scale, where a later
// decoding mode supplies them.
bool decodePathPending(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    if (d->outputDrivers == nullptr || isPendingRoutine(reinterpret_cast<const void*>(d->outputDrivers->colorDriver)))
        return true;
    if (d->markerRecord == nullptr || d->markerRecord->frameKind != 1) {
        // Progressive: whole images and windows, with or without a region map, at every
        // scale (below an eighth a window is decoded at eighth scale and averaged down
        // as the whole image is). A part of a split region decodes as a window of its
        // own (no row is handed over between progressive parts).
        if (d->markerRecord == nullptr || d->markerRecord->frameKind != 2) return true;
        const bool window = ctx != nullptr && (ctx->regionMap != nullptr || ctx->regionMode != 0);
        return window && d->scaleShift > 3;
    }
    if (ctx != nullptr && ctx->regionMap != nullptr) {
        // The map's region rows never reach the two-thread hand-off.
        return isPendingRoutine(reinterpret_cast<const void*>(&FENKJ_CreateRegionMap));
    }
    if (ctx != nullptr && ctx->splitRole != 0 && isPendingRoutine(reinterpret_cast<const void*>(&FENKJ_LookUpOtherThread)))
        return true;
    if (d->scaleShift == 0) return false;
    const iMcuController* ic = d->imcu;
    if (ic == nullptr) return true;
    auto pending = [](const void* f) { return f == nullptr || isPendingRoutine(f); };
    // A window without a map goes through the band engines.
    if (ctx != nullptr && ctx->regionMode != 0 &&
        (pending(reinterpret_cast<const void*>(ic->bandEngine)) ||
         pending(reinterpret_cast<const void*>(&FENKJ_PartialDecodeSingleiMcuResizeNto1)) ||
         pending(reinterpret_cast<const void*>(&FENKJ_PartialDecodeSingleiMcuResizeMore16))))
        return true;
    if (d->scaleShift >= 4 || (d->scaleShift == 3 && (d->se == 0 || d->scaleNumerator == 3)))
        return pending(reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResizeNto1)) ||
               pending(reinterpret_cast<const void*>(&FENKJ_DecodeSingleiMcuResizeMore16));
    if (pending(reinterpret_cast<const void*>(ic->decodeRow))) return true;
    if (d->dctScaling)
        for (int i = FENKJ_MCU_CAREFUL; i <= FENKJ_MCU_FAST; ++i)
            if (pending(reinterpret_cast<const void*>(d->mcuDecoders[i]))) return true;
    return false;
}

}  // namespace kavro_jpeg

using namespace kavro_jpeg;

namespace {

ColorDriverFn chooseDriver(const JpegDecoder* d, bool regionMode) {
    DriverChoice c = driverChoice(d);
    switch (d->colorSpace) {
        case FENKJ_CS_YCBCR:
            if (c.upscale) return d->decodeMode >= 2 ? FENKJ_DoFastYcbcrToUpscaleRgb : FENKJ_DoYcbcrToUpscaleRgb;
            if (c.fast) return regionMode ? FENKJ_DoFastYcbcrToRgb_Partial : FENKJ_DoFastYcbcrToRgb;
            return regionMode ? FENKJ_DoYcbcrToRgb_Partial : FENKJ_DoYcbcrToRgb;
        case FENKJ_CS_GRAY:
            if (c.upscale) return FENKJ_DoGrayUpscaleConvert;
            return regionMode ? FENKJ_DoGrayConvert_Partial : FENKJ_DoGrayConvert;
        case FENKJ_CS_RGB:
            if (c.upscale) return FENKJ_DoRgbUpscaleConvert;
            return regionMode ? FENKJ_DoRgbConvert_Partial : FENKJ_DoRgbConvert;
        case FENKJ_CS_CMYK: return regionMode ? FENKJ_DoCMYKToRgb_Partial : FENKJ_DoCMYKToRgb;
        case FENKJ_CS_YCCK: return regionMode ? FENKJ_DoYCCKToRgb_Partial : FENKJ_DoYCCKToRgb;
        default: return nullptr;
    }
}

int fail(JpegDecoder* d) {
    FENKJ_DeleteDecoderInfo(d);
    return FENKJ_STATUS_ERROR;
}

}  // namespace

extern "C" {

int FENKJ_StartDecompression(JpegDecoder* d) {
    if (d == nullptr || d->decInfo == nullptr) return FENKJ_STATUS_ERROR;
    DecInfo* ctx = d->decInfo;
    StreamBuffer* sb = d->streamBuffer;
    // The window now starts at the entropy-coded data.
    if (sb != nullptr && sb->buffer != nullptr) {
        sb->buffer += sb->readIndex;
        sb->readIndex = 0;
    }
    if (d->outputDrivers == nullptr) {
        d->outputDrivers = static_cast<OutputDrivers*>(FENK_FakeMalloc(d, sizeof(OutputDrivers)));
        if (d->outputDrivers == nullptr) return FENKJ_STATUS_ERROR;
    }
    std::memset(d->outputDrivers, 0, sizeof(OutputDrivers));

    // Outside region mode the window of the output stage is the caller's picture: the
    // plane layouts and row steps of the YUV and gray formats take the requested size.
    if (ctx->regionMode == 0) {
        if (ctx->regionWidth == 0) ctx->regionWidth = d->requestedWidth;
        if (ctx->regionHeight == 0) ctx->regionHeight = d->requestedHeight;
    } else if (ctx->regionMap == nullptr && d->scaleShift >= 1 && d->scaleShift <= 3 && d->scaleNumerator == 1 &&
               ctx->sampleSize == 0) {
        // A scaled window without a map: the writers' column mask follows the sample
        // size, which then defaults to the scale's, as the band engines align the
        // window to it (as the 1/16 to 1/64 dispatch defaults it).
        ctx->sampleSize = 1 << d->scaleShift;
    }

    // A sequential image whose first scan lacks components would be decoded from that
    // scan alone (wrong colours): refused.
    if (d->markerRecord != nullptr && d->markerRecord->frameKind == 1 && d->scanComponentCount < d->componentCount)
        return fail(d);

    ColorDriverFn driver = chooseDriver(d, ctx->regionMode != 0);
    if (driver == nullptr) return fail(d);
    d->outputDrivers->colorDriver = driver;

    if (d->maxH == 0 || d->maxV == 0) return fail(d);
    d->mcuWidth = static_cast<uint8_t>(8 * d->maxH);
    d->mcuHeight = static_cast<uint8_t>(8 * d->maxV);
    if (d->cloneLevel != 2 && d->components != nullptr) {
        const uint32_t s = d->scaleShift, num = d->scaleNumerator;
        for (uint32_t i = 0; i < d->componentCount; ++i) {
            ComponentInfo* c = &d->components[i];
            uint64_t dw = ceilDiv(int64_t{d->frameWidth} * c->h, d->maxH);
            uint64_t dh = ceilDiv(int64_t{d->frameHeight} * c->v, d->maxV);
            c->downsampledWidth = static_cast<uint16_t>(dw);
            c->downsampledHeight = static_cast<uint16_t>(dh);
            c->scaledComponentWidth = static_cast<uint16_t>(((1u << s) - 1u + num * dw) >> s);
            c->widthInBlocks = static_cast<uint32_t>(ceilDiv(int64_t{d->frameWidth} * c->h, d->mcuWidth));
            c->heightInBlocks = static_cast<uint32_t>(ceilDiv(int64_t{d->frameHeight} * c->v, d->mcuHeight));
            c->quantTable = nullptr;
            FENK_FakeFree(c->multipliers);
            c->multipliers = nullptr;
        }
    }
    d->iMcuRows = static_cast<uint32_t>(ceilDiv(d->frameHeight, d->mcuHeight));

    if (FENKJ_InitUpsampler(d) != FENKJ_STATUS_OK) return fail(d);
    if (FENKJ_InitDecBeforeScan(d) != FENKJ_STATUS_OK) return fail(d);
    // A format none of the chosen writers lays out has already failed the output
    // set-up (the writer table answers it); a decode that needs a routine of a mode
    // not built yet cannot run.
    if (decodePathPending(d)) return fail(d);
    return FENKJ_STATUS_OK;
}

JpegDecoder* FENKJ_GetJpegRegionInfo(DecInfo* context, StreamBuffer* sb, DecodeRequest* request) {
    if (context == nullptr) return nullptr;
    JpegDecoder* base = context->jpegState;
    if (base == nullptr || base->cloneLevel == 0) return nullptr;
    if (base->scanCount != 0) {
        JpegDecoder* d = FENKJ_Initialize(context, sb, request);
        if (d == nullptr) return nullptr;
        d->entropyStates = base->entropyStates;
        for (int i = 0; i < FENKJ_MAX_SCANS; ++i) {
            d->scanEntropyStates[i] = base->scanEntropyStates[i];
            d->scanEntropyRows[i] = base->scanEntropyRows[i];
            d->scanEntropyColumns[i] = base->scanEntropyColumns[i];
        }
        d->regionRecording = base->regionRecording;
        d->cloneLevel = 1;
        return d;
    }
    JpegDecoder* d = FENKJ_RegionInitialize(context, sb, request, base);
    if (d == nullptr) return nullptr;
    d->cloneLevel = 2;
    d->entropyStates = base->entropyStates;
    d->regionRecording = base->regionRecording;
    return d;
}

}  // extern "C"
