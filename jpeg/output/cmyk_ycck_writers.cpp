// Full-size row writers of four-component images: CMYK and YCCK pixels converted to
// RGB and laid out in RGB565, RGBA8888, BGRA8888, I420 or NV21.
#include "jpeg/output/rgb_family.h"

using namespace kavro_output;

namespace {

// Converts pixel j of the four rows, every component from the same column.
template <class Convert>
void writeFourComponentRow(JpegDecoder* d, const uint8_t* c0, const uint8_t* c1, const uint8_t* c2,
                           const uint8_t* c3, int32_t width, Convert convert) {
    const int32_t n = width > 0 ? width : 0;
    const uint32_t f = d->outputFormat;
    const FormatWriters* row = formatWriters(f);
    if (row != nullptr && row->fourFullSize) {
        const int32_t x = cmykFullSizeStart(d);
        const uint8_t *p0 = c0 + x, *p1 = c1 + x, *p2 = c2 + x, *p3 = c3 + x;
        auto rgb = [&](int32_t j, int c[3]) { convert(p0[j], p1[j], p2[j], p3[j], c); };
        if (f == kI420 || f == kNv21) writeYuvFromRgb(d, n, rgb);
        else writePackedRgbRow(d, n, rgb);
    }
    d->outputRowCounter += 1;
}

}  // namespace

extern "C" {

void FENKJ_CMYKWriteOutput1to1(JpegDecoder* d, const uint8_t* c, const uint8_t* m, const uint8_t* y,
                               const uint8_t* k, int32_t width) {
    writeFourComponentRow(d, c, m, y, k, width, [](int cc, int mm, int yy, int kk, int rgb[3]) {
        cmykToRgb(cc, mm, yy, kk, rgb);
    });
}

void FENKJ_YCCKWriteOutput1to1(JpegDecoder* d, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                               const uint8_t* k, int32_t width) {
    const uint8_t* range = d->rangeLimit;
    writeFourComponentRow(d, y, cb, cr, k, width, [range](int yy, int b, int r, int kk, int rgb[3]) {
        ycckToRgb(range, yy, b, r, kk, rgb);
    });
}

}  // extern "C"
