// The on-screen canvas: sized from the screen it mirrors, never walked past.
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/handle_ops.h"

#include <kavrofenk_os.h>

#include <algorithm>

namespace kavro_agif {
// Keeps one RGBA buffer the size of the screen and works out which part of a frame falls on it.
// sizeAcceptable bounds the byte count in 64-bit arithmetic, so 25000 by 25000, 2.5 billion bytes,
// is refused instead of wrapping. ensureCanvas has to succeed before canvasFrameRect can return a
// non-empty area.
bool sizeAcceptable(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= KAVRO_AGIF_MAX_SIDE && height <= KAVRO_AGIF_MAX_SIDE &&
           width * height * 4 <= INT32_MAX;
}
}  // namespace kavro_agif

extern "C" void effectiveScreenSize(const AGIFEncHandle* handle, int32_t* width, int32_t* height) {
    if (handle->globalWidth > 0 && handle->globalHeight > 0) {
        *width = handle->globalWidth;
        *height = handle->globalHeight;
    } else {
        *width = handle->frameWidth;
        *height = handle->frameHeight;
    }
}

// A canvas of the right size is reused with its pixels unless clear is set. A new one starts
// zeroed, and alpha 0 marks pixels no frame has painted yet.
extern "C" int32_t ensureCanvas(AGIFEncHandle* handle, int32_t clear) {
    int32_t width = 0;
    int32_t height = 0;
    effectiveScreenSize(handle, &width, &height);
    if (!kavro_agif::sizeAcceptable(width, height)) {
        KAGIF_LOG_FAIL();
        return 0;
    }
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    if (handle->canvas != nullptr && handle->canvasWidth == width && handle->canvasHeight == height) {
        if (clear) KAVROFENK_OsMemset(handle->canvas, 0, bytes);
        return 1;
    }
    KAVROFENK_OsFree(handle->canvas);
    // The sizes drop to 0 before the allocation, so a failure leaves a null canvas with no stale
    // dimensions beside it.
    handle->canvasWidth = 0;
    handle->canvasHeight = 0;
    handle->canvas = static_cast<uint8_t*>(KAVROFENK_OsMalloc(bytes));
    if (handle->canvas == nullptr) {
        KAGIF_LOG_ALLOC(static_cast<int64_t>(bytes));
        return 0;
    }
    KAVROFENK_OsMemset(handle->canvas, 0, bytes);
    handle->canvasWidth = width;
    handle->canvasHeight = height;
    return 1;
}

extern "C" int32_t canvasFrameRect(const AGIFEncHandle* handle, int32_t* x0, int32_t* y0, int32_t* x1,
                                   int32_t* y1) {
    *x0 = *y0 = *x1 = *y1 = 0;
    if (handle->canvas == nullptr) return 0;
    // 64-bit sums keep left + width from overflowing. A frame at left -10 with width 50 on a
    // canvas 320 wide gives x from 0 up to, but not including, 40.
    int64_t left = handle->frameLeft;
    int64_t top = handle->frameTop;
    int64_t right = left + handle->frameWidth;
    int64_t bottom = top + handle->frameHeight;
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, handle->canvasWidth);
    bottom = std::min<int64_t>(bottom, handle->canvasHeight);
    if (left >= right || top >= bottom) return 0;
    *x0 = static_cast<int32_t>(left);
    *y0 = static_cast<int32_t>(top);
    *x1 = static_cast<int32_t>(right);
    *y1 = static_cast<int32_t>(bottom);
    return 1;
}
