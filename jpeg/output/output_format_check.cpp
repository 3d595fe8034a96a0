// Which output formats each writer produces, so that the output set-up can refuse a
// decode whose path would write nothing instead of reporting a blank image.
#include "jpeg/output/rgb_family.h"

namespace kavro_output {

namespace {

constexpr uint32_t bit(uint32_t f) { return 1u << f; }

// Formats of the row writers.
constexpr uint32_t kPackedRgb = bit(kRgb565) | bit(kRgba) | bit(kBgra);
constexpr uint32_t kYccFullSize = kPackedRgb | bit(kArgb) | bit(kI420) | bit(kNv21) | bit(kNv12) | bit(kYuv422p) |
                                  bit(kYuv440p) | bit(kYuv444p) | bit(kYuyv);
constexpr uint32_t kYccNearest = kPackedRgb | bit(kI420) | bit(kNv21) | bit(kNv12) | bit(kYuv422p);
constexpr uint32_t kYccResampled =
    kPackedRgb | bit(kI420) | bit(kYuv422p) | bit(kYuv444p) | bit(kYuyv) | bit(kNv21) | bit(kNv12);
constexpr uint32_t kGrayAll = kPackedRgb | bit(kRgb565b) | bit(kGray) | bit(kI420) | bit(kNv21) | bit(kNv12) |
                              bit(kYuyv) | bit(kYuv422p);

bool has(uint32_t set, uint32_t format) { return format < 32 && (set & bit(format)) != 0; }

}  // namespace

bool directFamilyWrites(uint32_t layout, uint32_t format) {
    if (has(kPackedRgb, format)) return true;
    // The generic member of each family.
    switch (layout) {
        case 1:
        case 4: return format == kI420 || format == kNv21 || format == kYuv444p;
        case 2:
        case 3: return format == kI420 || format == kNv21;
        default: return false;
    }
}

bool colorPathWrites(const JpegDecoder* d) {
    ColorDriverFn drv = d->outputDrivers->colorDriver;
    const uint32_t f = d->outputFormat;
    const bool whole = d->oneToOne != 0;
    if (drv == FENKJ_DoYcbcrToRgb || drv == FENKJ_DoYcbcrToRgb_Partial || drv == FENKJ_DoFastYcbcrToRgb_Partial)
        return d->componentCount >= 3 && has(whole ? kYccFullSize : kYccResampled, f);
    if (drv == FENKJ_DoFastYcbcrToRgb) return d->componentCount >= 3 && has(whole ? kYccFullSize : kYccNearest, f);
    if (drv == FENKJ_DoYcbcrToUpscaleRgb) return d->componentCount >= 3 && has(kYccResampled, f);
    if (drv == FENKJ_DoFastYcbcrToUpscaleRgb) return d->componentCount >= 3 && has(kYccNearest, f);
    if (drv == FENKJ_DoGrayConvert || drv == FENKJ_DoGrayConvert_Partial || drv == FENKJ_DoGrayUpscaleConvert)
        return has(kGrayAll, f);
    if (drv == FENKJ_DoRgbConvert || drv == FENKJ_DoRgbConvert_Partial)
        return d->componentCount == 3 && (whole ? rgbFullSizeWrites(f) : rgbResampledWrites(f));
    if (drv == FENKJ_DoRgbUpscaleConvert) return d->componentCount == 3 && rgbResampledWrites(f);
    if (drv == FENKJ_DoCMYKToRgb || drv == FENKJ_DoCMYKToRgb_Partial || drv == FENKJ_DoYCCKToRgb ||
        drv == FENKJ_DoYCCKToRgb_Partial) {
        // No driver of these families enlarges: a target beyond the decoded span
        // would leave rows and pixels unwritten.
        if (d->outputWidth > d->scaledWidth || d->outputHeight > d->scaledHeight || d->finalWidth > d->spanWidth ||
            d->finalHeight > d->spanHeight)
            return false;
        return d->componentCount == 4 && (whole ? cmykFullSizeWrites(f) : rgbResampledWrites(f));
    }
    // No driver.
    return false;
}

}  // namespace kavro_output
