// Colour drivers of four-component images, CMYK and YCCK: whole image and region,
// full size or through the four-point downscaler. Neither family enlarges: the
// output set-up refuses a target larger than the decoded span.
#include "jpeg/common/mode_capability.h"
#include "jpeg/output/rgb_family.h"

#include <iterator>

using namespace kavro_output;

namespace {

// Plugs the CMYK and YCCK conversions into the shared whole-image and region drivers. Two
// stateless structs supply what differs between the models: the full-size row writer, the
// conversion of one pixel and the start columns. Each exported entry point pairs one struct with
// one driver and ignores its row array argument. The entry point addresses then go into one
// capability record per model.
struct CmykFamily {
    static void write1to1(JpegDecoder* d, const FamilyRows& rows, int32_t w) {
        // The writer adds cmykFullSizeStart to the four pointers itself, and counts the row even
        // when the format has no four-component layout.
        FENKJ_CMYKWriteOutput1to1(d, rows.c[0], rows.c[1], rows.c[2], rows.c[3], w);
    }
    static void pixel(const JpegDecoder*, const FamilyRows& rows, int32_t x, int rgb[3]) {
        cmykToRgb(rows.c[0][x], rows.c[1][x], rows.c[2][x], rows.c[3][x], rgb);
    }
    static FamilySample<CmykFamily> wholeSource(const JpegDecoder* d, const FamilyRows& rows, int32_t x0) {
        return {d, rows, x0};
    }
    static int32_t fullSizeReach(const JpegDecoder* d) { return cmykFullSizeStart(d); }
    static int32_t regionColumn(const JpegDecoder* d) {
        const int64_t span = static_cast<int64_t>(d->snapshotInterval) * d->mcuWidth;
        // The mask below acts as a remainder only while the span is a power of two: 4 MCUs of 16
        // samples give 64, so column 100 becomes 36. A zero span would make the mask -1 and keep
        // the whole column.
        if (span <= 0) return 0;
        return static_cast<int32_t>(d->decInfo->regionX & (span - 1));
    }
};

struct YcckFamily {
    static void write1to1(JpegDecoder* d, const FamilyRows& rows, int32_t w) {
        FENKJ_YCCKWriteOutput1to1(d, rows.c[0], rows.c[1], rows.c[2], rows.c[3], w);
    }
    static void pixel(const JpegDecoder* d, const FamilyRows& rows, int32_t x, int rgb[3]) {
        ycckToRgb(d->rangeLimit, rows.c[0][x], rows.c[1][x], rows.c[2][x], rows.c[3][x], rgb);
    }
    static FamilySample<YcckFamily> wholeSource(const JpegDecoder* d, const FamilyRows& rows, int32_t x0) {
        return {d, rows, x0};
    }
    static int32_t fullSizeReach(const JpegDecoder* d) { return cmykFullSizeStart(d); }
    // Keeps the low five bits whatever the MCU width, so column 100 becomes 4.
    static int32_t regionColumn(const JpegDecoder* d) { return d->decInfo->regionX & 31; }
};

}  // namespace

extern "C" {

void FENKJ_DoCMYKToRgb(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    familyWholeDriver<CmykFamily>(d, rowCount);
}

void FENKJ_DoCMYKToRgb_Partial(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    familyRegionDriver<CmykFamily>(d, rowCount);
}

void FENKJ_DoYCCKToRgb(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    familyWholeDriver<YcckFamily>(d, rowCount);
}

void FENKJ_DoYCCKToRgb_Partial(JpegDecoder* d, uint8_t** /*outputRows*/, uint32_t rowCount) {
    familyRegionDriver<YcckFamily>(d, rowCount);
}

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kCmyk[] = {routineAddress(&FENKJ_DoCMYKToRgb), routineAddress(&FENKJ_DoCMYKToRgb_Partial)};
const void* const kYcck[] = {routineAddress(&FENKJ_DoYCCKToRgb), routineAddress(&FENKJ_DoYCCKToRgb_Partial)};
}  // namespace

// A namespace-scope const has internal linkage by default; extern makes the record linkable from
// other files.
extern const ModeCapability kCmykColour = {"CMYK colour conversion", true, kCmyk, std::size(kCmyk)};
extern const ModeCapability kYcckColour = {"YCCK colour conversion", true, kYcck, std::size(kYcck)};

}  // namespace kavro_jpeg
