// Which writer lays out which output format (the table of output_formats.h), and the
// output set-up's checks read from it, so that the set-up can refuse a decode whose
// path would write nothing instead of reporting a blank image.
#include "jpeg/output/output_common.h"
#include "jpeg/output/output.h"
#include "jpeg/output/output_formats.h"

namespace kavro_output {

namespace {

constexpr uint8_t k14 = directLayoutBit(1) | directLayoutBit(4);

// format, packed bytes, YCbCr full size / nearest / resampled, gray, RGB full size,
// CMYK and YCCK full size, RGB-family resampled, direct layouts, direct family
// member, direct writers only with a region map.
constexpr FormatWriters kFormats[] = {
    {kRgb565, 2, true, true, true, true, true, true, true, kAllDirectLayouts, 1, false},
    {kI420, 0, true, true, true, true, true, true, true, kAllDirectLayouts, 0, false},
    {kYuv422p, 0, true, true, true, true, false, false, false, 0, 0, true},
    {kGray, 0, false, false, false, true, false, false, false, 0, 0, false},
    {kArgb, 4, true, false, false, false, false, false, false, 0, 0, false},
    {kRgba, 4, true, true, true, true, true, true, true, kAllDirectLayouts, 2, false},
    {kBgra, 4, true, true, true, true, true, true, true, kAllDirectLayouts, 3, false},
    {kRgb565b, 2, false, false, false, true, true, false, true, 0, 0, false},
    {kYuv440p, 0, true, false, false, false, false, false, false, 0, 0, true},
    {kYuv444p, 0, true, false, true, false, false, false, false, k14, 0, true},
    {kYuyv, 0, true, false, true, true, true, false, false, 0, 0, true},
    {kNv21, 0, true, true, true, true, true, true, true, kAllDirectLayouts, 0, true},
    {kNv12, 0, true, true, true, true, true, false, false, 0, 0, true},
};

}  // namespace

const FormatWriters* formatWriters(uint32_t format) {
    for (const FormatWriters& row : kFormats)
        if (row.format == format) return &row;
    return nullptr;
}

bool directFamilyWrites(uint32_t layout, uint32_t format) {
    const FormatWriters* row = formatWriters(format);
    return row != nullptr && layout >= 1 && layout <= 4 && (row->directLayouts & directLayoutBit(layout)) != 0;
}

bool colorPathWrites(const JpegDecoder* d) {
    ColorDriverFn drv = d->outputDrivers->colorDriver;
    const FormatWriters* row = formatWriters(d->outputFormat);
    if (row == nullptr) return false;
    const bool whole = d->oneToOne != 0;
    const bool ycc = d->componentCount >= 3;
    if (drv == FENKJ_DoYcbcrToRgb || drv == FENKJ_DoYcbcrToRgb_Partial || drv == FENKJ_DoFastYcbcrToRgb_Partial)
        return ycc && (whole ? row->yccFullSize : row->yccResampled);
    if (drv == FENKJ_DoFastYcbcrToRgb) return ycc && (whole ? row->yccFullSize : row->yccNearest);
    if (drv == FENKJ_DoYcbcrToUpscaleRgb) return ycc && row->yccResampled;
    if (drv == FENKJ_DoFastYcbcrToUpscaleRgb) return ycc && row->yccNearest;
    if (drv == FENKJ_DoGrayConvert || drv == FENKJ_DoGrayConvert_Partial || drv == FENKJ_DoGrayUpscaleConvert)
        return row->gray;
    if (drv == FENKJ_DoRgbConvert || drv == FENKJ_DoRgbConvert_Partial)
        return d->componentCount == 3 && (whole ? row->rgbFullSize : row->rgbResampled);
    if (drv == FENKJ_DoRgbUpscaleConvert) return d->componentCount == 3 && row->rgbResampled;
    if (drv == FENKJ_DoCMYKToRgb || drv == FENKJ_DoCMYKToRgb_Partial || drv == FENKJ_DoYCCKToRgb ||
        drv == FENKJ_DoYCCKToRgb_Partial) {
        // No driver of these families enlarges: a target beyond the decoded span
        // would leave rows and pixels unwritten.
        if (d->outputWidth > d->scaledWidth || d->outputHeight > d->scaledHeight || d->finalWidth > d->spanWidth ||
            d->finalHeight > d->spanHeight)
            return false;
        return d->componentCount == 4 && (whole ? row->fourFullSize : row->rgbResampled);
    }
    // No driver.
    return false;
}

}  // namespace kavro_output
