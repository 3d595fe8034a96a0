// The Wu steps of a frame's analysis: quantise, map, build the colour table
// and the frame's indices with their transparency.
#include "agif_encoder/auto_transparency.h"
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/frame_pipeline.h"
#include "agif_encoder/quantizers/wu_quantizer.h"

#include <kavrofenk_os.h>

#include <cstdlib>
#include <cstring>

namespace {

// Runs one frame through the Wu quantiser and leaves a colour table, index pixels and a
// transparent index in the handle for the block writers. analyzeWuPixels owns the temporary record
// and its clean-up, and analyzeWith does the steps in order. Automatic transparency repaints
// pixels before quantising and updates the canvas after the indices exist. Global-palette modes
// share state through the handle: mode 1 gathers statistics, mode 2 makes and saves a palette from
// them, and mode 3 reuses it.
constexpr int32_t kTableBytes = 768;
// A used entry stands for the RGB_565 transparent colour when every channel is
// within one quantiser cell of it (8 levels, more than 565's rounding).
constexpr int32_t kColourKeyTolerance = 8;

bool alphaMode(const AGIFEncHandle* handle) { return handle->transparent != KAVRO_AGIF_TRANSPARENT_NONE && handle->transparent != KAVRO_AGIF_TRANSPARENT_AUTO; }

// Modes 2 and 3 allocate nothing, so this check fails them when no mode 1 frame has set up the
// statistics.
bool keptStatisticsPresent(const AGIFEncHandle* handle) {
    for (void* moments : handle->globalMoments) {
        if (moments == nullptr) return false;
    }
    return handle->globalTagTable != nullptr;
}

// Global-palette mode 1 keeps statistics over frames in the handle.
bool allocateKeptStatistics(AGIFEncHandle* handle) {
    size_t sizes[5] = {sizeof(float), sizeof(int64_t), sizeof(int64_t), sizeof(int64_t), sizeof(int64_t)};
    for (int i = 0; i < 5; ++i) {
        // Arrays that exist are kept with their contents, since the statistics add up over frames.
        // Only new ones are zeroed, and a call after a partial failure fills in what is lacking.
        if (handle->globalMoments[i] != nullptr) continue;
        handle->globalMoments[i] = KAVROFENK_OsMalloc(sizes[i] * kWuCells);
        if (handle->globalMoments[i] == nullptr) {
            KAGIF_LOG_FAIL();
            return false;
        }
        std::memset(handle->globalMoments[i], 0, sizes[i] * kWuCells);
    }
    if (handle->globalTagTable == nullptr) {
        handle->globalTagTable = static_cast<uint8_t*>(KAVROFENK_OsMalloc(kWuCells));
        if (handle->globalTagTable == nullptr) return false;
        std::memset(handle->globalTagTable, 0, kWuCells);
    }
    return true;
}

bool attachGlobalPalette(AGIFEncHandle* handle, WuQuantCtx* record, int32_t mode) {
    if (mode == 1 && !allocateKeptStatistics(handle)) return false;
    if (!keptStatisticsPresent(handle)) {
        KAGIF_LOG_FAIL();
        return false;
    }
    // The record borrows these arrays and the handle keeps them. The order matches the element
    // sizes in allocateKeptStatistics: floats in slot 0, 64-bit integers in slots 1 to 4.
    record->keptM2 = static_cast<float*>(handle->globalMoments[0]);
    record->keptWt = static_cast<int64_t*>(handle->globalMoments[1]);
    record->keptMr = static_cast<int64_t*>(handle->globalMoments[2]);
    record->keptMg = static_cast<int64_t*>(handle->globalMoments[3]);
    record->keptMb = static_cast<int64_t*>(handle->globalMoments[4]);
    record->keptTag = handle->globalTagTable;
    if (mode == 3) {
        std::memcpy(record->paletteR, handle->savedPaletteRed, 256);
        std::memcpy(record->paletteG, handle->savedPaletteGreen, 256);
        std::memcpy(record->paletteB, handle->savedPaletteBlue, 256);
    }
    return true;
}

// 255 quantised colours; entry 255 holds what the written table will show
// there (the key colour, or zeros), so the table can be read at every index.
bool buildColourTable(AGIFEncHandle* handle, const WuQuantCtx* record) {
    auto* table = static_cast<uint8_t*>(KAVROFENK_OsMalloc(kTableBytes));
    if (table == nullptr) {
        KAGIF_LOG_FAIL();
        return false;
    }
    // Entries past boxCount must read as black, because updateOnScreenPixels can look up any index
    // from 0 to 255.
    std::memset(table, 0, kTableBytes);
    for (int32_t i = 0; i < record->boxCount; ++i) {
        table[3 * i] = record->paletteR[i];
        table[3 * i + 1] = record->paletteG[i];
        table[3 * i + 2] = record->paletteB[i];
    }
    // Offset 765 is 3 * 255, the last entry. Without a key cell keyColour leaves the bytes alone
    // and the zeros stay.
    kavro_agif::keyColour(handle->keyCell, table + 765);
    handle->colourTable = table;
    // The byte count covers the quantised colours only. With 200 boxes it is 600, and writePalette
    // adds the padding and the key colour itself.
    handle->colourTableBytes = record->boxCount * 3;
    return true;
}

void writeIndices(AGIFEncHandle* handle, const uint8_t* quantised, int32_t format, int32_t transparentIndex) {
    int32_t n = handle->frameWidth * handle->frameHeight;
    uint8_t* indices = handle->indexPixels;
    std::memset(handle->entryUsed, 0, sizeof handle->entryUsed);
    if (alphaMode(handle) && format == KAVRO_AGIF_FORMAT_RGBA_8888) {
        // Pixels of alpha 0 are transparent; no opaque pixel takes that index.
        const uint8_t* caller = handle->callerPixels;
        uint8_t ti = static_cast<uint8_t>(transparentIndex);
        // An opaque pixel that was given the transparent index moves to a neighbouring entry: 254
        // when the index is 255, and 1 when it is 0, where subtracting would wrap.
        uint8_t substitute = static_cast<uint8_t>(transparentIndex == 0 ? 1 : transparentIndex - 1);
        for (int32_t i = 0; i < n; ++i) {
            uint8_t v = quantised[i];
            if (caller[4 * static_cast<size_t>(i) + 3] == 0) {
                indices[i] = ti;
                continue;
            }
            if (v == ti) v = substitute;
            indices[i] = v;
            // Only opaque pixels mark their entry as used; the transparent index stays unmarked on
            // this path.
            handle->entryUsed[v] = 1;
        }
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        indices[i] = quantised[i];
        handle->entryUsed[quantised[i]] = 1;
    }
}

// RGB_565 colour mode: the used entry closest to the transparent colour, when it
// stands for that colour; otherwise an index no pixel uses (nothing transparent).
int32_t colourKeyIndex(AGIFEncHandle* handle, int32_t unusedIndex) {
    int32_t closest = findClosest(handle, handle->transparent);
    // findClosest may return an entry beyond the quantised colours or one that no pixel has.
    // Making such an entry transparent would have no effect, so the unused index is returned
    // instead.
    if (closest < 0 || closest >= handle->colourTableBytes / 3 || !handle->entryUsed[closest]) return unusedIndex;
    const uint8_t* entry = handle->colourTable + 3 * closest;
    int32_t r = (handle->transparent >> 16) & 255;
    int32_t g = (handle->transparent >> 8) & 255;
    int32_t b = handle->transparent & 255;
    // The key is packed as 0xRRGGBB. For a red of 255 an entry with 248 differs by 7 and passes,
    // while 247 differs by 8 and fails; all three channels must pass.
    if (std::abs(r - entry[0]) < kColourKeyTolerance && std::abs(g - entry[1]) < kColourKeyTolerance &&
        std::abs(b - entry[2]) < kColourKeyTolerance) {
        return closest;
    }
    return unusedIndex;
}

// An early return needs no clean-up here, because analyzeWuPixels releases the record and the
// analysis pixels on success and failure alike.
bool analyzeWith(AGIFEncHandle* handle, WuQuantCtx* record, int32_t format) {
    int32_t n = handle->frameWidth * handle->frameHeight;
    if (!initWuQuant(record, handle->frameWidth, handle->frameHeight, handle->analysisPixels)) return false;
    int32_t mode = handle->globalPaletteMode;
    if (mode < 0 || mode > 3) mode = 0;  // unknown modes work frame by frame
    if (mode != 0 && !attachGlobalPalette(handle, record, mode)) return false;
    record->globalPaletteMode = mode;
    record->threshold = handle->threshold;
    if (!makeIndexBuffer(record)) {
        KAGIF_LOG_FAIL();
        return false;
    }
    bool automatic = handle->transparent == KAVRO_AGIF_TRANSPARENT_AUTO;
    if (automatic) {
        // Needs the cell indices that makeIndexBuffer has just filled, and must come before the
        // quantiser, which works on the repainted pixels. The first frame gets a key cell but no
        // repainting, as nothing is on screen yet.
        selectTR565(record, handle, n);
        if (!handle->firstFrame && !makeTransPixelAndIndex(record, handle, n)) return false;
    }
    record->dither = handle->dither;
    record->afterFirstFrame = automatic && !handle->firstFrame ? 1 : 0;
    record->canvas = handle->canvas;
    record->canvasWidth = handle->canvasWidth;
    record->canvasHeight = handle->canvasHeight;
    record->transparencyMode = handle->transparent;
    record->screenWidth = handle->globalWidth;
    record->screenHeight = handle->globalHeight;
    record->frameX = handle->frameLeft;
    record->frameY = handle->frameTop;
    uint8_t* quantised = WuQuantizer(record, handle->transPair);
    // Tested before the null check, so a null result is no failure in this mode. No colour table
    // or indices are built and the canvas is not touched.
    if (mode == 1) return true;  // the frame only adds to the kept statistics
    if (quantised == nullptr) {
        KAGIF_LOG_FAIL();
        return false;
    }
    if (mode == 2) {
        std::memcpy(handle->savedPaletteRed, record->paletteR, 256);
        std::memcpy(handle->savedPaletteGreen, record->paletteG, 256);
        std::memcpy(handle->savedPaletteBlue, record->paletteB, 256);
        // The mode moves on by itself, so the next frame loads the palette saved here.
        handle->globalPaletteMode = 3;
    }
    if (automatic) {
        handle->transparentIndex = record->keyIndex;
        // Snapping changes the record's palette, so it has to run before buildColourTable copies
        // it. The palette saved for mode 3 was taken earlier and keeps the unsnapped colours.
        if (handle->transPair && !handle->firstFrame) snapTransPairPalette(record, handle);
    }
    if (!buildColourTable(handle, record)) return false;
    // Has to be set before writeIndices, which gives this index to pixels of alpha 0 and moves
    // opaque pixels off it.
    if (alphaMode(handle)) handle->transparentIndex = record->keyIndex;
    writeIndices(handle, quantised, format, handle->transparentIndex);
    // Runs last in automatic mode because it reads both the colour table and the indices. The next
    // frame is compared with these quantised colours, not with the source pixels.
    if (automatic && !updateOnScreenPixels(handle, handle->firstFrame)) {
        KAGIF_LOG_FAIL();
        return false;
    }
    if (format == KAVRO_AGIF_FORMAT_RGB_565 && alphaMode(handle)) {
        // Comes after writeIndices, since it relies on the entryUsed marks made there, and
        // replaces the index set above.
        handle->transparentIndex = colourKeyIndex(handle, record->keyIndex);
    }
    return true;
}

}  // namespace

