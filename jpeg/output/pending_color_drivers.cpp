// The colour drivers of RGB, CMYK and YCCK images are not part of this build yet.
// The output set-up refuses a decode that installs one of them, and a call that
// reaches one anyway marks the decode failed and writes nothing, so such an image
// never comes out blank with success reported. The drivers' own code replaces this
// file.
#include "codec/last_error.h"
#include "jpeg/output/output.h"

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
