// iMCU-row engines and drivers of modes not built yet: region-scaled row decoding,
// scaled progressive decoding, the two-thread hand-off. Each fails cleanly when
// called (status 201,
// no output); beside them each mode declares that it is not built, and the decode
// set-up refuses a decode whose path reaches one of its routines.
#include "codec/last_error.h"
#include "jpeg/common/mode_capability.h"
#include "jpeg/control/control.h"

#include <iterator>

extern "C" {

int FENKJ_RegionDecodeSingleiMcuResize2to1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_RegionDecodeSingleiMcuResize4to1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_RegionDecodeSingleiMcuResize8to1(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }
int FENKJ_RegionDecodeSingleiMcuResizeMore16(JpegDecoder*, uint8_t***) { return FENKJ_STATUS_ERROR; }


int FENKJ_ProgProcessData_resize(JpegDecoder*, uint8_t**, uint32_t*, uint32_t) {
    kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
    return FENKJ_STATUS_ERROR;
}

// Without a partner thread nothing is taken over and every row is this thread's.
int FENKJ_CheckOtherThreadStatus(JpegDecoder*) { return 0; }
int FENKJ_LookUpOtherThread(JpegDecoder*) { return 0; }

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kRegionScaledRows[] = {routineAddress(&FENKJ_RegionDecodeSingleiMcuResize2to1),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResize4to1),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResize8to1),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResizeMore16)};
const void* const kScaledProgressive[] = {routineAddress(&FENKJ_ProgProcessData_resize)};
// Without a partner thread nothing is taken over: the status check's answer 0 is
// already right, only the hand-off is a stand-in.
const void* const kTwoThread[] = {routineAddress(&FENKJ_LookUpOtherThread)};
}  // namespace

extern const ModeCapability kRegionScaledRowDecoding = {"region-scaled iMCU-row decoding", false,
                                                        kRegionScaledRows, std::size(kRegionScaledRows)};
extern const ModeCapability kScaledProgressiveDecoding = {"scaled progressive decoding", false,
                                                          kScaledProgressive, std::size(kScaledProgressive)};
extern const ModeCapability kTwoThreadDecoding = {"two-thread decoding", false, kTwoThread, std::size(kTwoThread)};

}  // namespace kavro_jpeg
