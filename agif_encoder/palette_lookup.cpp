// Colour look-ups in the frame's palette, and a packed-colour helper.
#include "agif_encoder/frame_pipeline.h"
#include "agif_encoder/handle_ops.h"

#include <cstdlib>

namespace {
// Both palette searches scan the table linearly, three bytes per entry, up to the count worked out
// here; leftover bytes are ignored, so 10 bytes give 3 entries. They differ in distance measure,
// in which entries they skip and in how they settle ties. The packed-colour helper uses neither
// the palette nor the handle.
int32_t tableEntries(const AGIFEncHandle* handle) {
    int32_t entries = handle->colourTableBytes / 3;
    return entries > 256 ? 256 : entries;
}
}  // namespace

extern "C" int32_t findClosest(AGIFEncHandle* handle, int32_t colour) {
    if (handle == nullptr || handle->colourTable == nullptr) return -1;
    if (handle->colourTableBytes < 1) return 0;
    int32_t r = (colour >> 16) & 255;
    int32_t g = (colour >> 8) & 255;
    int32_t b = colour & 255;
    // Above the largest possible squared distance, 3 * 255 * 255 = 195075, so the first used entry
    // is always accepted.
    int32_t best = 16777216;
    int32_t result = 0;
    const uint8_t* table = handle->colourTable;
    for (int32_t i = 0, n = tableEntries(handle); i < n; ++i) {
        int32_t dr = r - table[3 * i], dg = g - table[3 * i + 1], db = b - table[3 * i + 2];
        int32_t distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index on a tie; with no used entry the result
        // stays 0.
        if (handle->entryUsed[i] && distance < best) {
            best = distance;
            result = i;
        }
    }
    return result;
}

extern "C" int32_t findColor(AGIFEncHandle* handle, const uint8_t* rgb) {
    if (handle == nullptr || rgb == nullptr || handle->colourTable == nullptr) return -1;
    int32_t excluded = -1;
    if (handle->transparent != KAVRO_AGIF_TRANSPARENT_NONE) {
        uint32_t key = static_cast<uint32_t>(handle->transparent);
        // The key holds red in its top byte and its low byte is ignored: 0x11223300 matches 0x11,
        // 0x22, 0x33.
        if (rgb[0] == ((key >> 24) & 255) && rgb[1] == ((key >> 16) & 255) && rgb[2] == ((key >> 8) & 255)) {
            return handle->transparentIndex;
        }
        // Any other colour must not land on the transparent slot, or the pixel would vanish.
        excluded = handle->transparentIndex;
    }
    int32_t best = 195075;
    int32_t result = 0;
    const uint8_t* table = handle->colourTable;
    for (int32_t i = 0, n = tableEntries(handle); i < n; ++i) {
        if (i == excluded) continue;
        int32_t distance = std::abs(rgb[0] - table[3 * i]) + std::abs(rgb[1] - table[3 * i + 1]) +
                           std::abs(rgb[2] - table[3 * i + 2]);
        // On a tie the last entry wins, unlike findClosest: distances 5, 3, 3 give index 2.
        if (distance <= best) {
            best = distance;
            result = i;
        }
    }
    return result;
}

extern "C" int32_t* getImageData(uintptr_t unused, const uint8_t* bytes, int32_t count, int32_t width,
                                 int32_t height) {
    (void)unused;
    int64_t pixels = static_cast<int64_t>(width) * height;
    int64_t m = pixels < count ? pixels : count;  // count: the colour triples `bytes` holds
    if (bytes == nullptr || m < 1 || m > INT32_MAX / 4) return nullptr;
    int32_t* out = KavroIntArraySet(static_cast<int32_t>(m));
    if (out == nullptr) return nullptr;
    uint32_t sum = 0;  // a running sum; it wraps rather than overflow
    for (int64_t i = 0; i < m; ++i) {
        // Each output includes all earlier pixels: 0,0,1 then 0,0,2 gives 1, then 3.
        sum += (static_cast<uint32_t>(bytes[3 * i]) << 16) + (static_cast<uint32_t>(bytes[3 * i + 1]) << 8) +
               bytes[3 * i + 2];
        out[i] = static_cast<int32_t>(sum);
    }
    return out;
}
