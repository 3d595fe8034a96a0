// iMCU-row engines and drivers of modes not built yet: region-scaled row decoding.
// Each fails cleanly when called (status 201,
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


}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kRegionScaledRows[] = {routineAddress(&FENKJ_RegionDecodeSingleiMcuResize2to1),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResize4to1),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResize8to1),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResizeMore16)};
}  // namespace

extern const ModeCapability kRegionScaledRowDecoding = {"region-scaled iMCU-row decoding", false,
                                                        kRegionScaledRows, std::size(kRegionScaledRows)};

}  // namespace kavro_jpeg
