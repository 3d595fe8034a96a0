/*
 * Builds reference pictures and region decodes that tests can compare byte for byte. A reference
 * comes from a fresh context that is opened, decoded once and destroyed inside the call, and a
 * rectangle can then be cut out of it. Region decodes instead run on a context the caller opened
 * and still owns afterwards, so one context can serve many rectangles. Failures come back as a
 * null context, an empty vector or a result code.
 */
#include "tests/jpeg/control/region_support.h"

#include <cstring>

namespace kavro_region_test {

const char* entryName(Entry e) {
    switch (e) {
        case Entry::Single: return "DecodeRegion";
        case Entry::TwoPart: return "PDecodeRegion";
        default: return "P2DecodeRegion";
    }
}

DecInfo* openContext(const std::vector<uint8_t>& jpeg, uint32_t format, bool map) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, map ? KAVROFENK_OPT_REGION_MODE : 0);
    if (ctx == nullptr) return nullptr;
    ImageInfo info;
    if (KAVROFENK_Parser(ctx, &info) != KAVROFENK_IMAGE_JPEG) {
        KAVROFENK_DestroyDecInfo(ctx);
        return nullptr;
    }
    // Any result but 1 counts as failure, so a caller that asked for a map never gets a context
    // without one.
    if (map && KAVROFENK_ScanHuffmanInfo(ctx) != 1) {
        KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
        return nullptr;
    }
    return ctx;
}

std::vector<uint8_t> wholePicture(const std::vector<uint8_t>& jpeg, uint32_t format, int sample, int* w, int* h,
                                  int mode) {
    DecInfo* ctx = openContext(jpeg, format, false);
    // *w and *h stay untouched here, but are already set if the decode itself fails. Sizes round
    // up: 401 pixels at sample 4 give (401 + 3) / 4 = 101.
    if (ctx == nullptr) return {};
    *w = scaledSize(ctx->imageWidth, sample);
    *h = scaledSize(ctx->imageHeight, sample);
    ctx->sampleSize = sample;
    ctx->decodeMode = mode;
    GuardedBuffer out(outputBytes(format, *w, *h));
    int r = KAVROFENK_DecodeJPEG(ctx, out.data(), *w, *h);
    KAVROFENK_DestroyDecInfo(ctx);
    if (r != 1) return {};
    return out.bytes();
}

std::vector<uint8_t> wholePictureOfSize(const std::vector<uint8_t>& jpeg, uint32_t format, int w, int h, int mode) {
    DecInfo* ctx = openContext(jpeg, format, false);
    if (ctx == nullptr) return {};
    ctx->decodeMode = mode;
    GuardedBuffer out(outputBytes(format, w, h));
    int r = KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    if (r != 1) return {};
    return out.bytes();
}

std::vector<uint8_t> crop(const std::vector<uint8_t>& picture, uint32_t format, int width, const Rect& r) {
    const size_t bpp = outputBytes(format, 1, 1);
    std::vector<uint8_t> out;
    out.reserve(bpp * r.w * r.h);
    for (int y = r.y; y < r.y + r.h; ++y) {
        // The rectangle must lie inside the picture, as nothing is clipped. With width 10, row 3
        // and r.x 2, the copy starts at pixel 32.
        const uint8_t* row = picture.data() + (static_cast<size_t>(y) * width + r.x) * bpp;
        out.insert(out.end(), row, row + bpp * r.w);
    }
    return out;
}

std::vector<uint8_t> decodeRegion(DecInfo* ctx, Entry entry, uint32_t format, int wholeW, int wholeH,
                                  const Rect& r, int sample, int* result) {
    GuardedBuffer out(outputBytes(format, r.w, r.h));
    switch (entry) {
        case Entry::Single:
            *result = KAVROFENK_DecodeRegion(ctx, out.data(), wholeW, wholeH, r.x, r.y, r.w, r.h, sample);
            break;
        case Entry::TwoPart:
            *result = KAVROFENK_PDecodeRegion(ctx, out.data(), wholeW, wholeH, r.x, r.y, r.w, r.h, sample);
            break;
        default:
            *result = KAVROFENK_P2DecodeRegion(ctx, out.data(), wholeW, wholeH, r.x, r.y, r.w, r.h, sample);
            break;
    }
    // The bytes are returned even when the decode failed, so callers must look at *result.
    return out.bytes();
}

Rect randomRect(std::mt19937& rng, int w, int h) {
    Rect r;
    const bool tall = h >= 64 && rng() % 3 == 0;
    // For h = 200 the remainder is 0 to 136, giving heights 64 to 200; the other branch gives 1 to
    // min(h, 63).
    r.h = tall ? 64 + static_cast<int>(rng() % static_cast<unsigned>(h - 63))
               : 1 + static_cast<int>(rng() % static_cast<unsigned>(h < 63 ? h : 63));
    r.w = 1 + static_cast<int>(rng() % static_cast<unsigned>(w));
    // The + 1 keeps the divisor at least 1 when the rectangle spans the full width, and lets it
    // touch the right edge.
    r.x = static_cast<int>(rng() % static_cast<unsigned>(w - r.w + 1));
    r.y = static_cast<int>(rng() % static_cast<unsigned>(h - r.h + 1));
    return r;
}

}  // namespace kavro_region_test
