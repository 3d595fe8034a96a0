// The colour drivers of RGB, CMYK and YCCK images are not part of this build yet.
// Beside them each colour family declares that it is not built, so the decode set-up
// refuses a decode that installs one of them; a call that reaches one anyway marks
// the decode failed and writes nothing, so such an image never comes out blank with
// success reported. The drivers' own code replaces this file.
#include "codec/last_error.h"
#include "jpeg/common/mode_capability.h"
#include "jpeg/output/output.h"

#include <iterator>

namespace {

void refuse(JpegDecoder* d) {
    d->outputFailed = 1;
    d->driverRepeat = 0;
    kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
}

}  // namespace

extern "C" {

void FENKJ_DoRgbConvert(JpegDecoder* d, uint8_t**, uint32_t) { refuse(d); }
void FENKJ_DoRgbConvert_Partial(JpegDecoder* d, uint8_t**, uint32_t) { refuse(d); }
void FENKJ_DoRgbUpscaleConvert(JpegDecoder* d, uint8_t**, uint32_t) { refuse(d); }
void FENKJ_DoCMYKToRgb(JpegDecoder* d, uint8_t**, uint32_t) { refuse(d); }
void FENKJ_DoCMYKToRgb_Partial(JpegDecoder* d, uint8_t**, uint32_t) { refuse(d); }
void FENKJ_DoYCCKToRgb(JpegDecoder* d, uint8_t**, uint32_t) { refuse(d); }
void FENKJ_DoYCCKToRgb_Partial(JpegDecoder* d, uint8_t**, uint32_t) { refuse(d); }

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kRgb[] = {routineAddress(&FENKJ_DoRgbConvert), routineAddress(&FENKJ_DoRgbConvert_Partial),
                            routineAddress(&FENKJ_DoRgbUpscaleConvert)};
const void* const kCmyk[] = {routineAddress(&FENKJ_DoCMYKToRgb), routineAddress(&FENKJ_DoCMYKToRgb_Partial)};
const void* const kYcck[] = {routineAddress(&FENKJ_DoYCCKToRgb), routineAddress(&FENKJ_DoYCCKToRgb_Partial)};
}  // namespace

extern const ModeCapability kRgbColour = {"RGB colour conversion", false, kRgb, std::size(kRgb)};
extern const ModeCapability kCmykColour = {"CMYK colour conversion", false, kCmyk, std::size(kCmyk)};
extern const ModeCapability kYcckColour = {"YCCK colour conversion", false, kYcck, std::size(kYcck)};

}  // namespace kavro_jpeg