namespace kavro_agif {
int32_t analyzeWuPixels(AGIFEncHandle* handle, int32_t format) {
    auto* record = static_cast<WuQuantCtx*>(KAVROFENK_OsMalloc(sizeof(WuQuantCtx)));
    if (record == nullptr) {
        KAGIF_LOG_ALLOC(static_cast<int64_t>(sizeof(WuQuantCtx)));
        return 0;
    }
    bool ok = analyzeWith(handle, record, format);
    // The tag table copy kept for the palette snapping is the frame's own
    // (the global-palette table stays with the handle).
    if (record->keptTag != handle->globalTagTable) KAVROFENK_OsFree(record->keptTag);
    destroyWuQuant(record);
    KAVROFENK_OsFree(record);
    // analysisPixels may be the same buffer as framePixels; then it is not freed here. The pointer
    // is cleared either way, so it cannot be freed twice through the handle.
    if (handle->analysisPixels != handle->framePixels) KAVROFENK_OsFree(handle->analysisPixels);
    handle->analysisPixels = nullptr;
    if (!ok) return 0;
    // The depth of 8 goes to the LZW compressor, and size bits of 7 stand for 2^(7+1) = 256 table
    // entries in the written blocks.
    handle->colourDepth = 8;
    handle->paletteSizeBits = 7;
    return 1;
}
}  // namespace kavro_agif
