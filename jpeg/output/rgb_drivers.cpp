// Colour drivers of three-component RGB images: whole image, region, and output
// larger than the decoded span.
#include "jpeg/common/mode_capability.h"
#include "jpeg/output/rgb_family.h"

#include <iterator>

using namespace kavro_output;

namespace {

struct RgbFamily {
    static void write1to1(JpegDecoder* d, const FamilyRows& rows, int32_t w) {
        FENKJ_RGBWriteOutput1to1(d, rows.c[0], rows.c[1], rows.c[2], w);
    }
    static void pixel(const JpegDecoder*, const FamilyRows& rows, int32_t x, int rgb[3]) {
        rgb[0] = rows.c[0][x];
        rgb[1] = rows.c[1][x];
        rgb[2] = rows.c[2][x];
    }
    // The planes themselves, through the kernel record's row pass.
    static FourPointSource wholeSource(const JpegDecoder*, const FamilyRows& rows, int32_t x0) {
        return yccSource(rows.c[0] + x0, rows.c[1] + x0, rows.c[2] + x0);
    }
    static int32_t fullSizeReach(const JpegDecoder* d) { return rgbFullSizeStart(d); }
    // The resampled region rows start at the unmasked region column.
    static int32_t regionColumn(const JpegDecoder* d) { return d->decInfo->regionX; }
};

}  // namespace

extern "C" {

void FENKJ_DoRgbConvert(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    familyWholeDriver<RgbFamily>(d, rowCount);
}

void FENKJ_DoRgbConvert_Partial(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    familyRegionDriver<RgbFamily>(d, rowCount);
}

// Converts one source row into every target row whose points fall in it, in this one
// call. Each pass of the loop either writes a row and moves both pending points on
// by a source row's share, or ends the call, so the loop always ends.
void FENKJ_DoRgbUpscaleConvert(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    if (rowCount < 1) {
        d->checkpointRows[1] = d->checkpointRows[2] = 0;
        d->driverRepeat = 0;
        return;
    }
    const Span sp = resampleSpan(d);
    if (sp.valid && haveAccumRows(d)) {
        if (d->sourceRow == 0) startUpscaleTrackers(d, sp.sh, sp.th, sp.y0);
        const int32_t width = destinationWidth(d, sp.tw);
        const FourPointSource sample = RgbFamily::wholeSource(d, familyRows(d, 0), sp.x0);
        // A source row holds at most th / sh + 1 target rows.
        int64_t passes = static_cast<int64_t>(sp.th) / sp.sh + 2;
        while (upscaleRow(d, sp.sw, sp.tw, sp.sh, sp.th, sample,
                          [d, width](const uint32_t* done) { FENKJ_RGBWriteOutput(d, done, width); }) &&
               --passes > 0) {
        }
    }
    d->sourceRow += 1;
    d->driverRepeat = 0;
}

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kRgb[] = {routineAddress(&FENKJ_DoRgbConvert), routineAddress(&FENKJ_DoRgbConvert_Partial),
                            routineAddress(&FENKJ_DoRgbUpscaleConvert)};
}  // namespace

extern const ModeCapability kRgbColour = {"RGB colour conversion", true, kRgb, std::size(kRgb)};

}  // namespace kavro_jpeg
