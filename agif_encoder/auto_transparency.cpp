// Automatic inter-frame transparency. The canvas mirrors what a viewer shows
// after each frame; a new frame's pixels that match it (every channel closer
// than the threshold) are repainted with a key colour that is the only colour
// of its quantiser cell, so the quantiser maps them to the reserved index 255
// and the previous frame shows through.
#include "agif_encoder/auto_transparency.h"

#include "agif_encoder/encoder_log.h"
#include "agif_encoder/handle_ops.h"
#include "agif_encoder/quantizers/wu_quantizer.h"

#include <kavrofenk_os.h>

#include <cstdlib>
#include <cstring>

bool kavro_agif::keyColour(int32_t cell, uint8_t rgb[3]) {
    if (cell == kKeyCellMagenta) {
        rgb[0] = 255, rgb[1] = 0, rgb[2] = 192;
        return true;
    }
    if (cell == kKeyCellOlive) {
        rgb[0] = 128, rgb[1] = 128, rgb[2] = 0;
        return true;
    }
    return false;
}

namespace {

using kavro_agif::keyColour;
using kavro_agif::kKeyCellMagenta;
using kavro_agif::kKeyCellOlive;

constexpr int32_t kSnapTolerance = 8;

// Calls fn(frame pixel index, canvas pixel) for every pixel of the frame that
// lies on the canvas.
template <typename Fn>
void forEachOnCanvas(const AGIFEncHandle* handle, Fn fn) {
    int32_t x0, y0, x1, y1;
    if (!canvasFrameRect(handle, &x0, &y0, &x1, &y1)) return;
    for (int32_t cy = y0; cy < y1; ++cy) {
        size_t frameRow = static_cast<size_t>(cy - handle->frameTop) * static_cast<size_t>(handle->frameWidth);
        uint8_t* canvasRow = handle->canvas + static_cast<size_t>(cy) * static_cast<size_t>(handle->canvasWidth) * 4;
        for (int32_t cx = x0; cx < x1; ++cx) {
            fn(frameRow + static_cast<size_t>(cx - handle->frameLeft), canvasRow + static_cast<size_t>(cx) * 4);
        }
    }
}

// A pixel counts as unchanged when every channel is closer to the canvas than
// the threshold's low byte.
inline bool unchanged(const uint8_t* pixel, const uint8_t* canvas, int32_t limit) {
    return std::abs(pixel[0] - canvas[0]) < limit && std::abs(pixel[1] - canvas[1]) < limit &&
           std::abs(pixel[2] - canvas[2]) < limit;
}

// True when no pixel of the cell has an alpha other than 255.
bool cellUsable(const WuQuantCtx* record, int32_t cell, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (record->cellIndices[i] == cell && record->pixels[4 * static_cast<size_t>(i) + 3] != 255) return false;
    }
    return true;
}

}  // namespace

extern "C" void selectTR565(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount) {
    int32_t n = pixelCount < record->pixelCount ? pixelCount : record->pixelCount;
    handle->keyCell = kKeyCellMagenta;
    if (n <= 0 || cellUsable(record, kKeyCellMagenta, n)) {
        record->keyCell = kKeyCellMagenta;
        return;
    }
    handle->keyCell = kKeyCellOlive;
    if (cellUsable(record, kKeyCellOlive, n)) {
        record->keyCell = kKeyCellOlive;
        return;
    }
    handle->keyCell = 0;  // no key colour: the frame is encoded whole
    record->keyCell = 0;
}

