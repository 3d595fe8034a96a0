// Output set-up: the upsampler and main buffer records, each component's DCT output
// size and upsampling method, the direct merged writer, the region column mask
// index, the IDCT slots (chosen by the IDCT stage) and the sample buffers.
#include "jpeg/idct/idct_dsp.h"
#include "jpeg/output/output_common.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/idct/idct.h"
#include "jpeg/output/output.h"
#include "jpeg/output/output_formats.h"

using namespace kavro_output;

namespace {

constexpr int kOk = FENKJ_STATUS_OK;
constexpr int kFail = FENKJ_STATUS_ERROR;

// Direct layouts and what they need of the sampling (luma h x v, chroma 1 x 1).
enum Layout : uint32_t { kNone = 0, k420 = 1, kH2V1 = 2, kH1V2 = 3, k444 = 4 };

bool isColorImage(uint8_t cs) { return cs == FENKJ_CS_YCBCR || cs == FENKJ_CS_CMYK || cs == FENKJ_CS_YCCK; }
bool isCmykFamily(uint8_t cs) { return cs == FENKJ_CS_CMYK || cs == FENKJ_CS_YCCK; }

template <class T>
T* allocZeroed(size_t count) {
    T* p = static_cast<T*>(FENK_FakeMalloc(nullptr, count * sizeof(T)));
    if (p != nullptr) KAVROFENK_OsMemset(p, 0, count * sizeof(T));
    return p;
}

// The output records, reset for a repeated set-up, and a region clone's own
// component records.
bool prepareRecords(JpegDecoder* d) {
    bool first = d->scanCount == 0;
    if (d->upsampler == nullptr) {
        d->upsampler = allocZeroed<Upsampler>(1);
        if (d->upsampler == nullptr) return false;
    }
    if (d->mainBuffer == nullptr) {
        d->mainBuffer = allocZeroed<MainBuffer>(1);
        if (d->mainBuffer == nullptr) return false;
    }
    MainBuffer* mb = d->mainBuffer;
    size_t n = d->componentCount;
    if (mb->pointerLists[0] == nullptr) {
        mb->pointerLists[0] = allocZeroed<uint8_t**>(2 * n);
        if (mb->pointerLists[0] == nullptr) return false;
    }
    KAVROFENK_OsMemset(mb->pointerLists[0], 0, 2 * n * sizeof(uint8_t**));
    mb->pointerLists[1] = mb->pointerLists[0] + n;
    mb->bufferFull = 0;
    mb->listSelector = 0;
    mb->contextState = 0;
    mb->inputEnded = 0;
    mb->rowGroupsAvail = 0;
    mb->iMcuRowCount = 0;
    if (first) mb->rowGroupCount = 0;

    Upsampler* up = d->upsampler;
    up->rowsToGo = d->frameHeight;
    up->nextRowOut = d->maxV;
    d->directLayout = kNone;

    const DecInfo* ctx = d->decInfo;
    if (ctx->regionMap != nullptr && ctx->regionMap[0] == 1 && d->cloneLevel == 2 && d->componentsCopy == nullptr) {
        // The clone shares its base's component records; it gets copies so that its
        // own DCT sizes and flags leave the base alone. A repeated set-up keeps them.
        ComponentInfo* copy = static_cast<ComponentInfo*>(FENK_FakeMalloc(nullptr, n * sizeof(ComponentInfo)));
        if (copy == nullptr) return false;
        KAVROFENK_OsMemcpy(copy, d->components, n * sizeof(ComponentInfo));
        for (int i = 0; i < 4; ++i) {
            ComponentInfo* sc = d->scanComponents[i];
            if (sc == nullptr) continue;
            ptrdiff_t k = sc - d->components;
            if (k >= 0 && static_cast<size_t>(k) < n) d->scanComponents[i] = copy + k;
            else if (static_cast<size_t>(i) < n) d->scanComponents[i] = copy + i;
        }
        d->components = copy;
        d->componentsCopy = copy;
    }
    return true;
}

// DCT output size along one axis under per-component scaling.
int32_t scaledDctSize(int32_t base, int maxSamp, int samp) {
    int32_t k = 1;
    while (base * k <= 4 && maxSamp % (samp * 2 * k) == 0) k *= 2;
    return base * k;
}

struct ComponentPlan {
    UpsampleFn method;
    uint8_t hExpand, vExpand;
};

// The IDCT of one component: DCT size, method, and what it does to the layout.
bool planComponent(JpegDecoder* d, int c, bool scaling, uint32_t* layout, ComponentPlan* plan) {
    ComponentInfo* comp = &d->components[c];
    const int maxH = d->maxH, maxV = d->maxV;
    const uint8_t cs = d->colorSpace;
    if (scaling) {
        if (d->baseIdctWidth == 0) {
            d->idctBlockHeight = d->idctBlockWidth;
            d->baseIdctHeight = d->idctBlockWidth;
            d->baseIdctWidth = d->idctBlockWidth;
        }
        comp->dctWidth = scaledDctSize(d->baseIdctWidth, maxH, comp->h);
        comp->dctHeight = scaledDctSize(d->baseIdctHeight, maxV, comp->v);
        if (comp->dctHeight * 2 < comp->dctWidth) comp->dctWidth = comp->dctHeight * 2;
        else if (comp->dctWidth * 2 < comp->dctHeight) comp->dctHeight = comp->dctWidth * 2;
    } else {
        d->baseIdctWidth = d->baseIdctHeight = 8;
        comp->dctWidth = comp->dctHeight = 8;
    }
    if (d->baseIdctWidth <= 0 || d->baseIdctHeight <= 0 || comp->h == 0 || comp->v == 0) return false;
    comp->needed = 0;
    const int h = comp->h * comp->dctWidth / d->baseIdctWidth;
    const int v = comp->v * comp->dctHeight / d->baseIdctHeight;
    d->upsampler->rowGroupHeight[c] = v;
    plan->hExpand = plan->vExpand = 1;
    if (h == maxH && v == maxV) {
        plan->method = FENKJ_DoFullsizeUpsample;
        if (*layout == kNone && isColorImage(cs))
            *layout = cs == FENKJ_CS_YCCK && maxH != 1 ? static_cast<uint32_t>(kH2V1) : static_cast<uint32_t>(k444);
    } else if (2 * h == maxH && v == maxV) {
        plan->method = FENKJ_DoH2V1Upsample;
        if (isColorImage(cs)) *layout = kH2V1;
    } else if (2 * h == maxH && 2 * v == maxV) {
        if (comp->downsampledWidth <= 1) {
            plan->method = FENKJ_DoIntegralUpsample;
            plan->hExpand = plan->vExpand = 2;
        } else {
            plan->method = FENKJ_DoH2V2Upsample;
            if (isColorImage(cs)) *layout = k420;
        }
    } else {
        if (h <= 0 || v <= 0 || h > maxH || v > maxV || maxH % h != 0 || maxV % v != 0) return false;
        plan->method = FENKJ_DoIntegralUpsample;
        plan->hExpand = static_cast<uint8_t>(maxH / h);
        plan->vExpand = static_cast<uint8_t>(maxV / v);
        if (isColorImage(cs)) {
            *layout = kH1V2;
            if (plan->hExpand > 2 || plan->vExpand > 2) *layout = kNone;
        }
    }
    return true;
}

// The region column mask index.
void chooseXMask(JpegDecoder* d, uint32_t* layout) {
    const DecInfo* ctx = d->decInfo;
    bool cmyk = isCmykFamily(d->colorSpace);
    if (ctx->regionMap != nullptr) {
        d->xMaskIndex = mapXMaskIndex(ctx->sampleSize);
        if (cmyk) *layout = kNone;
        return;
    }
    if (*layout == k420 || *layout == kH2V1) d->xMaskIndex = cmyk ? 18 : 16;
    else if (*layout == kH1V2 || *layout == k444) d->xMaskIndex = cmyk ? 19 : 17;
    if (cmyk) *layout = kNone;
}

// What keeps a decode off the direct writers.
void applyExclusions(JpegDecoder* d, uint32_t* layout) {
    const DecInfo* ctx = d->decInfo;
    const FormatWriters* row = formatWriters(d->outputFormat);
    bool hasMap = ctx->regionMap != nullptr;
    if (!hasMap && row != nullptr && row->directNeedsMap) *layout = kNone;
    if (!hasMap && ctx->regionMode != 0 && d->scaleShift != 0 && d->markerRecord != nullptr &&
        d->markerRecord->frameKind != 2) {
        *layout = kNone;
        d->xMaskIndex = ctx->sampleSize;
    }
    if (d->scaleShift > 3) *layout = kNone;
    bool exact = d->oneToOne != 0 && d->decodeMode == 0 && d->requestedWidth != 1 && d->requestedHeight != 1 &&
                 d->requestedWidth == d->outputWidth && d->requestedHeight == d->outputHeight &&
                 d->rotation != FENKJ_ROTATE_90 && d->rotation != FENKJ_ROTATE_270;
    if (!exact) *layout = kNone;
    if (d->scaleShift != 0 && d->dctScaling != 0) *layout = kNone;
}

// A direct writer reads the luma rows and one chroma row per call as its layout
// names them; it is used only when the sampling is exactly that layout, both chroma
// components alike, with a format the writer family produces and room in the lists.
bool directLayoutFits(const JpegDecoder* d, uint32_t layout) {
    if (layout == kNone) return true;
    if (d->colorSpace != FENKJ_CS_YCBCR || d->componentCount != 3) return false;
    const ComponentInfo* c = d->components;
    static const uint8_t kLuma[5][2] = {{0, 0}, {2, 2}, {2, 1}, {1, 2}, {1, 1}};
    if (c[0].h != kLuma[layout][0] || c[0].v != kLuma[layout][1] || d->maxH != c[0].h || d->maxV != c[0].v)
        return false;
    for (int i = 1; i < 3; ++i)
        if (c[i].h != 1 || c[i].v != 1 || c[i].dctWidth != c[0].dctWidth || c[i].dctHeight != c[0].dctHeight)
            return false;
    if (d->idctBlockWidth < 1 || d->idctBlockWidth > 8 || d->idctBlockWidth > d->idctBlockHeight) return false;
    return directFamilyWrites(layout, d->outputFormat);
}

DirectWriterFn directWriterFor(uint32_t layout, uint32_t format) {
    static const DirectWriterFn kWriters[4][4] = {
        {FENKJ_YcbcrWriteOutput1to1_YUV420, FENKJ_YcbcrWriteOutput1to1_YUV420_toRGB565,
         FENKJ_YcbcrWriteOutput1to1_YUV420_toRGBA8888, FENKJ_YcbcrWriteOutput1to1_YUV420_toBGRA8888},
        {FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1, FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1_toRGB565,
         FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1_toRGBA8888, FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1_toBGRA8888},
        {FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2, FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2_toRGB565,
         FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2_toRGBA8888, FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2_toBGRA8888},
        {FENKJ_YcbcrWriteOutput1to1_YUV444, FENKJ_YcbcrWriteOutput1to1_YUV444_toRGB565,
         FENKJ_YcbcrWriteOutput1to1_YUV444_toRGBA8888, FENKJ_YcbcrWriteOutput1to1_YUV444_toBGRA8888}};
    const FormatWriters* row = formatWriters(format);
    int member = row != nullptr ? row->directMember : 0;
    return kWriters[layout - 1][member];
}

// The main buffer of one component and its two pointer lists.
bool buildMainBuffer(JpegDecoder* d, int c, bool scaling) {
    MainBuffer* mb = d->mainBuffer;
    const ComponentInfo& comp = d->components[c];
    const DecInfo* ctx = d->decInfo;
    const uint32_t v = comp.v;
    const uint32_t layout = d->directLayout;

    uint32_t rows = 10 * v;
    if (layout != 0)
        rows = static_cast<uint32_t>(d->idctBlockHeight + (ctx->sampleSize > 8 ? 3 : 2)) * v;

    // Every block of a decoded MCU row fits, at the widest cell a kernel writes.
    int64_t cell = scaling ? comp.dctWidth
                           : d->scaleNumerator == 3 ? 3 : (d->scaleShift < 3 ? (8 >> d->scaleShift) : 1);
    int64_t unit = d->idctBlockWidth > cell ? d->idctBlockWidth : cell;
    if (unit < 1) unit = 1;
    int64_t blocks = (static_cast<int64_t>(comp.widthInBlocks) + comp.h - 1) / comp.h * comp.h;
    const JpegDecoder* owner = ctx->jpegState;
    const bool progressive = d->markerRecord != nullptr && d->markerRecord->frameKind == 2;
    if (owner != nullptr && (owner->cloneLevel != 0 || ctx->regionMode != 0)) {
        int64_t s = ctx->sampleSize < 1 ? 1 : ctx->sampleSize > 8 ? 8 : ctx->sampleSize;
        int64_t rw = ctx->regionWidth > 0 ? ctx->regionWidth : 0;
        // A progressive window below an eighth keeps the whole width: its rows are
        // decoded at eighth scale and averaged down over the whole picture's span.
        if (!progressive || ctx->sampleSize <= 8) blocks = ((s * (16 / s + rw)) >> 3) + 1;
    }
    int64_t width = unit * blocks;
    if (width > 0x7FFFFFF0) return false;

    if (mb->pointerBlocks[c] == nullptr) {
        mb->pointerBlocks[c] = static_cast<uint8_t**>(FENK_FakeMalloc(nullptr, 24 * v * sizeof(uint8_t*)));
        if (mb->pointerBlocks[c] == nullptr) return false;
    }
    KAVROFENK_OsMemset(mb->pointerBlocks[c], 0, 24 * v * sizeof(uint8_t*));
    if (mb->sampleRows[c] == nullptr || mb->sampleRowWidth[c] < width || mb->sampleRowCount[c] < rows) {
        // A block too small for this pass is replaced, never reused.
        FENKJ_FreeSampleArry(mb->sampleRows[c], mb->alignOffset[c]);
        mb->sampleRowWidth[c] = mb->sampleRowCount[c] = 0;
        mb->alignOffset[c] = 0;
        mb->sampleRows[c] = FENKJ_AllocSampleArry(nullptr, static_cast<uint32_t>(width), rows, &mb->alignOffset[c]);
        if (mb->sampleRows[c] == nullptr) return false;
        mb->sampleRowWidth[c] = static_cast<uint32_t>(width);
        mb->sampleRowCount[c] = rows;
    }

    uint8_t** list0 = mb->pointerBlocks[c] + v;
    uint8_t** list1 = list0 + 12 * v;
    mb->pointerLists[0][c] = list0;
    mb->pointerLists[1][c] = list1;
    const uint32_t k = layout == 0 ? 8 : static_cast<uint32_t>(d->idctBlockWidth);
    uint8_t** samples = mb->sampleRows[c];
    for (uint32_t i = 0; i < (k + 2) * v; ++i) list0[i] = list1[i] = samples[i];
    if (k >= 2) {
        // List 1 has the last two pairs of row groups swapped.
        for (uint32_t i = 0; i < 2 * v; ++i) {
            list1[(k - 2) * v + i] = samples[k * v + i];
            list1[k * v + i] = samples[(k - 2) * v + i];
        }
    }
    for (uint32_t i = 1; i <= v; ++i) list0[-static_cast<ptrdiff_t>(i)] = list0[0];
    return true;
}

// The colour buffer of a component that is upsampled, at the full image width.
bool buildColorBuffer(JpegDecoder* d, int c, bool upsampled) {
    Upsampler* up = d->upsampler;
    ComponentInfo& comp = d->components[c];
    bool owned = up->colorBuf[c] != nullptr && up->colorBufWidth[c] != 0;
    if (!upsampled) {
        if (owned) {
            FENKJ_FreeSampleArry(up->colorBuf[c], 0);
            up->colorBuf[c] = nullptr;
        }
        up->colorBufWidth[c] = 0;
        comp.needed = 0;
        return true;
    }
    uint32_t width = (static_cast<uint32_t>(d->frameWidth) + d->maxH - 1) / d->maxH * d->maxH;
    comp.needed = d->maxV;
    if (owned && up->colorBufWidth[c] >= width) return true;
    if (owned) FENKJ_FreeSampleArry(up->colorBuf[c], 0);
    up->colorBufWidth[c] = 0;
    up->colorBuf[c] = FENKJ_AllocSampleArry(nullptr, width, d->maxV, nullptr);
    if (up->colorBuf[c] == nullptr) {
        comp.needed = 0;
        return false;
    }
    up->colorBufWidth[c] = width;
    return true;
}

}  // namespace

