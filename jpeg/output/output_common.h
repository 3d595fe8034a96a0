// Pieces shared by the output stage: the YCbCr-to-RGB conversion, the pixel layouts of
// the packed formats, the region column masks and the geometry the resampling
// drivers work in.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "jpeg/output/output.h"
#include "jpeg/output/output_dsp.h"

namespace kavro_output {

// Short names of the public output formats (kavrofenk.h) inside the writers.
enum : uint32_t {
    kRgb565 = KAVROFENK_FORMAT_RGB565,
    kI420 = KAVROFENK_FORMAT_I420,
    kYuv422p = KAVROFENK_FORMAT_YUV422P,
    kGray = KAVROFENK_FORMAT_GRAY8,
    kArgb = KAVROFENK_FORMAT_ARGB,
    kRgba = KAVROFENK_FORMAT_RGBA8888,
    kBgra = KAVROFENK_FORMAT_BGRA8888,
    kRgb565b = KAVROFENK_FORMAT_RGB565B,
    kYuv440p = KAVROFENK_FORMAT_YUV440P,
    kYuv444p = KAVROFENK_FORMAT_YUV444P,
    kYuyv = KAVROFENK_FORMAT_YUYV,
    kNv21 = KAVROFENK_FORMAT_NV21,
    kNv12 = KAVROFENK_FORMAT_NV12
};

// A region column mask; an index outside the table reads as mask 0.
inline int32_t regionXMask(int32_t index) {
    return index >= 0 && index < FENKJ_REGION_XMASK_ENTRIES ? FENKJ_RegionXMaskTbl[index] : 0;
}

// The mask index of a region decode from a map, by sample size: the rows of 1/2 to
// 1/8 start at the scale's alignment, those of the DC-only 1/16 to 1/64 decoders at x
// with bit 0 cleared (index 0; the table's entries from 16 on are the full-size
// layouts' four-MCU masks, not sample sizes).
inline int32_t mapXMaskIndex(int32_t sampleSize) { return sampleSize <= 8 ? sampleSize : 0; }

// The three chroma offsets of one Cb, Cr pair (16 fraction bits, floored):
//   R: (91881 cr') >> 16, G: (-22554 cb' - 46802 cr') >> 16, B: (116130 cb') >> 16
// with cb' = Cb - 128 and cr' = Cr - 128, read from tables of the products so that a
// pixel costs table reads instead of multiplications. The offsets are pointer-sized:
// they index the range table directly, without a widening per look-up.
struct ChromaTerms {
    ptrdiff_t r, g, b;
};
struct ChromaTables {
    ptrdiff_t rCr[256], gCb[256], gCr[256], bCb[256];
};
constexpr ChromaTables makeChromaTables() {
    ChromaTables t{};
    for (int i = 0; i < 256; ++i) {
        int32_t c = i - 128;
        t.rCr[i] = (91881 * c) >> 16;
        t.gCb[i] = -22554 * c;
        t.gCr[i] = -46802 * c;
        t.bCb[i] = (116130 * c) >> 16;
    }
    return t;
}
inline constexpr ChromaTables kChromaTables = makeChromaTables();
inline ChromaTerms chromaTerms(int cb, int cr) {
    // The G sum stays within +-2^24, so the pointer-sized shift floors as a 32-bit one would.
    return {kChromaTables.rCr[cr], (kChromaTables.gCb[cb] + kChromaTables.gCr[cr]) >> 16, kChromaTables.bCb[cb]};
}

// Pixel layouts of the packed formats. `unit` is the byte size of one pixelStep,
// `bytes` the size of a pixel, `index` the layout's place in the kernel tables.
struct Rgb565 {
    static constexpr int index = kPackRgb565;
    static constexpr int unit = 2;
    static constexpr int bytes = 2;
    static void store(uint8_t* p, int r, int g, int b) {
        uint16_t v = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
        memcpy(p, &v, 2);
    }
};
// The 32-bit layouts as one store of four bytes in memory order.
inline void store4(uint8_t* p, uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v = b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
    memcpy(p, &v, 4);
#else
    p[0] = static_cast<uint8_t>(b0);
    p[1] = static_cast<uint8_t>(b1);
    p[2] = static_cast<uint8_t>(b2);
    p[3] = static_cast<uint8_t>(b3);
#endif
}
struct Rgba8888 {
    static constexpr int index = kPackRgba8888;
    static constexpr int unit = 1;
    static constexpr int bytes = 4;
    static void store(uint8_t* p, int r, int g, int b) { store4(p, r, g, b, 255); }
};
struct Bgra8888 {
    static constexpr int index = kPackBgra8888;
    static constexpr int unit = 1;
    static constexpr int bytes = 4;
    static void store(uint8_t* p, int r, int g, int b) { store4(p, b, g, r, 255); }
};
struct Argb8888 {
    static constexpr int index = kPackArgb8888;
    static constexpr int unit = 1;
    static constexpr int bytes = 4;
    static void store(uint8_t* p, int r, int g, int b) { store4(p, 255, r, g, b); }
};

// Converts and stores one pixel through the range table.
template <class Layout>
inline void storeYcc(uint8_t* p, const uint8_t* range, int y, const ChromaTerms& c) {
    const uint8_t* level = range + y;
    Layout::store(p, level[c.r], level[c.g], level[c.b]);
}

// Byte distance between pixels of a row for a packed layout.
template <class Layout>
inline ptrdiff_t pixelBytes(const JpegDecoder* d) {
    return static_cast<ptrdiff_t>(d->pixelStep) * Layout::unit;
}

// Calls fn with the layout tag of a packed format; false for other formats.
template <class Fn>
inline bool withPackedLayout(uint32_t format, Fn&& fn) {
    switch (format) {
        case kRgb565: fn(Rgb565()); return true;
        case kRgba: fn(Rgba8888()); return true;
        case kBgra: fn(Bgra8888()); return true;
        case kArgb: fn(Argb8888()); return true;
        default: return false;
    }
}

// The accumulator reading of one PackedAccumRow word.
inline int accumY(uint32_t w) { return static_cast<int>(w >> 22); }
inline int accumCb(uint32_t w) { return static_cast<int>((w >> 12) & 255); }
inline int accumCr(uint32_t w) { return static_cast<int>((w >> 2) & 255); }

// Pixels per row of the planar, gray and YUYV layouts: the region's width in a region
// decode (the caller sizes its buffer by the region), else the requested width.
inline int32_t planePitch(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    return ctx != nullptr && ctx->regionMode != 0 ? ctx->regionWidth : d->requestedWidth;
}

// 2 x planePitch bytes raised to a multiple of 4: the YUYV row pitch.
inline ptrdiff_t yuyvPitch(const JpegDecoder* d) {
    int64_t b = 2 * static_cast<int64_t>(planePitch(d));
    return static_cast<ptrdiff_t>((b + 3) & ~static_cast<int64_t>(3));
}

// Advances of the interleaved chroma plane (NV21/NV12) and of the half-width planes.
inline ptrdiff_t nvChromaPitch(int32_t rowStep) { return static_cast<ptrdiff_t>((static_cast<int64_t>(rowStep) + 1) & ~static_cast<int64_t>(1)); }
inline ptrdiff_t halfPitch(int32_t rowStep) { return static_cast<ptrdiff_t>((static_cast<int64_t>(rowStep) + 1) >> 1); }

// The part of the decoded image a resampling driver maps onto the destination: a
// span of sw x sh samples from column x0, row y0 onto tw x th pixels. Without a cover
// crop it is the whole decoded image onto the whole output.
struct Span {
    int32_t sw, sh, tw, th, x0, y0;
    bool valid;
};
Span resampleSpan(const JpegDecoder* d);

// Pixels a driver may write into one destination row: the target width, and in a
// region decode at most the region's width.
int32_t destinationWidth(const JpegDecoder* d, int32_t targetWidth);

// Where a resampled region window without a map starts reading its decoded rows,
// which the band engines of the reduced scales place from x with the scale's
// alignment bits cleared (x read as a decoded column): the window's first source
// column of the whole picture's grid, x Sw / Tw (the same columns as the whole
// decode when the ratio is whole), less that start. `fallback` elsewhere.
int32_t resampledWindowColumn(const JpegDecoder* d, int32_t fallback);

// A progressive window from a region map below an eighth: its rows are decoded at
// eighth scale from column (x f) with bit 0 cleared (f = sample size / 8) and averaged
// four-point with the whole picture's grid, as the whole decode of that scale is.
bool resampledMapWindow(const JpegDecoder* d);

// Rows the colour drivers may write in all: the destination's height (a region's
// height in a region decode), never more than the output row limit.
uint32_t destinationRows(const JpegDecoder* d);

// Pixels of a full-size region row that lie inside the decoded picture: in a region
// decode the region's width, less the columns a region reaching past the picture's
// right edge asks for (the picture has none there, and the writers must not read
// them); the width as it stands otherwise.
int32_t regionColumnsInPicture(const JpegDecoder* d);

// Readable samples of every colour-buffer row from column `start` on (0 when none).
int32_t readableSamples(const JpegDecoder* d, int32_t start);

// The sample rows of the current source row (Y, Cb, Cr) in the upsampler's buffers.
struct SourceRow {
    const uint8_t* c0;
    const uint8_t* c1;
    const uint8_t* c2;
};
inline SourceRow sourceRow(const JpegDecoder* d, uint32_t i) {
    const Upsampler* up = d->upsampler;
    int32_t r = up->nextRowOut + static_cast<int32_t>(i);
    SourceRow s;
    s.c0 = up->colorBuf[0][r];
    s.c1 = d->componentCount >= 3 ? up->colorBuf[1][r] : s.c0;
    s.c2 = d->componentCount >= 3 ? up->colorBuf[2][r] : s.c0;
    return s;
}

// The first column of a full-size gray row in a region decode (gray_writers.cpp).
int32_t grayRowStart(const JpegDecoder* d);
int32_t wholeMcuGroupMask(const JpegDecoder* d);

// The first column the 1:1 writers of a region decode without a map read in a
// decoded row: the gray rule above, or for YCbCr (x AND the mask) plus x's bit 0.
int32_t regionRowStart(const JpegDecoder* d);

// What the output set-up decides about a decode's formats (output_formats.cpp, from
// the writer table of output_formats.h).
bool directFamilyWrites(uint32_t layout, uint32_t format);
bool colorPathWrites(const JpegDecoder* d);

}  // namespace kavro_output