extern "C" int32_t makeTransPixelAndIndex(WuQuantCtx* record, AGIFEncHandle* handle, int32_t pixelCount) {
    uint8_t key[3];
    if (!keyColour(handle->keyCell, key)) return 1;
    int32_t n = pixelCount < record->pixelCount ? pixelCount : record->pixelCount;
    if (n <= 0) return 1;
    if (record->keyMask == nullptr) {
        record->keyMask = static_cast<uint8_t*>(KAVROFENK_OsMalloc(static_cast<size_t>(n)));
        if (record->keyMask == nullptr) {
            KAGIF_LOG_ALLOC(n);
            return 0;
        }
    }
    std::memset(record->keyMask, 0, static_cast<size_t>(n));
    const int32_t limit = handle->threshold & 0xFF;
    const uint16_t cell = static_cast<uint16_t>(handle->keyCell);
    forEachOnCanvas(handle, [&](size_t i, const uint8_t* screen) {
        uint8_t* pixel = record->pixels + 4 * i;
        // Only what is really on screen can show through: a canvas pixel no
        // frame has painted yet shows nothing.
        if (screen[3] != 255 || !unchanged(pixel, screen, limit)) return;
        pixel[0] = key[0], pixel[1] = key[1], pixel[2] = key[2];
        record->cellIndices[i] = cell;
        record->keyMask[i] = 1;
    });
    return 1;
}

extern "C" void snapTransPairPalette(WuQuantCtx* record, AGIFEncHandle* handle) {
    const int32_t k = handle->keyCell == kKeyCellMagenta || handle->keyCell == kKeyCellOlive ? handle->keyCell : 0;
    const uint8_t* tag = record->keptTag;
    if (tag == nullptr || k == 0) return;
    forEachOnCanvas(handle, [&](size_t i, const uint8_t* c) {
        if (record->cellIndices[i] != k) return;
        uint8_t entry = tag[wuCellOf(c[0], c[1], c[2])];
        if (std::abs(c[0] - record->paletteR[entry]) < kSnapTolerance &&
            std::abs(c[1] - record->paletteG[entry]) < kSnapTolerance &&
            std::abs(c[2] - record->paletteB[entry]) < kSnapTolerance) {
            record->paletteR[entry] = c[0];
            record->paletteG[entry] = c[1];
            record->paletteB[entry] = c[2];
        }
    });
}

extern "C" int32_t updateOnScreenPixels(AGIFEncHandle* handle, int32_t firstFrame) {
    if (firstFrame) {
        if (!ensureCanvas(handle, 0)) return 0;  // logged there
    } else if (handle->canvas == nullptr) {
        return 0;
    }
    if (handle->colourTable == nullptr || handle->indexPixels == nullptr) return 0;
    // Every colour table the analysis makes has room for 256 entries.
    const uint8_t* table = handle->colourTable;
    const uint8_t* indices = handle->indexPixels;
    const int32_t transparent = handle->transparentIndex & 0xFF;
    forEachOnCanvas(handle, [&](size_t i, uint8_t* screen) {
        int32_t index = indices[i];
        if (!firstFrame && index == transparent) return;  // the previous frame stays on screen
        std::memcpy(screen, table + 3 * index, 3);
        screen[3] = 255;
    });
    return 1;
}

extern "C" void makePixelsTransparent(AGIFEncHandle* handle, int32_t pixelCount) {
    if (handle == nullptr || handle->framePixels == nullptr || !handle->framePixelsOwned) return;
    int64_t n = static_cast<int64_t>(handle->frameWidth) * handle->frameHeight;
    if (pixelCount < n) n = pixelCount;
    const int32_t limit = handle->threshold & 0xFF;
    const uint8_t ceiling = static_cast<uint8_t>(255 - limit);
    const bool atOrigin = handle->frameLeft == 0 && handle->frameTop == 0;
    forEachOnCanvas(handle, [&](size_t i, const uint8_t* screen) {
        if (static_cast<int64_t>(i) >= n) return;
        uint8_t* pixel = handle->framePixels + 4 * i;
        if (unchanged(pixel, screen, limit) && (atOrigin || screen[3] != 0)) {
            pixel[0] = pixel[1] = pixel[2] = 255;
        } else if (pixel[0] > ceiling && pixel[1] > ceiling && pixel[2] > ceiling) {
            pixel[0] = pixel[1] = pixel[2] = ceiling;  // no frame colour stays white
        }
    });
}