extern "C" {

int FENKJ_InitUpsampler(JpegDecoder* d) {
    if (d == nullptr || d->decInfo == nullptr || d->components == nullptr || d->outputDrivers == nullptr)
        return kFail;
    if (d->componentCount < 1 || d->componentCount > FENKJ_MAX_COMPONENTS || d->maxH < 1 || d->maxV < 1)
        return kFail;
    if (!prepareRecords(d)) return kFail;

    // Per-component DCT sizes serve the 1/2 and 1/4 scales only; elsewhere the
    // decode runs on the dispatch tables.
    if (d->dctScaling != 0 && d->scaleShift != 1 && d->scaleShift != 2) d->dctScaling = 0;
    const bool scaling = d->dctScaling != 0;

    Upsampler* up = d->upsampler;
    ComponentPlan plans[FENKJ_MAX_COMPONENTS];
    uint32_t layout = kNone;
    for (int c = 0; c < d->componentCount; ++c) {
        if (!planComponent(d, c, scaling, &layout, &plans[c])) return kFail;
        chooseXMask(d, &layout);
        applyExclusions(d, &layout);
    }
    if (!directLayoutFits(d, layout)) layout = kNone;

    // The direct writer and its rows per call.
    static const uint32_t kRowsPerCall[5] = {0, 2, 1, 2, 1};
    d->outputDrivers->directWriter = layout == kNone ? nullptr : directWriterFor(layout, d->outputFormat);
    d->directLayout = kRowsPerCall[layout];

    if (scaling) {
        if (d->scaleShift >= 1 && d->scaleShift <= 3) d->xMaskIndex = 19 + static_cast<int32_t>(d->scaleShift);
        const DecInfo* ctx = d->decInfo;
        if (ctx->regionMode != 0 && d->scaleShift != 0 && d->markerRecord != nullptr &&
            d->markerRecord->frameKind != 2)
            d->xMaskIndex = ctx->sampleSize;
        if (ctx->regionMap != nullptr && d->scaleShift != 0) d->xMaskIndex = 2;
    }
    kavro_idct::chooseIdctSlots(d, scaling);

    for (int c = 0; c < d->componentCount; ++c) {
        up->methods[c] = plans[c].method;
        up->hExpand[c] = plans[c].hExpand;
        up->vExpand[c] = plans[c].vExpand;
        if (!buildMainBuffer(d, c, scaling)) return kFail;
        if (!buildColorBuffer(d, c, plans[c].method != FENKJ_DoFullsizeUpsample)) return kFail;
    }

    // A decode that no writer here can produce fails now rather than leaving the
    // caller a blank image.
    if (d->directLayout == 0 && !colorPathWrites(d)) return kFail;
    d->outputFailed = 0;
    return kOk;
}

}  // extern "C"
