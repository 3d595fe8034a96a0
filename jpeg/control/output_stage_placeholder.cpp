// Placeholders of the output stage (upsampling, colour drivers and writers) for
// builds without it: the output set-up fails, so every decode ends cleanly with
// result 0. The output stage's own definitions replace these.
#include "jpeg/fenkj_decoder.h"

#define KAVRO_WEAK __attribute__((weak))

extern "C" {

KAVRO_WEAK int FENKJ_InitUpsampler(JpegDecoder*) { return FENKJ_STATUS_ERROR; }
KAVRO_WEAK void FENKJ_SetupUpsample(JpegDecoder*, uint8_t**, uint32_t*, uint32_t) {}
KAVRO_WEAK void FENKJ_SkipRowUpsample(JpegDecoder*, uint8_t**, uint32_t*, uint32_t) {}
KAVRO_WEAK void FENKJ_DoYcbcrToRgb(JpegDecoder*, uint8_t**, uint32_t) {}
KAVRO_WEAK void FENKJ_DoYcbcrToRgb_Partial(JpegDecoder*, uint8_t**, uint32_t) {}
KAVRO_WEAK void FENKJ_DoFastYcbcrToRgb(JpegDecoder*, uint8_t**, uint32_t) {}
KAVRO_WEAK void FENKJ_DoFastYcbcrToRgb_Partial(JpegDecoder*, uint8_t**, uint32_t) {}
KAVRO_WEAK void FENKJ_DoYcbcrToUpscaleRgb(JpegDecoder*, uint8_t**, uint32_t) {}
KAVRO_WEAK void FENKJ_DoFastYcbcrToUpscaleRgb(JpegDecoder*, uint8_t**, uint32_t) {}
KAVRO_WEAK void FENKJ_DoGrayConvert(JpegDecoder*, uint8_t**, uint32_t) {}
KAVRO_WEAK void FENKJ_DoGrayConvert_Partial(JpegDecoder*, uint8_t**, uint32_t) {}
KAVRO_WEAK void FENKJ_DoGrayUpscaleConvert(JpegDecoder*, uint8_t**, uint32_t) {}

}  // extern "C"
